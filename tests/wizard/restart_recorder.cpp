// Linked into a copy of the runtime for the wizard tests only: the restart
// the installer asks Windows for is written, one line per request, to the
// file named by ZELTO_TEST_RESTART_LOG, so that a test sees it without
// restarting the machine that runs it.
#include "process/restart.h"

#include <windows.h>

#include <cstdio>

namespace {

class LoggedShutdownCalls : public ShutdownCalls {
public:
    bool HasInitiateShutdown() override { return true; }

    DWORD AskInitiateShutdown(const WCHAR* message, DWORD gracePeriod, DWORD, DWORD) override
    {
        Log(L"InitiateShutdown", message, gracePeriod);
        return ERROR_SUCCESS;
    }

    BOOL AskInitiateSystemShutdown(const WCHAR* message, DWORD timeout, BOOL, BOOL) override
    {
        Log(L"InitiateSystemShutdown", message, timeout);
        return TRUE;
    }

private:
    static void Log(const WCHAR* call, const WCHAR* message, DWORD seconds)
    {
        WCHAR path[MAX_PATH] = {};
        if (!GetEnvironmentVariableW(L"ZELTO_TEST_RESTART_LOG", path, MAX_PATH))
            return;
        FILE* log = _wfopen(path, L"a");
        if (!log)
            return;
        fwprintf(log, L"%ls %lu %ls\n", call, static_cast<unsigned long>(seconds), message);
        fclose(log);
    }
};

LoggedShutdownCalls loggedCalls;

struct UseLoggedCalls {
    UseLoggedCalls() { UseShutdownCalls(&loggedCalls); }
} useLoggedCalls;

} // namespace
