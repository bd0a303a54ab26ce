// Undoing one installation from the uninstall record the installer left
// beside the shared uninstaller: the record's uninstall programs run, then
// the registry values, files and shortcuts it lists go (files another
// installed application lists too stay), folders left empty go, and
// finally the record and the application's Uninstall entry.
#pragma once

#include "core/xstring.h"
#include "core/xthread.h"
#include "settings/installsettings.h"

#include <windows.h>

// The install folder of an application whose "InstallTo" value is gone: a
// folder no real file is in, so that none of its files are deleted.
inline constexpr WCHAR InvalidInstallFolder[] = L"Q:\\invalid\\";

// The uninstall. Reads the record path, project name, install folder and
// message caption of the install settings; reports through the progress
// state and the restart-needed flag, and returns how it ended. `owner`
// (null for none) owns its message boxes.
RunOutcome UninstallApplication(HWND owner);

// The caption of the uninstaller's window and messages.
inline constexpr WCHAR UninstallerCaption[] = L"UnInstaller";

// The uninstall of an earlier version of the project being installed,
// from its record at `recordPath`, run by the install (whose journal
// then holds each removal, so that a rollback brings the earlier version
// back): `run` carries it out (UninstallApplication, or the uninstaller's
// window) with the record's settings in place of the install's, which are
// put back after. False, with nothing done, for a record the installer
// did not register: that one is left to the uninstaller's own refusal.
using UninstallRunner = RunOutcome (*)(HWND owner);
bool UninstallEarlierVersion(
    const XString& recordPath, HWND owner, RunOutcome& outcome, UninstallRunner run = UninstallApplication);

// What the uninstaller's window gives its worker: the owner of the
// messages, and the place the outcome is left in.
struct UninstallJob {
    HWND owner = nullptr;
    RunOutcome outcome;
};

// UninstallApplication on a worker thread; `job` is an UninstallJob, or
// null. Runs to its end once started: `stopEvent` is not looked at.
void RunUninstall(XEvent* stopEvent, void* job);

// Whether `recordPath` (macros expanded) names a record the installer
// registers: "ZeltoUninstall-<project>.dat" directly in the shared
// uninstaller folder (of a 32-bit or a 64-bit install), reached without a
// link on the way. The uninstaller
// runs with administrator rights and carries out whatever a record lists,
// so a record anywhere else (written by anyone) is never acted on.
bool IsRegisteredRecordPath(const XString& recordPath);

// Whether `recordPath` (expanded) names a record of an install for the
// user alone: "ZeltoUninstall-<project>.dat" directly in the uninstaller
// folder under the user's own program folder. Such a record is the user's
// to write, and only the user's rights ever act on it.
bool IsUsersRecordPath(const XString& recordPath);

// "ZeltoUninstall-My App.dat" gives "My App": the file title after its
// first "-", or the whole title without one.
XString ProjectNameFromRecordPath(const XString& recordPath);
// The application's "InstallTo" value under its Uninstall key, with a
// trailing backslash; InvalidInstallFolder when it is missing or empty.
XString ReadInstalledFolder(const XString& projectName);

// Calls "DllUnregisterServer" of a ".dll" or ".ocx", through regsvr32 /u
// when this process cannot load it; other files are passed over.
void UnregisterServerFile(const XString& path);
// Removes the App Paths entry of an ".exe"; other files are passed over.
void RemoveAppPathEntry(const XString& path);
// Removes the folder and then each parent that is left empty, stopping at
// the first of Windows' own folders (System, Windows, Program Files, the
// Start menu's Startup and Programs, the desktop, Quick Launch, Documents)
// and at the drive.
void RemoveEmptyFolders(const XString& folder);
