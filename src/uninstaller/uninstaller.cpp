#include "changes/journal.h"
#include "uninstaller/uninstaller.h"

#include "core/installlog.h"
#include "core/sysquery.h"
#include "elevation/elevation.h"
#include "engine/uninstallregistration.h"
#include "process/commandline.h"
#include "process/handback.h"
#include "script/pathmacros.h"
#include "settings/installsettings.h"
#include "uninstall/uninstallactions.h"
#include "wizard/focuswindow.h"
#include "wizard/uninstallwindow.h"

#include <objbase.h>

namespace {

const WCHAR RightsMessage[] =
    L"Uninstaller requires Administrator rights, change this account to an Administrator, then retry the uninstall.";
const WCHAR PickAdministratorMessage[] = L"Uninstaller requires Administrator rights, on the next page shown, select "
                                         L"'The Following User' and choose the Administrator user.";
const WCHAR ForeignRecordFormat[] = L"The uninstall record '%s' was not registered by Setup: only records in "
                                    L"%s are carried out.\r\n\r\nNothing has been removed.";
const WCHAR RelaunchFormat[] = L"--IsElevated %s";

DWORD Uninstall(const XString& recordPath)
{
    CoInitialize(nullptr);
    InstallSettings& settings = Settings();
    settings.uninstallRecordPath = recordPath;
    settings.projectName = ProjectNameFromRecordPath(recordPath);
    settings.installFolder = ReadInstalledFolder(settings.projectName);
    RunOutcome outcome;
    {
        dlgUnInstall window;
        outcome = window.Outcome();
    }
    CoUninitialize();
    return ReportRunOutcome(outcome);
}

// The same record, in a copy with administrator rights; no hand-back file:
// the uninstaller has no work for the user's process.
DWORD RelaunchElevatedUninstaller()
{
    dlgNonElevateWndWithFocus focusWindow;
    if (OffersAccountChoice())
        ShowMessage(nullptr, PickAdministratorMessage, MessageCaption(), MB_OK | MB_ICONINFORMATION);
    XString parameters = XString::Formatted(RelaunchFormat, OwnArguments(GetCommandLineW()).Text());
    DWORD exitCode = ExitFailed;
    if (!RelaunchElevated(OwnExecutablePath(), parameters, XString(), focusWindow.hwnd, exitCode))
        return ExitFailed;
    return exitCode;
}

// "'<folder>'", or on 64-bit Windows "'<folder>' or '<folder>'": the
// uninstaller folders of 32-bit and 64-bit installs.
XString QuotedRecordFolders()
{
    const XString folder = UninstallerFolderOfMode(false);
    const XString folder64 = UninstallerFolderOfMode(true);
    if (folder64.Compare(folder, true) == 0)
        return XString::Formatted(L"'%s'", folder.Text());
    return XString::Formatted(L"'%s' or '%s'", folder.Text(), folder64.Text());
}

// The record named on the command line, refused (and said so) unless it is
// one the installer registered: anyone may start the uninstaller, and the
// consent prompt shows only that it is ours.
bool TakeRegisteredRecord(const WCHAR* commandLine, XString& recordPath)
{
    recordPath = RecordPathFromCommand(commandLine);
    if (recordPath.IsEmpty())
        return false;
    ExpandMacros(recordPath);
    if (IsRegisteredRecordPath(recordPath))
        return true;
    XString text = XString::Formatted(ForeignRecordFormat, recordPath.Text(), QuotedRecordFolders().Text());
    ReportStop(text, MessageCaption(), Settings().silent);
    return false;
}

// An install for the user alone is removed in this process, with the
// user's rights. Its record lies in the user's own folders, where any
// process of the user may write: a process raised above the user through
// the consent prompt never acts on it.
DWORD UninstallForUserAlone(const WCHAR* commandLine)
{
    Settings().perUser = true;
    if (ElevationType() == TokenElevationTypeFull) {
        ReportStop(ForOneUserRaisedMessage, MessageCaption(), Settings().silent);
        return ExitFailed;
    }
    XString recordPath;
    if (!TakeRegisteredRecord(commandLine, recordPath))
        return ExitFailed;
    return Uninstall(recordPath);
}

bool NamesUsersRecord(const WCHAR* commandLine)
{
    XString recordPath = RecordPathFromCommand(commandLine);
    ExpandMacros(recordPath);
    return !recordPath.IsEmpty() && IsUsersRecordPath(recordPath);
}

} // namespace

DWORD RunUninstaller()
{
    Settings().messageCaption = UninstallerCaption;
    const WCHAR* commandLine = GetCommandLineW();
    const bool rights = HasAdministratorRights();
    SwitchList switches;
    ParseSwitches(commandLine, switches);
    if (switches.IndexOfIsElevated() < 0 && NamesUsersRecord(commandLine))
        return UninstallForUserAlone(commandLine);
    if (!rights && switches.IndexOfIsElevated() >= 0) {
        ShowMessage(nullptr, RightsMessage, MessageCaption(), MB_OK | MB_ICONERROR);
        return ExitFailed;
    }
    // Refused before the consent prompt, and again by the copy that has the
    // rights to act on it.
    XString recordPath;
    if (!TakeRegisteredRecord(commandLine, recordPath))
        return ExitFailed;
    if (!rights)
        return RelaunchElevatedUninstaller();
    // An install that died is undone before anything else is looked at:
    // its Uninstall entry and record among what it leaves.
    RollBackLeftJournals(XString());
    // Values of the user's hive are removed with the rights of the user
    // whose process started this one.
    RememberParentProcess();
    return Uninstall(recordPath);
}
