#include "app/roles.h"

#include "app/elevation.h"
#include "wizard/focuswindow.h"
#include "wizard/installwizard.h"

// Placeholders until the uninstaller and the container install are built:
// each does nothing.

void RunUninstaller(const XString&)
{
}

bool RunContainerInstall()
{
    return false;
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
