// The install roles the runtime's entry hands over to, once neither the
// uninstaller nor a container setup took the run.
#pragma once

#include <windows.h>

// The elevated copy: the install wizard, run to its end. Returns the run's
// exit code.
DWORD RunInstallWizard();
// The non-elevated parent: starts the elevated copy and carries out what
// it hands back until it ends. Returns the copy's exit code.
DWORD RelaunchElevatedAndReplay();
