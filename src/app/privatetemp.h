// The elevated copy's own temporary folder. Every temporary file and folder
// of an install (the archive copy, the setup files, raw copies, unpacked
// items, programs run from the payload) lands in it, so that no process of
// the user who started setup can change or swap them under the copy that
// runs with administrator rights.
#pragma once

#include "core/xstring.h"

// The folder's security: protected from inheriting anything; full control
// for SYSTEM and the Administrators, handed down to every file and folder
// made inside; no one else let in.
inline constexpr WCHAR PrivateTempSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

class PrivateTempFolder {
public:
    PrivateTempFolder() = default;
    // Removes the folder with everything in it and gives TEMP and TMP back
    // their former values.
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // Makes the folder under the Windows folder's Temp, where users may
    // create but neither rename nor delete what others made, with a DACL
    // that lets only Administrators and SYSTEM in, and points this
    // process's TEMP and TMP at it. False when it could not be made; then
    // nothing changed.
    bool Create();
    // With a trailing backslash; empty until made.
    const XString& Path() const { return path_; }

private:
    XString path_;
    XString formerTemp_;
    XString formerTmp_;
    bool hadTemp_ = false;
    bool hadTmp_ = false;
};
