// The settings reader that fills the install settings from the setup
// script when the wizard opens, and the rules by which the install folder
// is chosen: the script, a remembered folder, a shortcut, an earlier
// installation, the command line, the folder chooser. Also the 64-bit mode
// decision, the Windows version requirement and the free-space figure.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"

#include <windows.h>

#include <cstdint>

// The wizard's side of the install folder: what the reader and the chooser
// work on, and what they ask of the wizard's window.
class InstallFolderPage {
public:
    virtual ~InstallFolderPage() = default;

    // The window that owns the chooser.
    virtual HWND PageWindow() const = 0;
    // Puts the (expanded) install folder in the wizard's folder box.
    virtual void ShowInstallFolder(const XString& folder) = 0;
    // Draws the page again, with the folder's free space.
    virtual void RedrawPage() = 0;
    // Closes the wizard without installing, for the reason given.
    virtual void EndWizard(const XString& reason) = 0;

    // The install folder as the script or the command line gives it,
    // before expansion and before the chooser.
    XString folderText;
    // MB free on the install folder's drive.
    int64_t freeSpaceMb = 0;
};

// Who the script lets the install be for ("[Install For]"), and the project
// it names, read before the run decides whether to ask for administrator
// rights; the caption of the run's windows follows the project's name.
enum class ScopesAllowed { Machine, User, Either };
struct ScriptScope {
    ScopesAllowed allowed = ScopesAllowed::Machine;
    XString projectName;
};
ScriptScope ReadScriptScope();

// Called once as the wizard opens: reads "setup.dat" of the install source
// into the settings, finds the install folder and shows it.
void ReadInstallSettings(InstallFolderPage& wizard);
// The folder named on the command line replaces the folder text; the
// install folder becomes the folder text.
void ApplyFolderOverride(InstallFolderPage& wizard);
// "[Windows Version]": false (after telling the user) when this Windows
// cannot take the install.
bool CheckWindowsVersion(int32_t number);
// Expands the install folder, shows it, measures its drive's free space and
// redraws the page.
void ApplyInstallFolder(InstallFolderPage& wizard);
// The "Choose" button: the user picks a folder; the last component of the
// folder text is kept under it.
void ChooseInstallFolder(InstallFolderPage& wizard);

// What the chooser makes of a chosen folder: the folder with a trailing
// backslash and, unless the folder text is a lone macro, the last
// component of the folder text.
XString ChosenInstallFolder(const XString& chosenPath, const XString& folderText);
// True when every ".exe" and ".dll" destination has a "__ZTO_WIN64" twin
// (also when there is none): the install then runs in 64-bit mode.
bool AllProgramsHave64BitTwins(const XStringList& destinations);
// MB free on the drive of `folder`; false when the drive cannot be asked.
bool FreeSpaceMb(const XString& folder, int64_t& megabytes);
