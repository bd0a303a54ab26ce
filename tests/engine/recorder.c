/* Records how it was started: its command line, its own path and its
   parent's process id, one per line, into the file named by the
   environment variable ZELTO_RECORD, or by an argument "--record=PATH"
   (up to the next space). An argument "--delay=MS", or the environment
   variable ZELTO_RECORD_DELAY, makes it wait that long before writing, as
   a program that takes its time, so that a test sees whether it was
   waited for. An argument "--until=PATH", or the environment variable
   ZELTO_RECORD_UNTIL, makes it wait until that file exists and then remove
   it (for five minutes at most), so that a test holds it as long as it
   needs, and each program so started waits for a release of its own.
   With the environment variable ZELTO_RECORD_APPEND set, the
   lines are added to the file, so that several programs leave their
   records one after another. The environment variable ZELTO_RECORD_EXIT
   gives the exit code it ends with (else 0). */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static DWORD ParentId(void)
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    PROCESSENTRY32W entry;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    entry.dwSize = sizeof entry;
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

/* The text after `name` on the command line, up to the next space. */
static int Option(const wchar_t* name, wchar_t* value, size_t size)
{
    const wchar_t* found = wcsstr(GetCommandLineW(), name);
    size_t n = 0;
    if (!found)
        return 0;
    found += wcslen(name);
    while (found[n] && found[n] != L' ' && n + 1 < size) {
        value[n] = found[n];
        ++n;
    }
    value[n] = 0;
    return 1;
}

/* Waits until the file exists, then takes it away. */
static void WaitForRelease(const wchar_t* path)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < 300000; Sleep(20)) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(path);
            return;
        }
    }
}

int main(void)
{
    wchar_t record[MAX_PATH], self[MAX_PATH], delay[16], release[MAX_PATH];
    FILE* out;
    if (!Option(L"--record=", record, MAX_PATH) && !GetEnvironmentVariableW(L"ZELTO_RECORD", record, MAX_PATH))
        return 1;
    if (Option(L"--delay=", delay, 16) || GetEnvironmentVariableW(L"ZELTO_RECORD_DELAY", delay, 16))
        Sleep((DWORD)_wtoi(delay));
    if (Option(L"--until=", release, MAX_PATH) || GetEnvironmentVariableW(L"ZELTO_RECORD_UNTIL", release, MAX_PATH))
        WaitForRelease(release);
    GetModuleFileNameW(NULL, self, MAX_PATH);
    out =
        _wfopen(record, GetEnvironmentVariableW(L"ZELTO_RECORD_APPEND", delay, 16) ? L"a, ccs=UTF-8" : L"w, ccs=UTF-8");
    if (!out)
        return 1;
    fwprintf(out, L"%ls\n%ls\n%lu\n", GetCommandLineW(), self, (unsigned long)ParentId());
    fclose(out);
    return GetEnvironmentVariableW(L"ZELTO_RECORD_EXIT", delay, 16) ? _wtoi(delay) : 0;
}
