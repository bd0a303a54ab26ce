#include "app/roles.h"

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
    dlgNonElevateWndWithFocus focusWindow;
    return RunElevatedCopy(focusWindow.hwnd);
}
