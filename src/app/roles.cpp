#include "app/roles.h"

#include "app/elevation.h"
#include "wizard/focuswindow.h"

// Placeholders until the uninstaller, the container install and the
// wizard are built: each does nothing.

void RunUninstaller(const XString&)
{
}

bool RunContainerInstall()
{
    return false;
}

void RunInstallWizard()
{
}

void RelaunchElevatedAndReplay()
{
    dlgNonElevateWndWithFocus focusWindow;
    RunElevatedCopy(focusWindow.hwnd);
}
