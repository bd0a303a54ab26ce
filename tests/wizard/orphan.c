/* Starts the command line it is given suspended, with this program's
   standard handles, prints "<process id> <thread id>" and ends: by the
   time the test resumes the program, the process that started it is
   gone, as it is for a program started from outside Windows. */
#include <windows.h>

#include <stdio.h>

int wmain(void)
{
    /* Everything after this program's own name, quoted or not. */
    const wchar_t* rest = GetCommandLineW();
    wchar_t end = *rest == L'"' ? L'"' : L' ';
    if (*rest == L'"')
        ++rest;
    while (*rest && *rest != end)
        ++rest;
    if (*rest)
        ++rest;
    while (*rest == L' ')
        ++rest;

    wchar_t commandLine[4096];
    lstrcpynW(commandLine, rest, 4096);
    STARTUPINFOW startup = {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    if (!CreateProcessW(NULL, commandLine, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &started))
        return 1;
    printf("%lu %lu\n", started.dwProcessId, started.dwThreadId);
    fflush(stdout);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}
