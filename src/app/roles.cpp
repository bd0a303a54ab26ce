#include "app/roles.h"

#include "app/elevation.h"
#include "wizard/focuswindow.h"
#include "wizard/installwizard.h"

void RunInstallWizard()
{
    dlgInstall wizard;
}

void RelaunchElevatedAndReplay()
{
    dlgNonElevateWndWithFocus focusWindow;
    RunElevatedCopy(focusWindow.hwnd);
}
