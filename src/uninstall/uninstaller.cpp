/*
 * The uninstaller's entry point. With administrator rights, it takes the record path from the
 * command line, fills the record path, project name and install folder settings from it, and shows
 * the uninstall window. Without those rights, it relaunches itself elevated with "--IsElevated" in
 * front of its own arguments. If that switch is already present, it shows an error instead.
 */
#include "uninstall/uninstaller.h"

#include "app/commandline.h"
#include "app/elevation.h"
#include "core/installlog.h"
#include "script/installsettings.h"
#include "uninstall/uninstallactions.h"
#include "wizard/focuswindow.h"
#include "wizard/uninstallwindow.h"

#include <objbase.h>

namespace {

const WCHAR Caption[] = L"UnInstaller";
const WCHAR RightsMessage[] =
    L"Uninstaller requires Administrator rights, change this account to an Administrator, then retry the uninstall.";
const WCHAR PickAdministratorMessage[] = L"Uninstaller requires Administrator rights, on the next page shown, select "
                                         L"'The Following User' and choose the Administrator user.";
// The elevated copy gets the same arguments, so it gets the same record path. The switch lets a
// copy that still lacks rights stop instead of relaunching again.
const WCHAR RelaunchFormat[] = L"--IsElevated %s";
const WCHAR ElevatedSwitch[] = L"--IsElevated";

DWORD Uninstall(const XString& recordPath)
{
    CoInitialize(nullptr);
    InstallSettings& settings = Settings();
    settings.uninstallRecordPath = recordPath;
    settings.projectName = ProjectNameFromRecordPath(recordPath);
    settings.installFolder = ReadInstalledFolder(settings.projectName);
    {
        // The window exists only inside this block, so it is destroyed before COM is
        // uninitialized.
        dlgUnInstall window;
    }
    CoUninitialize();
    return RunExitCode();
}

// The same record, in a copy with administrator rights; no hand-back file:
// the uninstaller has no work for the user's process.
DWORD RelaunchElevatedUninstaller()
{
    dlgNonElevateWndWithFocus focusWindow;
    if (OffersAccountChoice())
        ShowMessage(nullptr, PickAdministratorMessage, MessageCaption(), MB_OK | MB_ICONINFORMATION);
    XString parameters = XString::Formatted(RelaunchFormat, OwnArguments(GetCommandLineW()).Text());
    // Stays ExitFailed unless RelaunchElevated reports the copy's exit code.
    DWORD exitCode = ExitFailed;
    if (!RelaunchElevated(OwnExecutablePath(), parameters, XString(), focusWindow.hwnd, exitCode))
        return ExitFailed;
    return exitCode;
}

} // namespace

DWORD RunUninstaller()
{
    Settings().messageCaption = Caption;
    const WCHAR* commandLine = GetCommandLineW();
    if (HasAdministratorRights()) {
        XString recordPath = RecordPathFromCommand(commandLine);
        return recordPath.IsEmpty() ? ExitFailed : Uninstall(recordPath);
    }
    // This process is already the relaunched copy and still has no rights, so another relaunch
    // would only repeat the request.
    if (XString(commandLine).Find(ElevatedSwitch, 1) > 0) {
        ShowMessage(nullptr, RightsMessage, MessageCaption(), MB_OK | MB_ICONERROR);
        return ExitFailed;
    }
    return RelaunchElevatedUninstaller();
}
