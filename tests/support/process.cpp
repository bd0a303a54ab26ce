/*
 * Locates this test program and starts child programs from it. ChildProcess starts a program
 * either with this process's token or with the filtered half of its split token. It keeps only the
 * process handle, and it ends the program by force on destruction if it is still running.
 */
#include "process.h"

namespace {

constexpr DWORD KillPatienceMs = 10000;

} // namespace

std::wstring OwnProgramPath()
{
    WCHAR path[MAX_PATH] = {};
    // A path longer than MAX_PATH comes back cut short. On failure the length is 0 and the path is
    // empty.
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

std::wstring ProgramFolder()
{
    std::wstring path = OwnProgramPath();
    // Keeps the trailing backslash. With no backslash, rfind gives npos, npos + 1 wraps to 0, and
    // the result is empty.
    return path.substr(0, path.rfind(L'\\') + 1);
}

namespace {

// The filtered half of this process's split token; null without one.
HANDLE LinkedToken()
{
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own))
        return nullptr;
    TOKEN_LINKED_TOKEN linked {};
    DWORD size = 0;
    // TokenLinkedToken succeeds only for a split token, and the returned handle is the caller's to
    // close.
    const bool split = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) != FALSE;
    CloseHandle(own);
    return split ? linked.LinkedToken : nullptr;
}

} // namespace

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments, StartedAs as)
{
    // Built in a writable string, since CreateProcessW may change its command line. Example:
    // program C:\t\a.exe with arguments /x gives "C:\t\a.exe" /x.
    std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    bool started = false;
    if (as == StartedAs::TheUser) {
        if (HANDLE token = LinkedToken()) {
            started = CreateProcessAsUserW(token, program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &info_)
                != FALSE;
            CloseHandle(token);
        }
    } else {
        started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info_)
            != FALSE;
    }
    // The thread handle is not needed. On failure info_ is zeroed, so Started() is false and the
    // destructor does nothing.
    if (started)
        CloseHandle(info_.hThread);
    else
        info_ = PROCESS_INFORMATION {};
}

ChildProcess::~ChildProcess()
{
    if (!info_.hProcess)
        return;
    if (!HasEnded())
        Kill();
    CloseHandle(info_.hProcess);
}

bool ChildProcess::HasEnded(DWORD waitMs) const
{
    // With waitMs 0 this only polls. It is false for a process that never started.
    return info_.hProcess && WaitForSingleObject(info_.hProcess, waitMs) == WAIT_OBJECT_0;
}

DWORD ChildProcess::ExitCode(DWORD waitMs) const
{
    DWORD code = STILL_ACTIVE;
    if (HasEnded(waitMs))
        GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

void ChildProcess::Kill()
{
    if (info_.hProcess) {
        // Exit code 1, then a wait of up to 10 seconds for the process to be gone.
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, KillPatienceMs);
    }
}
