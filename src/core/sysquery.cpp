/*
 * Answers questions about the running process and its system. A shared Mersenne Twister is seeded
 * from three clocks and guarded by a lock, and the OS version is read once; both are forced during
 * static initialisation, so worker threads find them already built. Parent lookup takes a process
 * snapshot and then rejects a parent created after its child. OpenStarterProcess climbs that chain
 * until the image path changes. Token queries, impersonation and system-folder loading each clean
 * up their handles themselves.
 */
#include "core/sysquery.h"

#include "core/xthread.h"

#include <ntsecapi.h>
#include <tlhelp32.h>

#include <cwchar>
#include <random>

namespace {

uint32_t Square(uint32_t v)
{
    return v * v;
}

// Mixes the wall clock, the performance counter and the tick count, so two
// installers started in the same second still draw different names.
uint32_t ClockSeed()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    uint32_t seed =
        Square(now.wMilliseconds) + Square(now.wSecond) + Square(now.wMinute) + Square(now.wHour) + Square(now.wYear);
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter))
        seed = seed * static_cast<uint32_t>(counter.LowPart) + static_cast<uint32_t>(counter.HighPart);
    return seed + GetTickCount();
}

std::mt19937& Generator()
{
    // A function-local static is built on first call, and C++ makes that construction thread-safe.
    static std::mt19937 generator(ClockSeed());
    return generator;
}

// Seeds during static initialisation even when nobody draws a number early.
[[maybe_unused]] const bool generatorSeeded = (Generator(), true);

// Temporary names are also made on worker threads.
XSlimLock generatorLock;

} // namespace

const OSVERSIONINFOW& GetOsVersion()
{
    // If GetVersionExW fails, the zero-initialised fields stay zero, and IsXpOrLater then answers
    // false.
    static const OSVERSIONINFOW version = [] {
        OSVERSIONINFOW info {};
        info.dwOSVersionInfoSize = sizeof info;
        GetVersionExW(&info);
        return info;
    }();
    return version;
}

namespace {

// Read once during static initialisation, before any worker thread asks.
[[maybe_unused]] const bool osVersionRead = (GetOsVersion(), true);

} // namespace

bool IsXpOrLater(const OSVERSIONINFOW& version)
{
    // For example, 5.0 gives false, while 5.1 and 6.0 give true.
    return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1);
}

bool IsXpOrLater()
{
    return IsXpOrLater(GetOsVersion());
}

uint32_t Random(uint32_t n)
{
    uint32_t raw;
    {
        // The lock covers only the draw; the scaling below needs no shared state.
        XSlimLockHold hold(generatorLock);
        raw = static_cast<uint32_t>(Generator()());
    }
    if (n == 0)
        return raw;
    // raw / 2^32 lies in [0, 1) and is then scaled by n. For example, raw = 2^31 and n = 10 give
    // 5. Near the top of the range, double rounding could reach n, which the clamp turns back into
    // n - 1.
    uint32_t value = static_cast<uint32_t>(raw / 4294967296.0 * n);
    return value < n ? value : n - 1;
}

void SeedRandom(uint32_t seed)
{
    XSlimLockHold hold(generatorLock);
    // Reseeding under the same lock keeps a concurrent draw from seeing a half-reset generator.
    Generator().seed(seed);
}

bool SystemRandomBytes(void* bytes, ULONG count)
{
    return RtlGenRandom(bytes, count) != FALSE;
}

XString SystemErrorText(DWORD error)
{
    WCHAR* text = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, error, 0, reinterpret_cast<WCHAR*>(&text), 0, nullptr);
    // FormatMessageW allocates the text itself, and it is released below. When no system text
    // exists, the result is "error <code>".
    XString result = length ? XString(text) : XString::Formatted(L"error %lu", error);
    if (text)
        LocalFree(text);
    // For example, "Access is denied.\r\n" becomes "Access is denied.".
    while (!result.IsEmpty()
        && (result.CharAt(LastChar) == L'\n' || result.CharAt(LastChar) == L'\r' || result.CharAt(LastChar) == L' '))
        result.DropLast(1);
    return result;
}

namespace {

uint64_t CreationTime(HANDLE process)
{
    FILETIME created {};
    FILETIME unused[3];
    if (!GetProcessTimes(process, &created, &unused[0], &unused[1], &unused[2]))
        return 0;
    // Returns 0 when the query fails. A child whose time reads 0 therefore rejects every parent,
    // while a parent whose time reads 0 is always kept.
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

DWORD ParentIdOf(DWORD child)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD parent = 0;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    // A linear search of the snapshot by id; 0 stays when the id is absent.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == child) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

HANDLE OpenParentOf(DWORD childId, HANDLE child)
{
    DWORD id = ParentIdOf(childId);
    // SYNCHRONIZE lets the caller wait on the process, and limited-information access is enough
    // for its times and image path.
    HANDLE parent = id ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id) : nullptr;
    // A parent that ended before this look may have passed its id on to a
    // younger process, which is not the parent.
    if (parent && CreationTime(parent) > CreationTime(child)) {
        CloseHandle(parent);
        parent = nullptr;
    }
    return parent;
}

XString ImagePath(HANDLE process)
{
    WCHAR path[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    // Empty when the query fails, for example for a path longer than the buffer.
    return QueryFullProcessImageNameW(process, 0, path, &length) ? XString(path) : XString();
}

// How far up the line of processes of the same program the starter is
// looked for: the user's process and its elevated copy make two.
constexpr int StarterSearchDepth = 8;

} // namespace

HANDLE OpenParentProcess()
{
    return OpenParentOf(GetCurrentProcessId(), GetCurrentProcess());
}

HANDLE OpenStarterProcess()
{
    const XString self = ImagePath(GetCurrentProcess());
    if (self.IsEmpty())
        return nullptr;
    HANDLE child = GetCurrentProcess();
    DWORD childId = GetCurrentProcessId();
    for (int depth = 0; depth < StarterSearchDepth; ++depth) {
        HANDLE parent = OpenParentOf(childId, child);
        // The handle of each previous step is closed. The current-process pseudo handle is never
        // closed.
        if (child != GetCurrentProcess())
            CloseHandle(child);
        if (!parent)
            return nullptr;
        if (ImagePath(parent).Compare(self, true) != 0) {
            // Ended, and only held open by some process: no starter now.
            if (WaitForSingleObject(parent, 0) != WAIT_OBJECT_0)
                return parent;
            CloseHandle(parent);
            return nullptr;
        }
        child = parent;
        // The parent becomes the child for the next step, with its id taken from the handle.
        childId = GetProcessId(parent);
    }
    if (child != GetCurrentProcess())
        CloseHandle(child);
    return nullptr;
}

bool HasElevatedToken()
{
    OwnedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        return false;
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size)
        && elevation.TokenIsElevated != 0;
}

TOKEN_ELEVATION_TYPE ElevationType()
{
    OwnedHandle token;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof type, &size);
    return type;
}

ActingAs::ActingAs(HANDLE process)
{
    OwnedHandle primary;
    OwnedHandle impersonation;
    // Any failure leaves acting_ false and the thread's token unchanged. Both token handles close
    // when the constructor returns.
    if (!process || !OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_QUERY, primary.Receive())
        || !DuplicateTokenEx(primary.Get(), TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation,
            TokenImpersonation, impersonation.Receive()))
        return;
    acting_ = SetThreadToken(nullptr, impersonation.Get()) != FALSE;
}

ActingAs::~ActingAs()
{
    // RevertToSelf affects the calling thread, so the object must be destroyed on the thread that
    // made it.
    if (acting_)
        RevertToSelf();
}

XString SystemProgramPath(const WCHAR* name)
{
    WCHAR system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // A return of MAX_PATH or more is the buffer size needed, so the path did not fit.
    if (length == 0 || length >= MAX_PATH)
        return XString();
    return XString::Formatted(L"%s\\%s", system, name);
}

SystemLibrary::SystemLibrary(const WCHAR* name)
{
    WCHAR path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    // Leaves room for the backslash, the name and the terminator. When these do not fit, module_
    // stays null.
    if (length == 0 || length + 1 + wcslen(name) >= MAX_PATH)
        return;
    path[length] = L'\\';
    wcscpy(path + length + 1, name);
    // Passing a full path means LoadLibraryW does not search the application folder.
    module_ = LoadLibraryW(path);
}

SystemLibrary::~SystemLibrary()
{
    if (module_)
        FreeLibrary(module_);
}
