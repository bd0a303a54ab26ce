#include "app/roles.h"

#include "app/elevation.h"
#include "script/installsettings.h"
#include "wizard/focuswindow.h"
#include "wizard/installwizard.h"

DWORD RunInstallWizard()
{
    {
        dlgInstall wizard;
    }
    return RunExitCode();
}

DWORD RelaunchElevatedAndReplay()
{
    dlgNonElevateWndWithFocus focusWindow;
    return RunElevatedCopy(focusWindow.hwnd);
}
