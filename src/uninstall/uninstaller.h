// The registered uninstaller: ZeltoUninstall.exe started with
// --uninstall="<record>". Without administrator rights it starts an
// elevated copy of itself with the same record; with them it shows the
// uninstaller window, which removes the application.
#pragma once

// Reads the record path from the process's command line; ends quietly
// without one.
void RunUninstaller();
