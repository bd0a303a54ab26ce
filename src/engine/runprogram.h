// Starting other programs: in this process, elevated, or handed back to
// the non-elevated parent so that they run as the user who started setup.
#pragma once

#include "core/xstring.h"

#include <windows.h>

// The command line that starts `program` with `arguments`: the program
// always quoted, the arguments as given.
XString ProgramCommandLine(const XString& program, const XString& arguments);

// CreateProcessW on the command line; on failure the thread's last error is
// CreateProcessW's. `exitCode`, when given, gets a waited program's code.
bool LaunchProcess(const XString& commandLine, bool wait, DWORD* exitCode = nullptr);
// ShellExecuteExW with the "runas" verb.
bool LaunchElevated(const XString& program, const XString& parameters, bool wait, DWORD* exitCode = nullptr);

// True when the file name of `program`, with or without an extension, is
// one Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// CONIN$, CONOUT$): nothing to run, and opening it may block for good.
bool NamesDevice(const XString& program);

// Unpacks the archive item behind "<TempInstall>\\item" in `program` to a
// temporary file whose name ends in "-" and the item's file name, and
// makes `program` its path; false (and said so) when it cannot.
bool UnpackTempProgram(XString& program, HWND owner);

// The log line of a waited program's end.
inline constexpr WCHAR ProgramEndedFormat[] = L"Program %s ended with exit code %lu";

// Whose process runs a program. The elevated copy hands what belongs to
// the user to the user's process where it may (once the first file is
// placed); a process with administrator rights opens no document through
// the file associations, which the user's own settings decide.
enum class RunningProcess { UsersProcess, ElevatedMayHandBack, Elevated };

// The process the install's and uninstall's own actions run in: the
// elevated copy (which may hand a program back to the user's process once
// `mayHandBack`), or in an install for the user alone the user's.
RunningProcess ActionsProcess(bool mayHandBack);

// Opens a document without arguments in this process, waited for when
// asked: a Windows Installer package with the system's msiexec, by its
// full path; any other document only in the user's process, with the
// program its association names (in an elevated one it is not opened, and
// logged). False when nothing was started.
bool OpenDocument(const XString& path, RunningProcess runner, bool wait, DWORD* exitCode);

// Runs a program or opens a document from the setup script, the finish
// page, a container or a hand-back block; reports failures itself.
// `exitCode`, when given, gets the exit code of a program waited for here,
// or ExitFailed when it could not be started. False only when the program
// was for the user's process and never reached it: a run that meant it to
// happen did not complete.
bool RunProgram(const XString& program, const XString& arguments, bool wait, RunningProcess runner, HWND owner,
    DWORD* exitCode = nullptr);
