#include "engine/fileplacement.h"

#include "changes/journal.h"
#include "changes/usercopy.h"
#include "core/installlog.h"
#include "core/sysquery.h"
#include "core/tempnames.h"
#include "core/xfile.h"
#include "engine/runprogram.h"
#include "engine/shellintegration.h"
#include "payload/installsource.h"
#include "process/handback.h"
#include "script/pathmacros.h"
#include "scriptsections.h"
#include "settings/installsettings.h"

#include <cwchar>
#include <cwctype>
#include <memory>

namespace {

const WCHAR CorruptedFileMessage[] = L"This installation file is corrupted, please obtain a new copy.";
const WCHAR InUseMessage[] =
    L"Unable to replace file(s) in use, uninstall existing version, restart Windows and reinstall.";
const WCHAR InvalidPathFormat[] = L"Cannot install '%s': this is not a valid path for a file. Setup's script names "
                                  L"a destination Windows cannot use.";
const WCHAR FolderFailedFormat[] = L"Cannot install '%s': its folder could not be created. %s";
const WCHAR CopyFailedFormat[] = L"Cannot install '%s': %s";
const WCHAR NameForbidden[] = L"<>\"|?*/";

bool Contains(const XString& text, const WCHAR* part)
{
    return text.Find(part, 1) > 0;
}

bool Listed(const XStringList& list, const XString& name)
{
    return list.Contains(name, true);
}

XString Decorated(const XString& destination, const WCHAR* decoration)
{
    XString name = destination.StripExtension();
    name += decoration;
    name += destination.GetExtension();
    return name;
}

bool InUse(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE;
}

// Version information lives only in executables: a file that does not
// start as one ("MZ"), or is not there, has none, and the version library
// (which would map it to find out) is not asked.
bool MayHaveVersion(const XString& path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND;
    char signature[2] = {};
    DWORD read = 0;
    bool executable = ReadFile(file, signature, sizeof signature, &read, nullptr) && read == sizeof signature
        && signature[0] == 'M' && signature[1] == 'Z';
    CloseHandle(file);
    return executable;
}

bool Unpack(const XString& item, const XString& path)
{
    InstallSource* source = Settings().installSource;
    return source && source->archive && source->archive->ExtractItem(item, path);
}

bool NothingAt(const XString& path)
{
    return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Where no file stands yet, an intact item needs neither a version check
// nor the copy loop's care for a file in use: it is unpacked straight to
// its place. Anything else (a damaged item, a destination that cannot be
// written) takes the usual way through a temporary copy, with its
// messages.
bool PlaceNew(const XString& item, const XString& target, DWORD folderError)
{
    InstallSource* source = Settings().installSource;
    if (folderError != ERROR_SUCCESS || !source || !source->archive || !NothingAt(target))
        return false;
    JournalFilePlaced(target);
    if (!source->archive->PlaceNewFile(item, target))
        return false;
    LogEvent(L"Placed file %s", target.Text());
    return true;
}

// The install goes on, but did not complete: the old file stays in use.
void ReportUnreplaced(const XString& destination, HWND owner)
{
    LogEvent(L"Could not replace file %s: in use, and not to be replaced at the next restart", destination.Text());
    ShowMessage(owner, InUseMessage, MessageCaption(), MB_OK);
}

bool DiskFull(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Why a file could not be written, as the user can act on it: the folder
// that could not be made, else what Windows said.
XString CopyFailure(const XString& destination, DWORD error, DWORD folderError)
{
    if (DiskFull(error))
        return XString::Formatted(DiskFullFormat, destination.Text());
    if (folderError != ERROR_SUCCESS)
        return XString::Formatted(FolderFailedFormat, destination.Text(), SystemErrorText(folderError).Text());
    return XString::Formatted(CopyFailedFormat, destination.Text(), SystemErrorText(error).Text());
}

bool CopyIntoPlace(const XString& unpacked, const XString& destination)
{
    // A file for the user's own folders is written with the user's
    // rights: where the user's settings put those folders, only those
    // rights reach.
    if (LiesInTheUsersOwnFolders(destination))
        return CopyFileAsTheUser(unpacked, destination);
    SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);
    return CopyFileW(unpacked, destination, FALSE) != FALSE;
}

// The copy loop, until the file is in place or arranged for the restart,
// or left in use, or the user gave up. A file that stood there is first
// moved aside for the journal; one that cannot be is in use, and is not
// written over.
Placement CopyOver(const XString& unpacked, const XString& destination, uint64_t oldVersion, uint64_t newVersion,
    DWORD folderError, HWND owner)
{
    for (;;) {
        const DWORD asideError = JournalFileChange(destination);
        if (asideError == ERROR_SUCCESS && CopyIntoPlace(unpacked, destination)) {
            LogEvent(L"Placed file %s", destination.Text());
            return Placement::Placed;
        }
        DWORD error = asideError != ERROR_SUCCESS ? ERROR_SHARING_VIOLATION : GetLastError();
        if (InUse(error)) {
            bool sameVersion = oldVersion != 0 && oldVersion == newVersion;
            if (sameVersion) {
                LogEvent(L"Kept file %s: in use, and the same version", destination.Text());
            } else if (Settings().perUser && ReplaceAtNextSignIn(unpacked, destination)) {
                LogEvent(L"Queued file %s to be replaced when the user next signs in: in use", destination.Text());
            } else if (!Settings().perUser && ReplaceAtRestart(unpacked, destination)) {
                LogEvent(L"Queued file %s to be replaced at the next restart: in use", destination.Text());
            } else {
                ReportUnreplaced(destination, owner);
                return Placement::LeftInUse;
            }
            return Placement::Placed;
        }
        XString message = CopyFailure(destination, error, folderError);
        if (ShowMessage(owner, message, MessageCaption(), MB_RETRYCANCEL | MB_ICONERROR | MB_DEFBUTTON2) != IDRETRY)
            return Placement::Stopped;
        // The user may have freed the folder's drive or closed what held it.
        if (!LiesInTheUsersOwnFolders(destination))
            folderError = CreateFolderTree(destination.GetFolder()) ? ERROR_SUCCESS : GetLastError();
    }
}

// A name that ends at `last` and that Windows would store otherwise, or
// read as a device's: "trail." and "trail " lose their end, "con.txt" opens
// the console. "." and ".." still step through folders.
bool NameEndsBadly(const XString& path, const WCHAR* last)
{
    const bool dots = last[-1] == L'\\' || (last[-1] == L'.' && last[-2] == L'\\');
    if (*last == L' ' || (*last == L'.' && !dots))
        return true;
    return NamesDevice(path.Left(static_cast<int>(last - path.Text()) + 1));
}

} // namespace

bool IsUsableDestination(const XString& path)
{
    const WCHAR* text = path.Text();
    const bool drive = path.Length() >= 3 && iswalpha(text[0]) && text[1] == L':' && text[2] == L'\\';
    const bool share = path.Length() >= 3 && text[0] == L'\\' && text[1] == L'\\' && text[2] != L'\\';
    if (!drive && !share)
        return false;
    for (const WCHAR* at = text + 2; *at; ++at) {
        if (*at < L' ' || *at == L':' || wcschr(NameForbidden, *at))
            return false;
        if ((at[1] == L'\\' || !at[1]) && NameEndsBadly(path, at))
            return false;
    }
    return path.CharAt(LastChar) != L'\\';
}

bool SelectVariant(XString& destination, const XStringList& allDestinations)
{
    const bool windows64 = Settings().wow64;
    const XString win64(Win64Decoration);
    const XString unicode(UnicodeDecoration);
    if (Contains(destination, win64)) {
        destination.Replace(win64, L"", false);
        return windows64;
    }
    if (Contains(destination, unicode)) {
        destination.Replace(unicode, L"", false);
        return !(windows64 && Listed(allDestinations, Decorated(destination, win64)));
    }
    if (windows64 && Listed(allDestinations, Decorated(destination, win64)))
        return false;
    return !Listed(allDestinations, Decorated(destination, unicode));
}

Placement PlaceFile(const XString& itemName, const XString& destination, HWND owner)
{
    XString target = destination;
    ExpandMacros(target);
    XString item = itemName;
    ExpandMacros(item);
    if (!IsUsableDestination(target)) {
        ShowMessage(owner, XString::Formatted(InvalidPathFormat, target.Text()), MessageCaption(),
            MB_OK | MB_ICONERROR);
        return Placement::Stopped;
    }
    if (!BeginChange())
        return Placement::Stopped;
    // The user's own folders are made by the copy, with the user's rights.
    const bool usersOwn = LiesInTheUsersOwnFolders(target);
    JournalFoldersToBeMade(target.GetFolder());
    const DWORD folderError = usersOwn || CreateFolderTree(target.GetFolder()) ? ERROR_SUCCESS : GetLastError();
    if (!usersOwn && PlaceNew(item, target, folderError)) {
        QueueDllRegistration(target);
        return Placement::Placed;
    }

    XString unpacked;
    MakeTempFile(unpacked, "Ins");
    Placement placement = Placement::Placed;
    if (!Unpack(item, unpacked)) {
        ShowMessage(owner, CorruptedFileMessage, MessageCaption(), MB_OK | MB_ICONERROR);
        placement = Placement::Stopped;
    } else {
        uint64_t oldVersion = GetFileVersion(target);
        uint64_t newVersion = GetFileVersion(unpacked);
        if (oldVersion > newVersion)
            LogEvent(L"Kept file %s: the installed version is newer", target.Text());
        else
            placement = CopyOver(unpacked, target, oldVersion, newVersion, folderError, owner);
        if (placement != Placement::Stopped)
            QueueDllRegistration(target);
    }
    ReleaseTempFile(unpacked);
    return placement;
}

uint64_t GetFileVersion(const XString& path)
{
    static const SystemLibrary versionLibrary(L"version.dll");
    using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    auto infoSize = versionLibrary.Find<SizeFunction>("GetFileVersionInfoSizeW");
    auto info = versionLibrary.Find<InfoFunction>("GetFileVersionInfoW");
    auto query = versionLibrary.Find<QueryFunction>("VerQueryValueW");
    if (!infoSize || !info || !query || !MayHaveVersion(path))
        return 0;
    DWORD ignored = 0;
    DWORD size = infoSize(path, &ignored);
    if (size <= 1)
        return 0;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!info(path, 0, size, block.get()) || !query(block.get(), L"\\", reinterpret_cast<void**>(&fixed), &length)
        || length == 0 || !fixed)
        return 0;
    return static_cast<uint64_t>(fixed->dwFileVersionMS) << 32 | fixed->dwFileVersionLS;
}

bool ReplaceAtNextSignIn(const XString& source, const XString& destination)
{
    XString waiting = destination;
    waiting += InUseSuffix;
    const XString shell = SystemProgramPath(L"cmd.exe");
    if (shell.IsEmpty())
        return false;
    // cmd's "move" replaces the file with the waiting copy, with the user's
    // rights, before the user's programs start again.
    const XString command
        = XString::Formatted(L"\"%s\" /c move /y \"%s\" \"%s\"", shell.Text(), waiting.Text(), destination.Text());
    const XString name = XString::Formatted(L"Zelto Replace %s", destination.GetFileName().Text());
    JournalRestartReplacement(destination, waiting);
    if (!CopyFileW(source, waiting, FALSE) || !WriteMachineString(HKEY_CURRENT_USER, RunOnceKey, name, command))
        return false;
    Settings().restartNeeded = true;
    return true;
}

bool ReplaceAtRestart(const XString& source, const XString& destination)
{
    // Windows deletes and renames at the restart by path, with its own
    // rights: never through a link a user's process planted on the way,
    // and never in a folder users can write, where a process of the user
    // could plant one after this check.
    if (PathHasLink(destination)) {
        LogEvent(LeftForLinkFormat, destination.Text());
        return false;
    }
    if (!LiesWhereOnlyAdministratorsWrite(destination)) {
        LogEvent(L"Not replacing %s at the next restart: it lies where users can write", destination.Text());
        return false;
    }
    XString waiting = destination;
    waiting += InUseSuffix;
    JournalRestartReplacement(destination, waiting);
    if (!CopyFileW(source, waiting, FALSE) || !MoveFileExW(destination, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
        || !MoveFileExW(waiting, destination, MOVEFILE_DELAY_UNTIL_REBOOT))
        return false;
    Settings().restartNeeded = true;
    return true;
}
