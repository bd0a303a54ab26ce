// Programs a test starts: helper roles of the test program itself, small
// helper programs of the test build, the installer runtime.
#pragma once

#include <windows.h>

#include <string>

// This test program's path, and its folder with a trailing backslash, where
// the build puts the helper programs and the runtime.
std::wstring OwnProgramPath();
std::wstring ProgramFolder();

// How a program is started: with this process's token (under Wine, with
// administrator rights, as after the consent prompt), or as Explorer starts
// one for a user whose account is an administrator's: with the linked,
// filtered token, without those rights.
enum class StartedAs { ThisProcess, TheUser };

// A started program, ended by force if it is still running when the test
// lets go of it.
class ChildProcess {
public:
    // The program's path is quoted on its command line; the arguments follow
    // as given. Started() tells whether the start succeeded (as the user:
    // not when this process has no linked token).
    explicit ChildProcess(
        const std::wstring& program, const std::wstring& arguments = L"", StartedAs as = StartedAs::ThisProcess);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return info_.hProcess != nullptr; }
    HANDLE Handle() const { return info_.hProcess; }
    DWORD Id() const { return info_.dwProcessId; }
    bool HasEnded(DWORD waitMs = 0) const;
    // The exit code, or STILL_ACTIVE when the program is still running
    // after waitMs.
    DWORD ExitCode(DWORD waitMs) const;
    void Kill();

private:
    PROCESS_INFORMATION info_ {};
};
