// An earlier installation of the same project: found through its entry
// under the Windows Uninstall key, its version read from its uninstall
// record, and offered for removal before the install begins.
#pragma once

#include "core/xstring.h"
#include "settings/installsettings.h"

#include <windows.h>

// The version text of a record that cannot be read or has none.
inline constexpr WCHAR UnknownVersion[] = L"[Unkonwn]";

// "UninstallString" of the project's Uninstall key; empty when there is no
// earlier installation.
XString ExistingUninstallCommand();
// The line after the record's first "[ProgramVersion]", or UnknownVersion.
XString ReadRecordVersion(const XString& recordPath);
// Asks whether to remove the earlier installation first; false when the
// install is to end (Cancel, or cancelled while the old uninstaller ran).
bool ExistingVersionStep(HWND owner);

// How the install removes an earlier version whose uninstaller is this
// runtime's own (ZeltoUninstall.exe in the uninstaller folder, with a
// record of ours): itself, within its transaction, so that the earlier
// version comes back if the install does not complete. Set by the
// runtime's start, since the uninstall actions stand above the install's;
// returns false when it leaves the record to the earlier uninstaller.
// Without it, or for another uninstaller, that uninstaller is started and
// what it removes stays removed.
using EarlierVersionRemoval = bool (*)(const XString& recordPath, HWND owner, RunOutcome& outcome);
void SetEarlierVersionRemoval(EarlierVersionRemoval removal);
