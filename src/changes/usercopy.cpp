/*
 * Copies a file's bytes and times between a place this process reaches with its own rights and one
 * that only the user's rights reach. Only the opening of the user's end (and, for the outgoing
 * copy, the making of its folder) happens inside an ActingForTheUser scope. The copy then runs
 * after that scope, through the handle already opened. CopyContents streams 64 KB blocks and then
 * carries the three file times across.
 */
#include "changes/usercopy.h"

#include "core/xfile.h"
#include "core/sysquery.h"
#include "process/handback.h"

#include <windows.h>

namespace {

constexpr DWORD CopyBlock = 64 * 1024;

bool CopyContents(HANDLE source, HANDLE target)
{
    uint8_t buffer[CopyBlock];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(source, buffer, sizeof buffer, &read, nullptr))
            return false;
        // A successful read of zero bytes means end of file, so an empty source gives an empty
        // target and true.
        if (read == 0)
            break;
        DWORD written = 0;
        // A partial write counts as failure, so a full disk is never reported as a finished copy.
        if (!WriteFile(target, buffer, read, &written, nullptr) || written != read)
            return false;
    }
    FILETIME created {}, accessed {}, modified {};
    // Times are set after the data, since the writes would otherwise stamp a new modification
    // time; failing to read or set them does not fail the copy.
    if (GetFileTime(source, &created, &accessed, &modified))
        SetFileTime(target, &created, &accessed, &modified);
    return true;
}

HANDLE OpenToRead(const XString& path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

HANDLE OpenToWrite(const XString& path)
{
    // Clearing the attributes first lets CREATE_ALWAYS replace a read-only or hidden target, which
    // CreateFileW otherwise refuses.
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

} // namespace

bool CopyFileAsTheUser(const XString& source, const XString& destination)
{
    OwnedHandle from(OpenToRead(source));
    if (!from.Get())
        return false;
    OwnedHandle to;
    {
        ActingForTheUser user;
        if (!user.Acting()) {
            // Callers that read GetLastError after a false result see a reason here too.
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        CreateFolderTree(destination.GetFolder());
        to.Reset(OpenToWrite(destination));
    }
    return to.Get() && CopyContents(from.Get(), to.Get());
}

bool CopyFileFromTheUser(const XString& source, const XString& destination)
{
    OwnedHandle from;
    {
        ActingForTheUser user;
        if (!user.Acting()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        from.Reset(OpenToRead(source));
    }
    if (!from.Get())
        return false;
    OwnedHandle to(OpenToWrite(destination));
    return to.Get() && CopyContents(from.Get(), to.Get());
}
