#include "engine/runprogram.h"

#include "core/installlog.h"
#include "core/tempnames.h"
#include "core/xfile.h"
#include "engine/fileplacement.h"
#include "payload/installsource.h"
#include "process/handback.h"
#include "script/pathmacros.h"
#include "scriptsections.h"
#include "settings/installsettings.h"

#include <shellapi.h>

#include <cstring>
#include <memory>

namespace {

// CreateProcessW's answer for a program whose manifest asks for rights it lacks.
constexpr DWORD ElevationRequired = 740;
const WCHAR RunElevatedMarker[] = L" -RUNELEVATED";
const WCHAR CannotRunFormat[] = L"Error whilst running '%s'";
const char* const AdministratorLevels[] = {"level=requireadministrator", "level=\"requireadministrator\""};
// Names Windows gives to devices in every folder, whatever extension
// follows: opened, they block on a port or the console instead of running.
const WCHAR* const DeviceNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
const WCHAR* const NumberedDeviceNames[] = {L"COM", L"LPT"};

void ShowError(HWND owner, const WCHAR* format, const WCHAR* what)
{
    XString message;
    message.Format(format, what);
    ShowMessage(owner, message, MessageCaption(), MB_OK | MB_ICONERROR);
}

bool ContainsIgnoringAsciiCase(const uint8_t* bytes, size_t size, const char* text)
{
    size_t length = std::strlen(text);
    for (size_t at = 0; at + length <= size; ++at) {
        size_t i = 0;
        while (i < length) {
            uint8_t c = bytes[at + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<uint8_t>(c - 'A' + 'a');
            if (c != static_cast<uint8_t>(text[i]))
                break;
            ++i;
        }
        if (i == length)
            return true;
    }
    return false;
}

bool IsNumberedDeviceName(const XString& stem)
{
    if (stem.Length() != 4 || stem.CharAt(4) < L'1' || stem.CharAt(4) > L'9')
        return false;
    for (const WCHAR* device : NumberedDeviceNames) {
        if (stem.Left(3).Compare(device, true) == 0)
            return true;
    }
    return false;
}

} // namespace

bool NamesDevice(const XString& program)
{
    // The file name follows the last separator Windows reads in a path:
    // "C:NUL" and "folder/NUL" name the device too.
    int start = 0;
    for (int i = 1; i <= program.Length(); ++i) {
        const WCHAR c = program.CharAt(i);
        if (c == L'\\' || c == L'/' || c == L':')
            start = i;
    }
    XString stem = program.MidFrom(start + 1);
    const int dot = stem.FindChar(L'.', 1);
    if (dot > 0)
        stem = stem.Left(dot - 1);
    while (!stem.IsEmpty() && stem.CharAt(stem.Length()) == L' ')
        stem.DropLast(1);
    for (const WCHAR* device : DeviceNames) {
        if (stem.Compare(device, true) == 0)
            return true;
    }
    return IsNumberedDeviceName(stem);
}

namespace {

// An executable whose embedded manifest asks for administrator rights must
// stay elevated; one that cannot be read stays too. Only a file on disk is
// read: a pipe or a device would block the install.
bool AsksForAdministrator(const XString& program)
{
    XFile file(program);
    file.Open(GENERIC_READ, OPEN_EXISTING, false);
    if (!file.IsOpen() || GetFileType(file.Handle()) != FILE_TYPE_DISK)
        return true;
    uint64_t size = file.Size();
    if (size > UINT32_MAX)
        return true;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!bytes || file.Read(bytes.get(), static_cast<uint32_t>(size)) != size)
        return true;
    for (const char* level : AdministratorLevels) {
        if (ContainsIgnoringAsciiCase(bytes.get(), static_cast<size_t>(size), level))
            return true;
    }
    return false;
}

bool IsExecutable(const XString& program)
{
    return program.GetExtension().Compare(L".exe", true) == 0;
}


BOOL CALLBACK NoteWindow(HWND, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

bool ThreadHasWindows()
{
    bool found = false;
    EnumThreadWindows(GetCurrentThreadId(), NoteWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A thread with windows of its own (the container's progress window, say)
// keeps answering them while its program runs: its windows would
// otherwise stop painting and take no clicks until the program ends.
void WaitForProgram(HANDLE process)
{
    if (!ThreadHasWindows()) {
        WaitForSingleObject(process, INFINITE);
        return;
    }
    while (MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // For the thread's own loop, once the program has ended.
                WaitForSingleObject(process, INFINITE);
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            if (!IsDialogMessageW(GetAncestor(message.hwnd, GA_ROOT), &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
}

// ShellExecuteExW with the given verb (null: the default one), then the
// started process may take the foreground and is waited for when asked.
// A waited program's exit code, for a caller that asked for it.
void TakeExitCode(HANDLE process, DWORD* exitCode)
{
    if (exitCode && !GetExitCodeProcess(process, exitCode))
        *exitCode = ExitFailed;
}

bool ShellExecuteAndWait(const WCHAR* verb, const XString& file, const WCHAR* parameters, bool wait,
    DWORD* exitCode = nullptr)
{
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    // A failure is logged and told by the caller; the shell's own box
    // would wait for a click, also in a silent run.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return false;
    if (info.hProcess) {
        AllowSetForegroundWindow(GetProcessId(info.hProcess));
        if (wait) {
            WaitForProgram(info.hProcess);
            TakeExitCode(info.hProcess, exitCode);
        }
        CloseHandle(info.hProcess);
    }
    return true;
}

// The arguments come expanded.
bool StartInThisProcess(const XString& program, const XString& arguments, bool wait, DWORD* exitCode)
{
    if (LaunchProcess(ProgramCommandLine(program, arguments), wait, exitCode))
        return true;
    if (GetLastError() != ElevationRequired)
        return false;
    return LaunchElevated(program, arguments, wait, exitCode);
}

} // namespace

bool UnpackTempProgram(XString& program, HWND owner)
{
    XString item = program.MidFrom(static_cast<int>(std::strlen(TempInstallMarker)) + 1);
    if (item.CharAt(1) == L'\\')
        item.DeleteCharAt(1);
    XString placeholder;
    MakeTempFile(placeholder, "", "-");
    XString path = placeholder;
    path += item.GetFileName();
    InstallSource* source = Settings().installSource;
    bool unpacked = source && source->archive && source->archive->ExtractItem(item, path);
    ReleaseTempFile(placeholder);
    if (!unpacked) {
        ShowError(owner, DiskFullFormat, item);
        return false;
    }
    program = path;
    return true;
}

// The program is quoted also without arguments: unquoted, Windows would
// try "C:\Apps\My.exe" before "C:\Apps\My Tool\tool.exe", and run
// whatever someone put there.
XString ProgramCommandLine(const XString& program, const XString& arguments)
{
    XString commandLine;
    if (arguments.IsEmpty())
        commandLine.Format(L"\"%s\"", program.Text());
    else
        commandLine.Format(L"\"%s\" %s", program.Text(), arguments.Text());
    return commandLine;
}

bool LaunchProcess(const XString& commandLine, bool wait, DWORD* exitCode)
{
    XString writable = commandLine; // CreateProcessW may write into the line
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(nullptr, const_cast<WCHAR*>(writable.Text()), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
            nullptr, nullptr, &startup, &info))
        return false;
    if (wait) {
        WaitForProgram(info.hProcess);
        TakeExitCode(info.hProcess, exitCode);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool LaunchElevated(const XString& program, const XString& parameters, bool wait, DWORD* exitCode)
{
    return ShellExecuteAndWait(L"runas", program, parameters, wait, exitCode);
}

bool IsInstallerPackage(const XString& path)
{
    return path.GetExtension().Compare(L".msi", true) == 0;
}

bool OpenDocument(const XString& path, RunningProcess runner, bool wait, DWORD* exitCode)
{
    if (IsInstallerPackage(path)) {
        const XString installer = SystemProgramPath(L"msiexec.exe");
        if (installer.IsEmpty())
            return false;
        const XString commandLine = XString::Formatted(L"\"%s\" /i \"%s\"", installer.Text(), path.Text());
        LogEvent(L"Opening %s with %s", path.Text(), commandLine.Text());
        return LaunchProcess(commandLine, wait, exitCode);
    }
    if (runner != RunningProcess::UsersProcess) {
        LogEvent(L"Did not open %s: a process with administrator rights opens no document through the user's file "
                 L"associations",
            path.Text());
        return false;
    }
    return ShellExecuteAndWait(nullptr, path, nullptr, wait, exitCode);
}

RunningProcess ActionsProcess(bool mayHandBack)
{
    if (Settings().perUser)
        return RunningProcess::UsersProcess;
    return mayHandBack ? RunningProcess::ElevatedMayHandBack : RunningProcess::Elevated;
}

bool RunProgram(const XString& program, const XString& arguments, bool wait, RunningProcess runner, HWND owner,
    DWORD* exitCode)
{
    const bool handBackAllowed = runner == RunningProcess::ElevatedMayHandBack;
    XString path = program;
    bool temporaryCopy = false;
    if (path.Find(XString(TempInstallMarker), 1) > 0) {
        if (!UnpackTempProgram(path, owner)) {
            if (exitCode)
                *exitCode = ExitFailed;
            return true;
        }
        temporaryCopy = true;
    }
    ExpandMacros(path);
    if (NamesDevice(path)) {
        LogEvent(L"Did not run %s: it names a device, not a program", path.Text());
        if (exitCode)
            *exitCode = ExitFailed;
        return true;
    }
    const bool executable = IsExecutable(path);
    const bool document = !executable && arguments.IsEmpty();
    XString args = arguments;

    if (handBackAllowed) {
        bool asUser = document || !AsksForAdministrator(path);
        if (temporaryCopy)
            asUser = false;
        if (args.Find(RunElevatedMarker, 1) > 0) {
            args.Replace(RunElevatedMarker, L"", false);
            asUser = false;
        }
        if (asUser) {
            // The user's process expands the arguments for its user, but
            // only this process knows the install folder.
            XString installFolder = Settings().installFolder;
            installFolder.EnsureTrailingBackslash();
            args.Replace(L"<Destination>", installFolder, true);
            XStringList block;
            block.AddString(HandBackRun);
            block.AddString(path);
            block.AddString(args);
            block.AddString(wait ? L"1" : L"0");
            LogEvent(L"Handed back program %s to the user's process", ProgramCommandLine(path, args).Text());
            return WriteHandBackFile(block);
        }
    }

    // Not for the user to be told: the script's author chose a document
    // only a user's process may open. Logged.
    if (document && runner != RunningProcess::UsersProcess && !IsInstallerPackage(path)) {
        OpenDocument(path, runner, wait, nullptr);
        if (exitCode)
            *exitCode = ExitFailed;
        return true;
    }
    // Handed back, the arguments stay as written: the user's process
    // expands them for its user. Run here, they are expanded here.
    ExpandMacros(args);
    LogEvent(L"Running program %s%s", ProgramCommandLine(path, args).Text(), wait ? L" and waiting for it" : L"");
    DWORD ended = ExitCompleted;
    bool started =
        document ? OpenDocument(path, runner, wait, &ended) : StartInThisProcess(path, args, wait, &ended);
    if (!started)
        ended = ExitFailed;
    if (!started)
        LogEvent(L"Could not run %s", path.Text());
    else if (wait)
        LogEvent(ProgramEndedFormat, path.Text(), ended);
    if (exitCode)
        *exitCode = ended;
    bool messageShown = false;
    if (!started && !Settings().silent) {
        ShowError(owner, CannotRunFormat, path);
        messageShown = true;
    }
    if (temporaryCopy && !document && !messageShown)
        DeleteFileW(path);
    return true;
}
