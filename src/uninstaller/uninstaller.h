// The registered uninstaller: ZeltoUninstall.exe started with
// --uninstall="<record>". Without administrator rights it starts an
// elevated copy of itself with the same record; with them it shows the
// uninstaller window, which removes the application.
#pragma once

#include <windows.h>

// Reads the record path from the process's command line; ends quietly
// without one. Returns the run's exit code (the elevated copy's, in the
// process that started it).
DWORD RunUninstaller();
