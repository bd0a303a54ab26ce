#include "app/roles.h"

#include "app/elevation.h"
#include "script/installsettings.h"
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
