// The elevated copy's own temporary folder. Every temporary file and folder
// of an install (the setup files, raw copies, unpacked items, programs run
// from the payload, the uninstaller's copy) lands in it, so that no process of the user who started setup can change or
// swap them under the copy that runs with administrator rights.
#pragma once

#include "core/xstring.h"

// The folder's security: protected from inheriting anything; full control
// for SYSTEM and the Administrators, handed down to every file and folder
// made inside; no one else let in.
inline constexpr WCHAR PrivateTempSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Random bits in the folder's name: the Windows folder's Temp lets every
// user create folders, so a guessable name could be taken in advance.
constexpr int PrivateTempNameBits = 128;

class PrivateTempFolder {
public:
    PrivateTempFolder() = default;
    // Removes the folder with everything in it; temporary names go back to
    // the user's temporary folder.
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // Makes the folder under the Windows folder's Temp, named "ZTO" and 32
    // hexadecimal digits from the system's random source, with a DACL that
    // lets only Administrators and SYSTEM in, and makes it the folder of
    // this process's temporary names (the environment stays as it is, so
    // programs the copy starts keep their own temporary folder). False when
    // it could not be made; then nothing changed and Failure() says why.
    bool Create();
    // The same for an install for the user alone, under the user's
    // temporary folder, with the security it hands down: the user's
    // processes may reach it, and nothing that runs there has more rights.
    bool CreateForUserAlone();
    // With a trailing backslash; empty until made.
    const XString& Path() const { return path_; }
    // Why Create failed: the folder it tried and the system's reason.
    const XString& Failure() const { return failure_; }

private:
    bool Make(const XString& parent, const WCHAR* securityText);

    XString path_;
    XString failure_;
};
