/*
 * Runs a helper program that holds a file, reads and edits the Session Manager's pending rename
 * list, and restarts the prefix through wineboot. FileHolder names a manual-reset event after this
 * process's id and passes that name to holdfile.exe. The holder counts as holding only if that
 * event is set within 30 seconds. ForgetPendingRenamesUnder splits the multi-string value into
 * pairs, drops the pairs that touch a folder, and writes the rest back.
 */
#include "inuse.h"

#include "text.h"

#include <vector>

namespace {

constexpr DWORD HelperPatienceMs = 30000;
const wchar_t SessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t PendingValue[] = L"PendingFileRenameOperations";

// The process id in the name keeps the events of test programs running at the same time apart.
std::wstring HeldEventName()
{
    return L"ZeltoTestHeld-" + std::to_wstring(GetCurrentProcessId());
}

} // namespace

// held_ is declared before holder_, so the event exists before the helper starts.
FileHolder::FileHolder(const std::wstring& path)
    : held_(CreateEventW(nullptr, TRUE, FALSE, HeldEventName().c_str()))
    , holder_(ProgramFolder() + L"holdfile.exe", Quoted(path) + L" " + HeldEventName())
{
    holding_ = holder_.Started() && WaitForSingleObject(held_, HelperPatienceMs) == WAIT_OBJECT_0;
}

FileHolder::~FileHolder()
{
    // The helper is killed before the event handle closes.
    Release();
    CloseHandle(held_);
}

std::wstring PendingRenames()
{
    HKEY key = nullptr;
    std::wstring text;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_READ, &key))
        return text;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size in bytes. For example, 40 bytes
    // become 20 characters, trailing nulls included.
    if (!RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) && size) {
        text.resize(size / sizeof(wchar_t));
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(&text[0]),
            &size);
    }
    RegCloseKey(key);
    return text;
}

bool RestartThePrefix()
{
    ChildProcess wineboot(L"C:\\windows\\system32\\wineboot.exe", L"-r");
    return wineboot.Started() && wineboot.ExitCode(120000) != STILL_ACTIVE;
}

void ForgetPendingRenamesUnder(const std::wstring& folder)
{
    std::wstring pending = PendingRenames();
    std::vector<std::wstring> entries;
    // Splits at every null, so the trailing nulls yield empty entries. For example, "A\0\0\0"
    // gives "A", "", "".
    for (size_t start = 0; start < pending.size();) {
        size_t end = pending.find(L'\0', start);
        if (end == std::wstring::npos)
            end = pending.size();
        entries.push_back(pending.substr(start, end - start));
        start = end + 1;
    }
    // Pairs of source and target; an empty target is a deletion. The list
    // ends in an empty entry of its own.
    std::wstring kept;
    auto mentions = [&folder](const std::wstring& path) {
        return !path.empty()
            && _wcsnicmp(path.c_str() + (path.compare(0, 4, L"\\??\\") == 0 ? 4 : 0), folder.c_str(), folder.size())
            == 0;
    };
    // Stops before an unpaired last entry. Tracing "A", "", "": only the pair (A, "") is seen,
    // which is a deletion. An empty source marks the list's end and is skipped.
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (entries[i].empty() || mentions(entries[i]) || mentions(entries[i + 1]))
            continue;
        kept += entries[i] + L'\0' + entries[i + 1] + L'\0';
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_SET_VALUE, &key))
        return;
    // When nothing is left, the value is deleted rather than written empty.
    if (kept.empty()) {
        RegDeleteValueW(key, PendingValue);
    } else {
        // The extra null closes the REG_MULTI_SZ list. The byte size counts every embedded null,
        // since std::wstring holds them.
        kept += L'\0';
        RegSetValueExW(key, PendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
            static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}
