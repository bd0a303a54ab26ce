// The installer runtime's entry point: decides which role this process
// plays and hands over to it. Every run ends with exit code 0, unless
// "--exitcode" asks for the codes management tools act on.
#include "app/roles.h"
#include "changes/journal.h"
#include "container/containerinstall.h"
#include "core/installlog.h"
#include "core/sysquery.h"
#include "core/xfile.h"
#include "engine/existingversion.h"
#include "engine/shellintegration.h"
#include "payload/installsource.h"
#include "process/commandline.h"
#include "process/dllsearch.h"
#include "process/handback.h"
#include "process/privatetemp.h"
#include "settings/installsettings.h"
#include "uninstaller/uninstaller.h"
#include "wizard/uninstallwindow.h"
#include "zelto-version.h"

#include <windows.h>
#include <objbase.h>

#include <cstring>

namespace {

const WCHAR LogFailedFormat[] = L"Unable to write the install log '%s'; the install goes on without it.";
const WCHAR LogAsStarterReason[] = L" With administrator rights, setup writes it only as the program that started "
                                   L"it, which has ended.";
const WCHAR RightsMessage[] =
    L"Installer requires Administrator rights, change this account to an Administrator, then retry the install.";
const WCHAR SwappedProgramMessage[] = L"Setup cannot continue: its program file was changed or replaced after it "
                                      L"started.\r\n\r\nNothing has been installed.";
const WCHAR DllSearchMessage[] = L"Setup cannot continue: this Windows lacks the update that keeps programs from "
                                 L"loading DLLs from the folder they were started from (KB2533623). Install "
                                 L"Windows' updates, then retry.\r\n\r\nNothing has been installed.";
const WCHAR PrivateFolderFailedFormat[] = L"Setup cannot continue: it could not make its private temporary folder "
                                          L"in %s\r\n\r\nNothing has been installed.";

// For a run started from a command line, where a silent run's reasons are
// read: written only when the starter gave this process a standard error.
void SayOnStandardError(XString text)
{
    text += L"\n";
    const char* line = text.ToNarrow();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

// A process with administrator rights opens the log with the rights of the
// process that started the run: the path comes from a command line anyone
// may write, also through the consent prompt, and must not let that
// process append to a file only administrators may change. Returns why the
// log is not open beyond the file's own trouble, or nullptr when it is.
const WCHAR* OpenLogAsStarter(const XString& path)
{
    if (!HasElevatedToken())
        return OpenInstallLog(path) ? nullptr : L"";
    OwnedHandle starter(OpenStarterProcess());
    ActingAs starterRights(starter.Get());
    if (!starterRights.Acting())
        return LogAsStarterReason;
    return OpenInstallLog(path) ? nullptr : L"";
}

// "--log=FILE": opened by each process of the run. A log that cannot be
// written is reported once, by the process the user started (its elevated
// copy says nothing), and not at all in a silent run, where nothing may
// wait for a click; the run goes on without it.
void OpenRunLog(const WCHAR* commandLine, bool elevatedCopy)
{
    XString path = LogPathFromCommand(commandLine);
    if (path.IsEmpty())
        return;
    if (const WCHAR* reason = OpenLogAsStarter(path)) {
        if (elevatedCopy)
            return;
        XString message = XString::Formatted(LogFailedFormat, path.Text());
        message += reason;
        SayOnStandardError(message);
        if (!Settings().silent)
            ShowMessage(nullptr, message, MessageCaption(), MB_OK | MB_ICONWARNING);
        return;
    }
    LogEvent(L"Zelto Installer %s started%s: %s", ZELTO_VERSION_WIDE,
        elevatedCopy ? L" with administrator rights" : L"", commandLine);
}

const WCHAR* OutcomeText(DWORD exitCode)
{
    switch (exitCode) {
    case ExitCompleted:
        return L"completed";
    case ExitRestartRequired:
        return L"completed, a restart is needed";
    case ExitRestartStarted:
        return L"completed, Windows restarts";
    case ExitAnotherRunInProgress:
        return L"another installation runs";
    case ExitCancelled:
        return L"cancelled or incomplete";
    case ExitFailed:
        return L"an error ended it";
    case ExitRestartToRollBack:
        return L"not complete, a restart finishes undoing it";
    default:
        return L"ended";
    }
}

bool IsWow64()
{
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// The installer's roles, once uninstall mode was ruled out: container,
// elevated copy with the wizard, or the user's process that relaunches.
// Returns the run's exit code.
DWORD RunAsInstaller(const SwitchList& switches)
{
    CoInitialize(nullptr);
    bool elevatedCopy = switches.IndexOfIsElevated() >= 0;
    if (elevatedCopy && !HasAdministratorRights()) {
        ShowMessage(nullptr, RightsMessage, MessageCaption(), MB_OK | MB_ICONERROR);
        return ExitFailed;
    }
    // Made before the install source, and removed after it: every temporary
    // file of the elevated copy lands in it. Without it nothing is unpacked:
    // the user's temporary folder is open to the user's other processes.
    PrivateTempFolder privateTemp;
    if (elevatedCopy) {
        if (!privateTemp.Create()) {
            ReportStop(XString::Formatted(PrivateFolderFailedFormat, privateTemp.Failure().Text()), MessageCaption(),
                Settings().silent);
            return ExitFailed;
        }
        LogEvent(L"Private temporary folder: %s", privateTemp.Path().Text());
        // An install that died on this machine is undone first.
        RollBackLeftJournals(XString());
        if (!HoldOwnExecutable()) {
            ReportStop(SwappedProgramMessage, MessageCaption(), Settings().silent);
            return ExitFailed;
        }
    } else {
        // The user's process runs from a folder of its own too: an install
        // for the user alone keeps its journal there, and what a run that
        // died left in it goes with the rollback. (Without it, where the
        // user's temporary folder takes no folder, the journal lies there
        // unregistered: a failure is still undone, a crash not.)
        privateTemp.CreateForUserAlone();
    }
    InstallSource source;
    bool failed = false;
    source.Prepare(failed);
    Settings().installSource = &source;
    DWORD exitCode = ExitFailed;
    if (!failed) {
        if (elevatedCopy) {
            TakeOverHandBackPath(switches);
            RememberParentProcess();
            // A container's code is the first non-zero one of its installers.
            if (!RunContainerMode(exitCode))
                exitCode = RunInstallWizard();
        } else {
            XString refusal;
            switch (ChooseInstallScope(switches, refusal)) {
            case RunScope::User:
                exitCode = RunForUserAlone();
                break;
            case RunScope::Machine:
                exitCode = RelaunchElevatedAndReplay();
                break;
            case RunScope::Refused:
                ReportStop(refusal, MessageCaption(), Settings().silent);
                break;
            case RunScope::Cancelled:
                exitCode = ExitCancelled;
                break;
            case RunScope::Stopped:
                break;
            }
        }
        CoUninitialize();
    }
    Settings().installSource = nullptr;
    source.Release();
    return exitCode;
}

// The run the user or a tool started, once no other runs.
DWORD RunAlone(const WCHAR* commandLine, const SwitchList& switches)
{
    if (!TakeOneRun()) {
        ReportStop(AnotherRunMessage, L"Installer", Settings().silent);
        return ExitAnotherRunInProgress;
    }
    const DWORD exitCode = IsUninstallCommandLine(commandLine) ? RunUninstaller() : RunAsInstaller(switches);
    LetOneRunGo();
    return exitCode;
}

bool IsRollBackCommandLine(const SwitchList& switches)
{
    return switches.Count() > 0 && switches.names.Get(0)->Compare(RollBackSwitch + 2, false) == 0;
}

// "--rollback=FOLDER": the RunOnce entry of an install that never ended,
// at Windows' next start (the machine's) or the user's next sign-in (an
// install for the user alone). Only the journal of that private folder is
// replayed: one for the machine only with administrator rights, one of the
// user's own only without them; anything else waits for the next start of
// setup.
DWORD RollBackAtWindowsStart(const SwitchList& switches)
{
    const XString folder = *switches.values.Get(0);
    // Whose journal it is follows from where it lies: under the Windows
    // folder's Temp, the machine's; elsewhere, the user's temporary folder.
    Settings().perUser = !IsPrivateFolderPath(folder);
    if (Settings().perUser ? ElevationType() == TokenElevationTypeFull : !HasAdministratorRights())
        return ExitFailed;
    return RollBackLeftJournals(folder) > 0 ? ExitCompleted : ExitFailed;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const bool dllSearchRestricted = RestrictDllSearchToSystemFolder(GetModuleHandleW(L"kernel32.dll"));
    const WCHAR* commandLine = GetCommandLineW();
    SwitchList switches;
    ParseSwitches(commandLine, switches);
    ApplyCommandLineFlags(commandLine);
    Settings().wow64 = IsWow64();
    // What the install's transaction needs of the actions above it: a
    // rollback registers and unregisters COM servers, and an earlier
    // version is removed by this runtime's own uninstall.
    SetServerRegistration(CallServerRegistration);
    SetEarlierVersionRemoval(UninstallEarlierVersionInWindow);
    OpenRunLog(commandLine, switches.IndexOfIsElevated() >= 0);
    DWORD exitCode = ExitFailed;
    if (!dllSearchRestricted)
        ReportStop(DllSearchMessage, MessageCaption(), Settings().silent);
    else if (IsRollBackCommandLine(switches))
        exitCode = RollBackAtWindowsStart(switches);
    else if (switches.IndexOfIsElevated() >= 0)
        exitCode = IsUninstallCommandLine(commandLine) ? RunUninstaller() : RunAsInstaller(switches);
    else
        exitCode = RunAlone(commandLine, switches);
    switches.Clear();
    const DWORD returned = WantsExitCode(commandLine) ? exitCode : 0;
    LogEvent(L"Ended: %s; exit code %lu", OutcomeText(exitCode), returned);
    return static_cast<int>(returned);
}
