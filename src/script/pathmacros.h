// The path macros of the setup script ("<Program Files>", "<Destination>",
// ...): names for the folders of the machine and run the install happens on.
#pragma once

#include "core/xstring.h"

// Replaces every macro in `text` by its folder, in place. Reads the install
// settings and the install source; changes neither.
void ExpandMacros(XString& text);

// Whether `path` lies in a folder of the machine that only administrators
// may change on a stock Windows: the program folders, the Windows folder
// (but for the folders in it that every user may write to, its Temp among
// them), the Start menu and desktop of all users. A path in the user's
// profile, in a folder of C:\ or in ProgramData does not; neither does a
// relative path, one with "." or ".." parts, or one this cannot tell.
bool LiesWhereOnlyAdministratorsWrite(const XString& path);

// Whether `path` lies in one of the user's own folders as the user's
// settings place them: the desktop, the documents, the startup folder,
// Quick Launch ("<DeskTop>", "<MyDocuments>", "<Startup>",
// "<QuickLaunch>"). What lies there is written and deleted with the user's
// rights.
bool LiesInTheUsersOwnFolders(const XString& path);

// While one lives, the folders the path macros stand for (but the install
// folder and the install source) are looked up once on the thread that
// made it and then taken as found: a run expands and judges every path by
// the same answers, however the user's settings change meanwhile, and
// spares the shell a dozen lookups per file placed (four of the user's
// folders and the administrators' folders for each). Other threads look
// up as before.
class FolderLookupsHeld {
public:
    FolderLookupsHeld();
    ~FolderLookupsHeld();
    FolderLookupsHeld(const FolderLookupsHeld&) = delete;
    FolderLookupsHeld& operator=(const FolderLookupsHeld&) = delete;

private:
    bool mine_;
};
