#include "app/roles.h"

#include "container/containerinstall.h"
#include "elevation/elevation.h"
#include "settings/installsettings.h"
#include "wizard/focuswindow.h"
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

DWORD RelaunchElevatedAndReplay()
{
    // The right Shift key held as a container setup starts asks for its
    // 32-bit installers: it is read here, where the user started setup,
    // before the consent prompt.
    const bool force32Bit = IsContainerSetup() && (GetKeyState(VK_RSHIFT) & 0x8000) != 0;
    dlgNonElevateWndWithFocus focusWindow;
    return RunElevatedCopy(focusWindow.hwnd, force32Bit ? L" --force32bit" : L"");
}
