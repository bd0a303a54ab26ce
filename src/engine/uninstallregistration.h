// Making an installed application removable: the shared uninstaller
// ZeltoUninstall.exe under Program Files, the application's uninstall
// record beside it (its setup script with the real install folder), and
// its entry under the Windows Uninstall key.
#pragma once

#include "core/xstring.h"

inline constexpr WCHAR UninstallerFolderMacro[] = L"<Program Files>ZeltoUninstall\\";
inline constexpr WCHAR UninstallerName[] = L"ZeltoUninstall.exe";
inline constexpr WCHAR SavedPathKey[] = L"Software\\ZeltoInstall";

// The key under HKEY_LOCAL_MACHINE that holds a subkey for each installed
// application, named after its project.
inline constexpr WCHAR UninstallKeyParent[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// "<Program Files>ZeltoUninstall\" expanded, with a trailing backslash.
XString UninstallerFolder();
// The same for a 32-bit or a 64-bit install: the two differ on 64-bit
// Windows, and a record lies in the folder of the mode it was made in.
XString UninstallerFolderOfMode(bool mode64Bit);
// The uninstall record of a project: "<folder>ZeltoUninstall-<project>.dat".
XString UninstallRecordPathFor(const XString& projectName);
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\<project>" (under
// HKEY_LOCAL_MACHINE).
XString UninstallKeyPath(const XString& projectName);

// Does its work at most once per process, and never for a script with
// "[NoUnInstall]". Reports nothing.
void RegisterUninstaller();
