/*
 * Makes a fresh folder under the Windows folder's Temp, locked down by PrivateTempSecurity, and
 * points this process's TEMP and TMP at it. The destructor puts both variables back and deletes
 * the folder tree. It does nothing while path_ is empty, which is the case until Create succeeds.
 */
#include "app/privatetemp.h"

#include "core/sysquery.h"
#include "core/xfile.h"

#include <windows.h>
#include <sddl.h>

namespace {

constexpr int NameAttempts = 100;
constexpr uint32_t NameNumbers = 0x10000;

bool ReadVariable(const WCHAR* name, XString& value)
{
    WCHAR buffer[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
    // Zero means the variable is unset; a length above MAX_PATH means the buffer was too small.
    // Either case counts as absent.
    if (length == 0 || length > MAX_PATH)
        return false;
    value.Assign(buffer);
    return true;
}

void RestoreVariable(const WCHAR* name, bool had, const XString& value)
{
    // Passing null deletes the variable, so one that was absent before is removed again.
    SetEnvironmentVariableW(name, had ? value.Text() : nullptr);
}

// A folder of a name no one else made: CreateDirectoryW refuses a name that
// exists, so a folder planted in advance is never taken over.
bool MakeFolder(const XString& parent, SECURITY_ATTRIBUTES& security, XString& made)
{
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        // The name is the parent, then "ZTO", then at least four hex digits, for example
        // "...\Temp\ZTO01A2".
        XString path = XString::Formatted(L"%sZTO%04X", parent.Text(), static_cast<unsigned>(Random(NameNumbers)));
        if (CreateDirectoryW(path, &security)) {
            path.EnsureTrailingBackslash();
            made = path;
            return true;
        }
        // Only a name collision retries; any other error gives up at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

} // namespace

bool PrivateTempFolder::Create()
{
    WCHAR windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    XString parent(windows);
    parent.EnsureTrailingBackslash();
    parent += L"Temp\\";

    SECURITY_ATTRIBUTES security {sizeof security, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            PrivateTempSecurity, SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr))
        return false;
    bool made = MakeFolder(parent, security, path_);
    // Frees the converted descriptor whether or not the folder was made.
    LocalFree(security.lpSecurityDescriptor);
    if (!made)
        return false;

    // The former values are read only after the folder exists, so a failed Create leaves the
    // environment untouched.
    hadTemp_ = ReadVariable(L"TEMP", formerTemp_);
    hadTmp_ = ReadVariable(L"TMP", formerTmp_);
    SetEnvironmentVariableW(L"TEMP", path_);
    SetEnvironmentVariableW(L"TMP", path_);
    return true;
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (path_.IsEmpty())
        return;
    RestoreVariable(L"TEMP", hadTemp_, formerTemp_);
    RestoreVariable(L"TMP", hadTmp_, formerTmp_);
    RemoveFolderTree(path_);
}
