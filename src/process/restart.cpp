/*
 * Asks Windows to restart once an install is done. RestartWindows returns at once for a silent run
 * without auto-reboot. Otherwise it enables the shutdown privilege and calls InitiateShutdownW
 * when advapi32 exports it, or InitiateSystemShutdownW when it does not. It then stores in the
 * settings whether Windows took the request and posts a quit message. Both calls go through a
 * module-wide ShutdownCalls pointer that UseShutdownCalls can redirect, so tests never restart the
 * machine.
 */
#include "process/restart.h"

#include "settings/installsettings.h"

namespace {

// Texts, time-outs and flags belong together: 40 seconds with the newer
// call, 30 with the older one.
const WCHAR NewerMessage[] = L"System Restarting in 40 seconds";
constexpr DWORD NewerGracePeriod = 40;
constexpr DWORD RestartFlags = 0x84; // SHUTDOWN_RESTART | SHUTDOWN_RESTARTAPPS
constexpr DWORD InstallationReason = 0x30002; // SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_INSTALLATION
const WCHAR OlderMessage[] = L"System Restarting in 30 seconds";
constexpr DWORD OlderTimeout = 30;

using InitiateShutdownFunction = DWORD(WINAPI*)(LPWSTR, LPWSTR, DWORD, DWORD, DWORD);

InitiateShutdownFunction FindInitiateShutdown()
{
    // Looked up at run time on every call, so the program still starts where the export does not
    // exist.
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    return advapi ? reinterpret_cast<InitiateShutdownFunction>(
               reinterpret_cast<void*>(GetProcAddress(advapi, "InitiateShutdownW")))
                  : nullptr;
}

ShutdownCalls windowsCalls;
// RestartWindows always goes through this pointer, and UseShutdownCalls(nullptr) points it back at
// the real calls.
ShutdownCalls* calls = &windowsCalls;

// None of these results is looked at: without the privilege Windows
// refuses the restart, and that refusal shows only in the exit code.
void EnableShutdownPrivilege()
{
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    HANDLE token = nullptr;
    if (process && OpenProcessToken(process, TOKEN_ADJUST_PRIVILEGES, &token)) {
        TOKEN_PRIVILEGES privileges {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid);
        // Turns the privilege on in the process token, since restart requests are refused without
        // it.
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    if (process)
        CloseHandle(process);
}

} // namespace

bool ShutdownCalls::HasInitiateShutdown()
{
    return FindInitiateShutdown() != nullptr;
}

DWORD ShutdownCalls::AskInitiateShutdown(const WCHAR* message, DWORD gracePeriod, DWORD flags, DWORD reason)
{
    InitiateShutdownFunction initiate = FindInitiateShutdown();
    // When the export is missing, ERROR_PROC_NOT_FOUND comes back, which RestartWindows counts as
    // not taken.
    return initiate ? initiate(nullptr, const_cast<WCHAR*>(message), gracePeriod, flags, reason) : ERROR_PROC_NOT_FOUND;
}

BOOL ShutdownCalls::AskInitiateSystemShutdown(const WCHAR* message, DWORD timeout, BOOL forceAppsClosed, BOOL reboot)
{
    return InitiateSystemShutdownW(nullptr, const_cast<WCHAR*>(message), timeout, forceAppsClosed, reboot);
}

void UseShutdownCalls(ShutdownCalls* replacement)
{
    calls = replacement ? replacement : &windowsCalls;
}

void RestartWindows()
{
    // On this path restartStarted is left unchanged and no quit message is posted.
    if (Settings().silent && !Settings().autoReboot)
        return;
    EnableShutdownPrivilege();
    bool taken;
    if (calls->HasInitiateShutdown())
        taken = calls->AskInitiateShutdown(NewerMessage, NewerGracePeriod, RestartFlags, InstallationReason)
            == ERROR_SUCCESS;
    else
        taken = calls->AskInitiateSystemShutdown(OlderMessage, OlderTimeout, FALSE, TRUE) != FALSE;
    // A refused restart is still needed: the exit code says so.
    Settings().restartStarted = taken;
    // The message loop ends whether or not Windows accepted the restart.
    PostQuitMessage(0);
}
