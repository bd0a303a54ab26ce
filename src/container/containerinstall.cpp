#include "container/containerinstall.h"

#include "core/installlog.h"
#include "core/registry.h"
#include "core/xfile.h"
#include "engine/installsequence.h"
#include "engine/runprogram.h"
#include "engine/uninstallregistration.h"
#include "payload/installsource.h"
#include "core/tempnames.h"
#include "process/commandline.h"
#include "process/handback.h"
#include "process/messagewait.h"
#include "script/scriptreader.h"
#include "scriptsections.h"
#include "settings/installsettings.h"
#include "wizard/containerwindow.h"

#include <memory>

namespace {

const WCHAR Force32BitSwitch[] = L"--force32bit";
const WCHAR ForceMessageMarker[] = L"{force32bitinstallif}";
constexpr DWORD PumpIntervalMs = 50;
constexpr DWORD RelayIntervalMs = 200;

// Written by the worker, read by its own window.
int32_t installTotal = 0;
int32_t installsStarted = 0;
DWORD containerExitCode = 0;

XString ScriptPath()
{
    const InstallSource* source = Settings().installSource;
    XString path = source ? source->TempFolderPath() : XString();
    path += L"setup.dat";
    return path;
}

bool Contains(const XString& text, const WCHAR* part)
{
    return text.Find(part, 1) > 0;
}

bool CommandLineHas(const WCHAR* switchText)
{
    return HasArgument(GetCommandLineW(), switchText);
}

void AppendSwitch(XString& arguments, const WCHAR* switchText)
{
    arguments += L" ";
    arguments += switchText;
}

bool Is64BitBuild(const XString& itemName)
{
    return Contains(itemName, XString(Win64Decoration));
}

// The path by which RunProgram runs a payload item from a temporary copy,
// as a "[RunFile]" of the script names it.
XString TempInstallPath(const XString& itemName)
{
    XString path(TempInstallMarker);
    path += L"\\";
    path += itemName;
    return path;
}

bool HasContainerLine()
{
    const InstallSource* source = Settings().installSource;
    if (!source)
        return false;
    ScriptReader script(ScriptPath());
    XString line;
    while (script.NextLine(line)) {
        if (IsHeader(line, SectionInstallContainer))
            return true;
    }
    return false;
}

// The archive's item names in order, up to the first empty one.
template <typename Visit>
void ForEachItem(Visit visit)
{
    const InstallSource* source = Settings().installSource;
    if (!source || !source->archive)
        return;
    for (int i = 0;; ++i) {
        XString name = source->archive->ItemName(i);
        if (name.IsEmpty() || !visit(name))
            return;
    }
}

bool ArchiveHas64BitBuild()
{
    bool found = false;
    ForEachItem([&](const XString& name) {
        found = Is64BitBuild(name);
        return !found;
    });
    return found;
}

// The script's messages, before any installer runs; false when a question
// was answered No.
bool ShowMessages(XEvent* stopEvent)
{
    ScriptReader script(ScriptPath());
    XString line;
    while (!(stopEvent && stopEvent->IsSignalled()) && script.NextLine(line)) {
        if (!IsHeader(line, SectionMessage))
            continue;
        XString text = script.ReadValue();
        text.Replace(L"\\n", L"\r\n", false);
        XString kind = script.ReadValue();
        if (Contains(text, ForceMessageMarker))
            continue;
        if (kind.Compare(XString(MessageQuestionYesNo), false) == 0) {
            if (ShowMessage(nullptr, text, MessageCaption(), MB_YESNO | MB_ICONQUESTION) == IDNO)
                return false;
        } else {
            ShowMessage(nullptr, text, MessageCaption(), MB_OK | IconOfMessageKind(kind));
        }
    }
    return true;
}

// A block an inner setup hands back for the user goes on to the user's
// process, which started this container; once it has been carried out
// there, the inner setup is let go.
void RelayToTheUser(const XStringList& block, void* failed)
{
    if (!WriteHandBackFile(block))
        *static_cast<bool*>(failed) = true;
}

// One inner setup, unpacked into this copy's private folder and run from
// there, straight as an elevated copy: the container already has
// administrator rights, so the inner setup needs no second consent prompt
// and never starts from a folder users can write. Its hand-back file lies
// in the private folder too, and this process relays what it holds.
// The setup's exit code, or ExitFailed when it could not start.
DWORD RunInnerInstaller(const XString& itemName, const XString& arguments, HWND window)
{
    XString program = TempInstallPath(itemName);
    if (!UnpackTempProgram(program, window))
        return ExitFailed;
    XString relay;
    MakeTempFile(relay, "ZTO");
    RemoveFile(relay);
    const XString parameters = XString::Formatted(L"--IsElevated=\"%s\"%s", relay.Text(), arguments.Text());
    const XString commandLine = ProgramCommandLine(program, parameters);
    LogEvent(L"Running program %s and waiting for it", commandLine.Text());
    XString writable = commandLine; // CreateProcessW may write into the line
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    DWORD exitCode = ExitFailed;
    bool relayFailed = false;
    if (CreateProcessW(program, const_cast<WCHAR*>(writable.Text()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &startup, &started)) {
        CloseHandle(started.hThread);
        AllowSetForegroundWindow(started.dwProcessId);
        while (WaitServingMessages(started.hProcess, RelayIntervalMs) == WAIT_TIMEOUT) {
            if (FileSizeOf(relay) > 0)
                ReplayHandBackFile(relay, RelayToTheUser, &relayFailed);
        }
        ReplayHandBackFile(relay, RelayToTheUser, &relayFailed);
        if (!GetExitCodeProcess(started.hProcess, &exitCode))
            exitCode = ExitFailed;
        CloseHandle(started.hProcess);
        LogEvent(ProgramEndedFormat, program.Text(), exitCode);
        // What it handed back for the user never got there: not complete.
        if (relayFailed && exitCode == ExitCompleted)
            exitCode = ExitFailed;
    } else {
        LogEvent(L"Could not run %s", program.Text());
    }
    DeleteFileW(program);
    return exitCode;
}

// The container's exit code: the first non-zero one of its installers.
void RunInnerInstallers(XEvent* stopEvent, const ContainerChoice& choice, HWND window)
{
    XString arguments;
    if (choice.force32Bit)
        AppendSwitch(arguments, Force32BitSwitch);
    if (CommandLineHas(SilentSwitch))
        AppendSwitch(arguments, SilentSwitch);
    if (CommandLineHas(ExitCodeSwitch))
        AppendSwitch(arguments, ExitCodeSwitch);
    containerExitCode = ExitCompleted;
    ForEachItem([&](const XString& name) {
        if (stopEvent && stopEvent->IsSignalled()) {
            if (containerExitCode == ExitCompleted)
                containerExitCode = ExitCancelled;
            return false;
        }
        if (IsInnerInstaller(name) && Runs(choice, name)) {
            ++installsStarted;
            const DWORD exitCode = RunInnerInstaller(name, arguments, window);
            if (containerExitCode == ExitCompleted)
                containerExitCode = exitCode;
        }
        return true;
    });
}

} // namespace

bool IsContainerSetup()
{
    return HasContainerLine();
}

bool RunContainerMode(DWORD& exitCode)
{
    if (!HasContainerLine())
        return false;
    containerExitCode = ExitCompleted;
    XWorkerThread worker;
    worker.Start(ContainerInstallRoutine, nullptr, ActionWorkerStopTimeoutMs);
    while (!worker.IsFinished()) {
        worker.PumpMessages();
        Sleep(PumpIntervalMs);
    }
    worker.Stop();
    exitCode = containerExitCode;
    return true;
}

void ContainerInstallRoutine(XEvent* stopEvent, void*)
{
    const bool has64BitBuild = ArchiveHas64BitBuild();
    const bool rightShiftDown = (GetKeyState(VK_RSHIFT) & 0x8000) != 0;
    const ContainerChoice choice = ChooseBuild(has64BitBuild, GetCommandLineW(), rightShiftDown, Settings().wow64,
        has64BitBuild && ForceThirtyTwoBit());
    installTotal = 0;
    installsStarted = 0;
    ForEachItem([&](const XString& name) {
        if (IsInnerInstaller(name) && Runs(choice, name))
            ++installTotal;
        return true;
    });
    std::unique_ptr<dlgContainerInstall> window;
    if (installTotal > 1)
        window = std::make_unique<dlgContainerInstall>(installTotal, installsStarted);
    if (Settings().silent || ShowMessages(stopEvent))
        RunInnerInstallers(stopEvent, choice, window ? window->hwnd : nullptr);
    else
        containerExitCode = ExitCancelled;
}

bool ForceThirtyTwoBit()
{
    ScriptReader script(ScriptPath());
    XString line;
    while (script.NextLine(line)) {
        if (!IsHeader(line, SectionMessage))
            continue;
        XString text = script.ReadValue();
        script.ReadValue();
        if (!Contains(text, ForceMessageMarker))
            continue;
        XStringList parts;
        parts.SplitAtMarker(text, ForceMessageMarker);
        if (parts.Count() != 2)
            continue;
        XString path = RegReadString(HKEY_LOCAL_MACHINE, SavedPathKey, *parts.Get(0));
        if (path.IsEmpty())
            continue;
        path.EnsureTrailingBackslash();
        path += *parts.Get(1);
        if (PathExists(path))
            return true;
    }
    return false;
}

ContainerChoice ChooseBuild(bool has64BitBuild, const WCHAR* commandLine, bool rightShiftDown, bool wow64,
    bool forcedByScript)
{
    ContainerChoice choice;
    choice.has64BitBuild = has64BitBuild;
    if (!has64BitBuild)
        return choice;
    if (HasArgument(commandLine, Force32BitSwitch) || rightShiftDown) {
        choice.use32Bit = true;
        choice.force32Bit = true;
    } else if (wow64) {
        choice.use64Bit = true;
    } else {
        choice.use32Bit = true;
    }
    if (forcedByScript) {
        choice.use32Bit = true;
        choice.force32Bit = true;
        choice.use64Bit = false;
    }
    return choice;
}

bool IsInnerInstaller(const XString& itemName)
{
    return itemName.StripExtension().Compare(L"setup", true) != 0;
}

bool Runs(const ContainerChoice& choice, const XString& itemName)
{
    if (!choice.has64BitBuild)
        return true;
    const bool is64Bit = Is64BitBuild(itemName);
    return !(is64Bit && choice.use32Bit) && !(!is64Bit && choice.use64Bit);
}
