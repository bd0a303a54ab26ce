// Making an installed application removable: the shared uninstaller
// ZeltoUninstall.exe under Program Files, the application's uninstall
// record beside it (its setup script with the real install folder), and
// its entry under the Windows Uninstall key.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"

inline constexpr WCHAR UninstallerFolderMacro[] = L"<Program Files>ZeltoUninstall\\";
inline constexpr WCHAR UninstallerName[] = L"ZeltoUninstall.exe";
// The uninstall records beside it, one per installed application.
inline constexpr WCHAR UninstallRecordMask[] = L"ZeltoUninstall-*.dat";
// The Uninstall entry's value that says how to uninstall.
inline constexpr WCHAR UninstallStringValue[] = L"UninstallString";
inline constexpr WCHAR SavedPathKey[] = L"Software\\ZeltoInstall";

// A line of the uninstall record after the script: the next line is a
// file the install replaced that was there before it and that no install
// of ours had placed (a file of the user's, or of another program's). The uninstaller leaves it, as Windows leaves a shared file
// whose first owner it does not know.
inline constexpr WCHAR FoundBeforeHeader[] = L"[Found Before Install]";

// The key under HKEY_LOCAL_MACHINE that holds a subkey for each installed
// application, named after its project.
inline constexpr WCHAR UninstallKeyParent[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// "<Program Files>ZeltoUninstall\" expanded, with a trailing backslash.
XString UninstallerFolder();
// The same for a 32-bit or a 64-bit install: the two differ on 64-bit
// Windows, and a record lies in the folder of the mode it was made in.
XString UninstallerFolderOfMode(bool mode64Bit);
// Whether a project name can stand for a file in the uninstaller's folder
// and a subkey of the Uninstall key: it is not empty, "." or "..", and holds
// none of \ / : * ? " < > | nor a control character.
bool IsUsableProjectName(const XString& projectName);
// The uninstall record of a project: "<folder>ZeltoUninstall-<project>.dat";
// empty for a name that is not usable.
XString UninstallRecordPathFor(const XString& projectName);
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\<project>" (under
// HKEY_LOCAL_MACHINE); empty for a name that is not usable.
XString UninstallKeyPath(const XString& projectName);

// Does its work at most once per process, and never for a script with
// "[NoUnInstall]" nor for a project name that is not usable (the settings
// reader has stopped such an install already). Reports nothing.
void RegisterUninstaller();

// The files the installed applications placed, as their records in the
// uninstaller's folder list them (the "[CopyFile]" destinations with the
// folder each was installed to, less the files each found before it): a
// file standing at a destination now that is one of these is this
// project's own from an earlier install, or shared with another of ours.
void FilesOfInstalledApplications(XStringList& files);
// Notes in the record (now, or once it is written) that the install
// replaced `path`, which stood there before and was not the project's own.
void NoteFileFoundBefore(const XString& path);
