// The installation itself: the routine the wizard's worker thread runs
// when the user clicks Install (or at once in silent mode).
#pragma once

#include "core/xstring.h"
#include "core/xthread.h"
#include "settings/installsettings.h"

#include <windows.h>

// How long stopping a worker that runs install or uninstall actions waits
// for the step under way (a copy, a program started and waited for) before
// it leaves the worker behind.
inline constexpr uint32_t ActionWorkerStopTimeoutMs = 60000;

// Offers to remove an earlier version, then walks the setup script twice:
// a pass counting the "[CopyFile]" entries, and the pass that carries out
// the sections in file order; registers the installed DLLs (and, with
// `registerUninstaller`, the uninstaller) at the end of a successful run,
// and commits it; a run that ends before its end is rolled back. `owner`
// owns every message box shown here (null: none). Returns how the install
// ended; it also shows in the cancel flag, the progress state, the
// optional item lists and on the machine.
RunOutcome InstallApplication(XEvent* stopEvent, HWND owner, bool registerUninstaller);

// What the wizard gives its install worker: the window that owns the
// messages, and the place the install's outcome is left in. The wizard's
// install registers its uninstaller before it commits.
struct InstallJob {
    HWND owner = nullptr;
    RunOutcome outcome;
};

// InstallApplication on a worker thread; `job` is an InstallJob (the
// wizard's install, which registers its uninstaller), or null (the
// engine alone, as the tests run it).
void RunInstall(XEvent* stopEvent, void* job);

// The status text shown while an install that ended early is undone.
inline constexpr WCHAR RollingBackText[] = L"Rolling back changes";
// The status text shown while the DLLs are registered.
inline constexpr WCHAR RegisteringDllsText[] = L"Registering Dlls";

// The icon of a "[Message]" box of this kind ("Warning", "Information",
// "Question", "Error"; the case counts): an MB_ICON flag, 0 for others.
UINT IconOfMessageKind(const XString& kind);

// The value a "DWORD" registry entry writes: the number the script's data
// reads as, cut to its low 32 bits.
DWORD DwordOfScriptData(const XString& data);
// How the log shows a DWORD written: "12 (0x0000000C)".
XString DwordLogText(DWORD value);
