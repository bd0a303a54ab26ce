#include "app/roles.h"

#include "app/elevation.h"
#include "wizard/focuswindow.h"
#include "wizard/installwizard.h"

// A placeholder until the uninstaller is built: it does nothing.

void RunUninstaller(const XString&)
{
}

void RunInstallWizard()
{
    dlgInstall wizard;
}

void RelaunchElevatedAndReplay()
{
    dlgNonElevateWndWithFocus focusWindow;
    RunElevatedCopy(focusWindow.hwnd);
}
