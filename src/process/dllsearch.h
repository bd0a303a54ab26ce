// Where a process of the installer loads DLLs from. An installer is
// started from a downloads folder full of other files, so no DLL loaded by
// name (by the installer or by a system DLL for it) may come from there.
#pragma once

#include <windows.h>

// Keeps every later load by name to the system folder. `kernel32` is the
// module that holds SetDefaultDllDirectories: false when it lacks it
// (Windows 7 without its 2011 loader update), and then the process must
// stop, for the setup's own folder stays on the search path otherwise.
bool RestrictDllSearchToSystemFolder(HMODULE kernel32);
