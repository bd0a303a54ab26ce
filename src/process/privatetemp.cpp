/*
 * Makes a randomly named temporary folder and points this process's temporary names into it until
 * the object is destroyed. Create puts it under the Windows Temp folder with a DACL from a fixed
 * security string, while CreateForUserAlone puts it under the user's temporary folder with the
 * security that folder hands down. Both go through Make, which tries a few random names and stores
 * either the path or a failure text.
 */
#include "process/privatetemp.h"

#include "core/sysquery.h"
#include "core/tempnames.h"
#include "core/xfile.h"

#include <windows.h>
#include <sddl.h>

namespace {

// A name clash of 128 random bits means the source is broken, not bad luck.
constexpr int NameAttempts = 3;
// 128 bits make 16 bytes, so a name is "ZTO" followed by 32 hexadecimal digits.
constexpr ULONG NameBytes = PrivateTempNameBits / 8;

bool RandomName(XString& name)
{
    uint8_t bytes[NameBytes];
    if (!SystemRandomBytes(bytes, NameBytes))
        return false;
    name = L"ZTO";
    for (uint8_t byte : bytes)
        name += XString::Formatted(L"%02X", static_cast<unsigned>(byte));
    return true;
}

} // namespace

bool PrivateTempFolder::Create()
{
    const XString parent = WindowsTempFolder();
    if (parent.IsEmpty()) {
        failure_ = SystemErrorText(GetLastError());
        return false;
    }
    return Make(parent, PrivateTempSecurity);
}

bool PrivateTempFolder::CreateForUserAlone()
{
    // A null security text leaves the new folder with whatever its parent hands down.
    return Make(UsersTempFolder(), nullptr);
}

bool PrivateTempFolder::Make(const XString& parent, const WCHAR* securityText)
{
    SECURITY_ATTRIBUTES security {sizeof security, nullptr, FALSE};
    if (securityText
        && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
            securityText, SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr)) {
        failure_ = XString::Formatted(L"%s: %s", parent.Text(), SystemErrorText(GetLastError()).Text());
        return false;
    }
    // CreateDirectoryW refuses a name that exists, so a folder planted in
    // advance is never taken over.
    XString made;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        XString name;
        if (!RandomName(name)) {
            error = ERROR_GEN_FAILURE;
            break;
        }
        XString path = parent;
        path += name;
        if (CreateDirectoryW(path, &security)) {
            made = path;
            error = ERROR_SUCCESS;
            break;
        }
        error = GetLastError();
        // Only a name clash earns another try; any other error, such as access denied, ends the
        // loop and is reported.
        if (error != ERROR_ALREADY_EXISTS)
            break;
    }
    // Every attempt uses the same descriptor, so it is freed only after the loop.
    LocalFree(security.lpSecurityDescriptor);
    if (made.IsEmpty()) {
        failure_ = XString::Formatted(L"%s: %s", parent.Text(), SystemErrorText(error).Text());
        return false;
    }
    // The trailing backslash lets callers append file names directly.
    made.EnsureTrailingBackslash();
    path_ = made;
    UseTempFolder(path_);
    return true;
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (path_.IsEmpty())
        return;
    // Names stop pointing into the folder before it is removed.
    UseTempFolder(XString());
    RemoveFolderTree(path_);
}
