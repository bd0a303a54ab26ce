#include "app/roles.h"

#include "changes/journal.h"
#include "container/containerinstall.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "core/sysquery.h"
#include "elevation/elevation.h"
#include "engine/installfolder.h"
#include "engine/runprogram.h"
#include "engine/uninstallregistration.h"
#include "settings/installsettings.h"
#include "wizard/focuswindow.h"
#include "wizard/installforwindow.h"
#include "wizard/installwizard.h"

DWORD RunInstallWizard()
{
    RunOutcome outcome;
    {
        dlgInstall wizard;
        outcome = wizard.Outcome();
    }
    return ReportRunOutcome(outcome);
}

namespace {

const WCHAR OneRunLockName[] = L"Global\\ZeltoInstallerRun";
constexpr DWORD OneRunPatienceMs = 5000;
HANDLE oneRunLock = nullptr;

} // namespace

bool TakeOneRun()
{
    if (!oneRunLock)
        oneRunLock = CreateMutexW(nullptr, FALSE, OneRunLockName);
    const DWORD waited = oneRunLock ? WaitForSingleObject(oneRunLock, OneRunPatienceMs) : WAIT_FAILED;
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void LetOneRunGo()
{
    ReleaseMutex(oneRunLock);
}

namespace {

const WCHAR ScopeSwitch[] = L"scope";
const WCHAR MachineOnlyRefusal[] = L"This setup installs for all users of the computer only: \"--scope=user\" "
                                   L"cannot be used.\r\n\r\nNothing has been installed.";
const WCHAR UserOnlyRefusal[] = L"This setup installs for one user only: \"--scope=machine\" cannot be "
                                L"used.\r\n\r\nNothing has been installed.";
const WCHAR UnknownScopeFormat[] = L"Unknown scope \"%s\": \"--scope=\" takes \"user\" or \"machine\"."
                                   L"\r\n\r\nNothing has been installed.";

// The value of "--scope=", empty without it.
XString AskedScope(const SwitchList& switches)
{
    for (int i = 0; i < switches.Count(); ++i) {
        if (switches.names.Get(i)->Compare(ScopeSwitch, true) == 0)
            return *switches.values.Get(i);
    }
    return XString();
}

bool InstalledFor(HKEY root, const XString& projectName)
{
    return IsUsableProjectName(projectName)
        && !RegReadString(root, UninstallKeyPath(projectName), UninstallStringValue).IsEmpty();
}

// An administrator (filtered or not), or a user whose process has the
// rights already: the consent prompt gives the rights at a click.
bool CanGiveAdministratorRights()
{
    return ElevationType() != TokenElevationTypeDefault || HasAdministratorRights();
}

const WCHAR MachineCopyText[] = L"all users of the computer";
const WCHAR UserCopyText[] = L"you alone";
const WCHAR OtherCopyFormat[] = L"%s is installed for %s already. This install is for %s.";
const WCHAR OtherCopyQuestion[] = L"\r\n\r\nRemove that copy first? (No installs beside it; Cancel to exit.)";
const WCHAR OtherCopySilentStop[] = L" Give \"--scope=\" to install beside it.";

// A copy of the project installed for the other scope: offered for removal
// first, as an earlier version of the same scope is. A silent run does not
// put a second copy beside it unless the command line chose the scope.
// False when the run is to end (`cancelled` tells Cancel from a refusal).
bool SettleTheOtherCopy(const ScriptScope& script, RunScope scope, bool scopeAsked, bool& cancelled)
{
    const HKEY otherRoot = scope == RunScope::User ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (!InstalledFor(otherRoot, script.projectName))
        return true;
    const WCHAR* other = scope == RunScope::User ? MachineCopyText : UserCopyText;
    const WCHAR* own = scope == RunScope::User ? UserCopyText : MachineCopyText;
    XString text = XString::Formatted(OtherCopyFormat, script.projectName.Text(), other, own);
    if (Settings().silent) {
        if (scopeAsked)
            return true;
        text += OtherCopySilentStop;
        ReportStop(text, MessageCaption(), true);
        return false;
    }
    text += OtherCopyQuestion;
    const int answer = ShowMessage(nullptr, text, MessageCaption(), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) {
        cancelled = true;
        return false;
    }
    if (answer == IDYES) {
        // Its own uninstaller: the machine's asks for administrator rights.
        const XString command = RegReadString(otherRoot, UninstallKeyPath(script.projectName), UninstallStringValue);
        LogEvent(L"Removing the copy installed for %s first: %s", other, command.Text());
        // Its uninstaller is a run of its own.
        LetOneRunGo();
        LaunchProcess(command, true);
        if (!TakeOneRun()) {
            ReportStop(AnotherRunMessage, MessageCaption(), Settings().silent);
            return false;
        }
    }
    return true;
}

RunScope DefaultScope(const ScriptScope& script)
{
    if (InstalledFor(HKEY_CURRENT_USER, script.projectName))
        return RunScope::User;
    if (InstalledFor(HKEY_LOCAL_MACHINE, script.projectName))
        return RunScope::Machine;
    return CanGiveAdministratorRights() ? RunScope::Machine : RunScope::User;
}

// The wizard's first page asks, the default chosen. A process that has
// administrator rights already installs for the machine without asking:
// an install for the user alone refuses to run with them.
RunScope AskInstallScope(const ScriptScope& script)
{
    if (Settings().silent)
        return RunScope::Machine;
    if (ElevationType() == TokenElevationTypeFull) {
        LogEvent(L"Installing for all users: setup runs with administrator rights already");
        return RunScope::Machine;
    }
    using Choice = dlgInstallFor::Choice;
    dlgInstallFor page(script.projectName, DefaultScope(script) == RunScope::User ? Choice::User : Choice::Machine);
    switch (page.choice) {
    case Choice::User:
        return RunScope::User;
    case Choice::Machine:
        return RunScope::Machine;
    default:
        return RunScope::Cancelled;
    }
}

} // namespace

RunScope ChooseInstallScope(const SwitchList& switches, XString& refusal)
{
    // A container's inner installers choose for themselves.
    if (IsContainerSetup())
        return RunScope::Machine;
    const ScriptScope script = ReadScriptScope();
    const XString asked = AskedScope(switches);
    const bool askedUser = asked.Compare(L"user", true) == 0;
    const bool askedMachine = asked.Compare(L"machine", true) == 0;
    if (!asked.IsEmpty() && !askedUser && !askedMachine) {
        refusal.Format(UnknownScopeFormat, asked.Text());
        return RunScope::Refused;
    }
    RunScope scope = RunScope::Machine;
    switch (script.allowed) {
    case ScopesAllowed::Machine:
        if (askedUser) {
            refusal = MachineOnlyRefusal;
            return RunScope::Refused;
        }
        scope = RunScope::Machine;
        break;
    case ScopesAllowed::User:
        if (askedMachine) {
            refusal = UserOnlyRefusal;
            return RunScope::Refused;
        }
        scope = RunScope::User;
        break;
    case ScopesAllowed::Either:
        scope = askedUser ? RunScope::User : askedMachine ? RunScope::Machine : AskInstallScope(script);
        break;
    }
    if (scope == RunScope::Cancelled)
        return scope;
    // Only a script that knows of scopes can have a copy in the other one.
    if (script.allowed != ScopesAllowed::Machine || InstalledFor(HKEY_CURRENT_USER, script.projectName)) {
        bool cancelled = false;
        if (!SettleTheOtherCopy(script, scope, !asked.IsEmpty(), cancelled))
            return cancelled ? RunScope::Cancelled : RunScope::Stopped;
    }
    return scope;
}

DWORD RunForUserAlone()
{
    Settings().perUser = true;
    // Raised through the consent prompt, it would unpack into and run from
    // the user's temporary folder, and write into folders any program of
    // the user may plant links in, with administrator rights.
    if (ElevationType() == TokenElevationTypeFull) {
        ReportStop(ForOneUserRaisedMessage, MessageCaption(), Settings().silent);
        return ExitFailed;
    }
    LogEvent(L"Installing for this user alone, with the user's rights: no administrator rights are asked for");
    // An install of this user's that died is undone first; one that dies
    // now is undone at the user's next sign-in.
    RollBackLeftJournals(XString());
    return RunInstallWizard();
}

DWORD RelaunchElevatedAndReplay()
{
    // The right Shift key held as a container setup starts asks for its
    // 32-bit installers: it is read here, where the user started setup,
    // before the consent prompt.
    const bool force32Bit = IsContainerSetup() && (GetKeyState(VK_RSHIFT) & 0x8000) != 0;
    dlgNonElevateWndWithFocus focusWindow;
    return RunElevatedCopy(focusWindow.hwnd, force32Bit ? L" --force32bit" : L"");
}
