#include "uninstall/uninstallactions.h"

#include "changes/journal.h"
#include "core/containers.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "core/sysquery.h"
#include "core/xfile.h"
#include "engine/fileplacement.h"
#include "engine/runprogram.h"
#include "engine/shellintegration.h"
#include "engine/uninstallregistration.h"
#include "process/handback.h"
#include "script/pathmacros.h"
#include "script/scriptreader.h"
#include "scriptsections.h"
#include "settings/installsettings.h"

#include <objbase.h>
#include <shellapi.h>

namespace {

const WCHAR CannotRunFormat[] = L"Error whilst running '%s'.";
const WCHAR UnreadableRecordFormat[] = L"The uninstall record '%s' cannot be read: %s\r\n\r\n%s has not been removed.";
const WCHAR RecordPrefix[] = L"ZeltoUninstall-";
const WCHAR RecordExtension[] = L".dat";
// Besides the backslash: characters no record name of ours holds, and
// which would name a stream, a device or a pattern instead of a file.
const WCHAR RefusedNameCharacters[] = L"/:*?\"<>|";

// A path the uninstaller must not touch: a link on its way may lead from a
// folder the user can write to any file. Logged, since nothing is shown.
bool LinkOnTheWay(const XString& path)
{
    if (!PathHasLink(path))
        return false;
    LogEvent(LeftForLinkFormat, path.Text());
    return true;
}

// Windows' own folders, where the walk up from a removed file stops. The
// desktop is compared the way the shell compares names.
struct ProtectedFolder {
    const WCHAR* macro;
    bool localeAware;
};

const ProtectedFolder ProtectedFolders[] = {
    {L"<System>", false},
    {L"<Windows>", false},
    {L"<Program Files>", false},
    {L"<Startup>", false},
    {L"<Start Programs>", false},
    {L"<DeskTop>", true},
    {L"<QuickLaunch>", false},
    {L"<MyDocuments>", false},
};

constexpr int ProtectedFolderCount = sizeof ProtectedFolders / sizeof ProtectedFolders[0];

// The protected folders expanded once: asking the shell for them for
// every removed file would cost more than the removal.
class ProtectedFolderPaths {
public:
    ProtectedFolderPaths()
    {
        for (int i = 0; i < ProtectedFolderCount; ++i) {
            paths_[i] = ProtectedFolders[i].macro;
            ExpandMacros(paths_[i]);
            if (paths_[i].CharAt(LastChar) == L'\\')
                paths_[i].DropLast(1);
        }
    }

    bool Contains(const XString& folder) const
    {
        for (int i = 0; i < ProtectedFolderCount; ++i) {
            bool same = ProtectedFolders[i].localeAware ? lstrcmpiW(folder, paths_[i]) == 0
                                                        : folder.Compare(paths_[i], true) == 0;
            if (same)
                return true;
        }
        return false;
    }

private:
    XString paths_[ProtectedFolderCount];
};

void RemoveFoldersLeftEmpty(const XString& start, const ProtectedFolderPaths& protectedFolders)
{
    XString folder = start;
    if (folder.CharAt(LastChar) == L'\\')
        folder.DropLast(1);
    while (folder.Length() > 3) {
        if (protectedFolders.Contains(folder))
            return;
        RemoveEmptyFolder(folder);
        int slash = folder.ReverseFindChar(L'\\');
        if (slash == 0)
            return;
        folder = folder.Left(slash - 1);
    }
}

bool HasExtension(const XString& path, const WCHAR* extension)
{
    return path.GetExtension().Compare(extension, true) == 0;
}

// A destination as the file was placed: without the variant markers.
void RemoveDecorations(XString& destination)
{
    destination.Replace(XString(Win64Decoration), L"", false);
    destination.Replace(XString(UnicodeDecoration), L"", false);
}

XString ReadValue(XFile& record)
{
    XString value;
    record.ReadLine(value, false);
    return value;
}

XString ReadExpanded(XFile& record)
{
    XString value = ReadValue(record);
    ExpandMacros(value);
    return value;
}

// One run of the uninstall over the record.
class UninstallRun {
public:
    explicit UninstallRun(HWND owner)
        : owner_(owner)
    {
    }
    RunOutcome Run();

private:
    void RunUninstallPrograms();
    void RunUninstallProgram(const XString& program, const XString& arguments);
    void ListRemovals();
    void DeleteRegistryValue();
    void KeepSharedFiles();
    void DropLinkedRemovals();
    void KeepFilesListedIn(const XString& otherRecordPath);
    void RemoveListed();
    void RemoveInUse(const XString& path);
    void RemoveWithItsFolders(
        const XString& path, bool existed, DWORD setAside, const ProtectedFolderPaths& protectedFolders);
    void DeleteUsersRegistryValue(const XString& keyPath, const XString& valueName);
    void JournalUsersValue(HKEY key, const XString& keyPath, const XString& valueName);
    void ShowProgress(int position);

    HWND owner_;
    XString recordPath_;
    XFile record_;
    XStringList removals_;
    XStringList foundBefore_;
    int copyCount_ = 0;
};

RunOutcome UninstallRun::Run()
{
    InstallSettings& settings = Settings();
    settings.restartNeeded = false;
    settings.filesLeftInUse = 0;
    settings.fileLeftInUse.Assign(L"");
    recordPath_ = settings.uninstallRecordPath;
    ExpandMacros(recordPath_);
    record_.SetName(recordPath_);
    record_.Open(GENERIC_READ, OPEN_EXISTING, false);
    if (!record_.IsOpen()) {
        // Without its record nothing can be removed; the Uninstall entry
        // stays, so that the application is not left on disk with no way
        // to remove it.
        XString text = XString::Formatted(UnreadableRecordFormat, recordPath_.Text(),
            SystemErrorText(GetLastError()).Text(), settings.projectName.Text());
        if (settings.silent)
            LogEvent(L"Stopped: %s", text.Text());
        else
            ShowMessage(owner_, text, MessageCaption(), MB_OK | MB_ICONERROR);
        return RunOutcome::Failure(text);
    }
    RunUninstallPrograms();
    record_.Seek(0, false);
    ListRemovals();
    KeepSharedFiles();
    DropLinkedRemovals();
    for (int i = 0; i < removals_.Count(); ++i)
        UnregisterServerFile(*removals_.Get(i));
    RemoveListed();
    record_.Close();
    if (MoveAsideBeforeReplacing(recordPath_) == ERROR_SUCCESS)
        DeleteFileW(recordPath_);
    if (IsUsableProjectName(settings.projectName))
        DeleteMachineKeyTree(ScopeRoot(), UninstallKeyParent, settings.projectName);
    LogEvent(L"Removed the uninstall record %s and the Uninstall entry of %s", recordPath_.Text(),
        settings.projectName.Text());
    return RunOutcome::Complete();
}

// Every uninstall program runs, in record order, before anything is
// removed: they may need the application's files.
void UninstallRun::RunUninstallPrograms()
{
    XString line;
    while (record_.ReadLine(line, false)) {
        if (IsHeader(line, SectionCopyFile)) {
            ++copyCount_;
        } else if (IsHeader(line, SectionUninstallAction)) {
            XString program = ReadExpanded(record_);
            XString arguments = ReadExpanded(record_);
            RunUninstallProgram(program, arguments);
        }
    }
}

// Programs and anything given arguments are started and waited for; a
// Windows Installer package is run by msiexec, and no other document is
// opened: the uninstaller has administrator rights, and the program that
// opens a document is the user's choice (their file associations). The
// program is always quoted: unquoted, a path with spaces would let
// Windows start "C:\Program.exe" in its place.
void UninstallRun::RunUninstallProgram(const XString& program, const XString& arguments)
{
    if (LinkOnTheWay(program))
        return;
    LogEvent(L"Running uninstall program %s", ProgramCommandLine(program, arguments).Text());
    JournalNotUndoable(XString::Formatted(L"the uninstall program %s ran; what it changed stays", program.Text()),
        XString::Formatted(L"what %s did", program.GetFileName().Text()));
    if (HasExtension(program, L".exe") || !arguments.IsEmpty()) {
        if (!LaunchProcess(ProgramCommandLine(program, arguments), true)) {
            XString message = XString::Formatted(CannotRunFormat, program.Text());
            ShowMessage(owner_, message, MessageCaption(), MB_OK | MB_ICONERROR);
        }
        return;
    }
    OpenDocument(program, ActionsProcess(false), false, nullptr);
}

void UninstallRun::ListRemovals()
{
    XString line;
    while (record_.ReadLine(line, false)) {
        if (IsHeader(line, SectionCopyFile)) {
            ReadValue(record_);
            XString destination = ReadExpanded(record_);
            RemoveDecorations(destination);
            if (!removals_.Contains(destination, true))
                removals_.AddString(destination);
        } else if (IsHeader(line, SectionCreateIcon)) {
            ReadValue(record_);
            removals_.AddString(ReadExpanded(record_));
            ReadValue(record_);
        } else if (IsHeader(line, SectionRegistry)) {
            DeleteRegistryValue();
        } else if (line.Compare(XString(FoundBeforeHeader), false) == 0) {
            foundBefore_.AddString(ReadValue(record_));
        }
    }
    // A file the install replaced that was there before it, and not placed
    // by an earlier install of the project, is not the application's.
    for (int i = removals_.Count() - 1; i >= 0; --i) {
        if (foundBefore_.Contains(*removals_.Get(i), true)) {
            LogEvent(L"Left %s: it was there before the install", removals_.Get(i)->Text());
            removals_.RemoveString(i);
        }
    }
}

// The value goes; its key stays, even when left empty, since other
// software may keep values there too.
void UninstallRun::DeleteRegistryValue()
{
    XString rootName = ReadValue(record_);
    XString keyPath = ReadExpanded(record_);
    ReadValue(record_);
    XString valueName = ReadValue(record_);
    ReadValue(record_);
    HKEY root = RegRootNamed(rootName);
    if (root == HKEY_CURRENT_USER) {
        DeleteUsersRegistryValue(keyPath, valueName);
        return;
    }
    XString machineKeyPath = keyPath;
    UseMachineClasses(root, machineKeyPath);
    // Written under the user's hive by an install for the user alone.
    if (Settings().perUser && root == HKEY_LOCAL_MACHINE)
        root = HKEY_CURRENT_USER;
    if (DeleteMachineValue(root, machineKeyPath, valueName))
        LogEvent(L"Removed registry value %s\\%s \"%s\"", rootName.Text(), keyPath.Text(), valueName.Text());
}

// A value of the user's own hive is removed with the rights of the user
// who started the uninstall, in that user's hive, and never through a
// registry link: any process of the user can make one there, pointing
// into HKEY_LOCAL_MACHINE, for this process to delete a value of the
// machine's.
void UninstallRun::DeleteUsersRegistryValue(const XString& keyPath, const XString& valueName)
{
    ActingForTheUser user;
    HKEY hive = nullptr;
    if (!user.Acting() || RegOpenCurrentUser(KEY_READ | KEY_SET_VALUE, &hive) != ERROR_SUCCESS) {
        LogEvent(L"Left registry value HKCU\\%s \"%s\": the user's rights could not be taken", keyPath.Text(),
            valueName.Text());
        return;
    }
    RegKey userHive(hive);
    KeyOpening opening = KeyOpening::Missing;
    RegKey key(RegOpenKeyFollowingNoLink(userHive.Handle(), keyPath, KEY_SET_VALUE | KEY_QUERY_VALUE, opening));
    if (opening == KeyOpening::LinkOnTheWay) {
        LogEvent(L"Left registry value HKCU\\%s \"%s\" alone: a link on its way", keyPath.Text(), valueName.Text());
        return;
    }
    if (!key.IsOpen())
        return;
    if (JournalOpen())
        JournalUsersValue(key.Handle(), keyPath, valueName);
    if (RegDeleteValueW(key.Handle(), valueName) == ERROR_SUCCESS)
        LogEvent(L"Removed registry value HKCU\\%s \"%s\"", keyPath.Text(), valueName.Text());
}

// Within an install, what the value held goes to the journal first.
void UninstallRun::JournalUsersValue(HKEY key, const XString& keyPath, const XString& valueName)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return;
    XBuffer data;
    if (!data.Resize(size ? size : 1, true)
        || RegQueryValueExW(key, valueName, nullptr, &type, data.Data(), &size) != ERROR_SUCCESS)
        return;
    JournalUsersValueRemoved(keyPath, valueName, type, data.Data(), size);
}

// A file that another installed application's record also lists is left
// for that application's uninstall.
void UninstallRun::KeepSharedFiles()
{
    FileFinder finder(recordPath_.GetFolder(), UninstallRecordMask);
    while (finder.Next()) {
        if (finder.Path().Compare(recordPath_, true) != 0)
            KeepFilesListedIn(finder.Path());
    }
}

void UninstallRun::KeepFilesListedIn(const XString& otherRecordPath)
{
    XString otherFolder = ReadInstalledFolder(ProjectNameFromRecordPath(otherRecordPath));
    XFile other(otherRecordPath);
    other.Open(GENERIC_READ, OPEN_EXISTING, false);
    if (!other.IsOpen())
        return;
    InstallSettings& settings = Settings();
    XString line;
    while (other.ReadLine(line, false)) {
        if (!IsHeader(line, SectionCopyFile))
            continue;
        ReadValue(other);
        XString destination = ReadValue(other);
        XString ownFolder = settings.installFolder;
        settings.installFolder = otherFolder;
        ExpandMacros(destination);
        settings.installFolder = ownFolder;
        RemoveDecorations(destination);
        for (int i = removals_.Count() - 1; i >= 0; --i) {
            if (removals_.Get(i)->Compare(destination, true) == 0) {
                removals_.RemoveString(i);
                break;
            }
        }
    }
}

// Nothing is unregistered, deleted or queued for deletion through a link:
// the folders a user can write (the desktop, a chosen install folder) may
// hold one planted to make this process hit another file.
void UninstallRun::DropLinkedRemovals()
{
    for (int i = removals_.Count() - 1; i >= 0; --i) {
        if (LinkOnTheWay(*removals_.Get(i)))
            removals_.RemoveString(i);
    }
}

// A file in use is deleted at the next restart instead, where only
// administrators write. Windows deletes it then by its path, with its own
// rights: in a folder users can write (the desktop, an install folder
// chosen outside the program folders), a process of the user could make
// that path another file by then, through a link it plants after the
// check. There the file stays, and the last page says so.
void UninstallRun::RemoveInUse(const XString& path)
{
    InstallSettings& settings = Settings();
    if (!LiesWhereOnlyAdministratorsWrite(path)) {
        if (settings.filesLeftInUse++ == 0)
            settings.fileLeftInUse = path;
        LogEvent(L"Left %s in place: in use, and it lies where users can write, so it is not removed at the next "
                 L"restart",
            path.Text());
        return;
    }
    settings.restartNeeded = true;
    JournalRestartDeletion(path);
    MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    LogEvent(L"Queued %s to be removed at the next restart: in use", path.Text());
}

// What lies in the user's own folders (the desktop, the documents, the
// startup folder) is removed with that user's rights: the user's settings
// say where those folders are, and may name one of another user's.
void UninstallRun::RemoveListed()
{
    ProtectedFolderPaths protectedFolders;
    for (int i = 0; i < removals_.Count(); ++i) {
        const XString& path = *removals_.Get(i);
        // Within an install, the file is kept aside until the install
        // commits (with this process's rights, before the user's are taken).
        const bool existed = PathExists(path);
        const DWORD setAside = MoveAsideBeforeReplacing(path);
        if (LiesInTheUsersOwnFolders(path)) {
            ActingForTheUser user;
            if (user.Acting())
                RemoveWithItsFolders(path, existed, setAside, protectedFolders);
            else
                LogEvent(L"Left %s: the user's rights could not be taken", path.Text());
        } else {
            RemoveWithItsFolders(path, existed, setAside, protectedFolders);
        }
        RemoveAppPathEntry(path);
        ShowProgress(i + 1);
    }
}

// `existed`: whether the file stood there; `setAside`: how moving it aside
// ended (success without a journal, where nothing is moved): a file that
// could not be is in use.
void UninstallRun::RemoveWithItsFolders(const XString& path, bool existed, DWORD setAside,
    const ProtectedFolderPaths& protectedFolders)
{
    if (existed) {
        if (setAside != ERROR_SUCCESS)
            RemoveInUse(path);
        else if (!PathExists(path))
            LogEvent(L"Removed %s (kept aside until the install completes)", path.Text());
        else if (RemoveFile(path))
            LogEvent(L"Removed %s", path.Text());
        else
            RemoveInUse(path);
    }
    RemoveFoldersLeftEmpty(path.GetFolder(), protectedFolders);
}

void UninstallRun::ShowProgress(int position)
{
    ProgressState& progress = Settings().progress;
    XMutexLock hold(progress.mutex);
    progress.position = position;
    progress.maximum = copyCount_;
    progress.changed = true;
}

} // namespace

RunOutcome UninstallApplication(HWND owner)
{
    CoInitialize(nullptr);
    FolderLookupsHeld folders;
    RunOutcome outcome = UninstallRun(owner).Run();
    CoUninitialize();
    return outcome;
}

bool UninstallEarlierVersion(const XString& recordPath, HWND owner, RunOutcome& outcome, UninstallRunner run)
{
    if (!IsRegisteredRecordPath(recordPath))
        return false;
    InstallSettings& settings = Settings();
    const XString ownRecord = settings.uninstallRecordPath;
    const XString ownProject = settings.projectName;
    const XString ownFolder = settings.installFolder;
    const XString ownCaption = settings.messageCaption;
    settings.messageCaption = UninstallerCaption;
    settings.uninstallRecordPath = recordPath;
    settings.projectName = ProjectNameFromRecordPath(recordPath);
    settings.installFolder = ReadInstalledFolder(settings.projectName);
    LogEvent(L"Uninstalling the existing version from %s, as a part of this install", recordPath.Text());
    outcome = run(owner);
    settings.messageCaption = ownCaption;
    settings.uninstallRecordPath = ownRecord;
    settings.projectName = ownProject;
    settings.installFolder = ownFolder;
    return true;
}

void RunUninstall(XEvent* /*stopEvent*/, void* job)
{
    auto* uninstallJob = static_cast<UninstallJob*>(job);
    RunOutcome outcome = UninstallApplication(uninstallJob ? uninstallJob->owner : nullptr);
    if (uninstallJob)
        uninstallJob->outcome = outcome;
}

namespace {

bool LiesIn(const XString& path, const XString& folder)
{
    return path.Length() > folder.Length() && path.Left(folder.Length()).Compare(folder, true) == 0;
}

} // namespace

bool IsRegisteredRecordPath(const XString& recordPath)
{
    XString folder = UninstallerFolderOfMode(false);
    if (!LiesIn(recordPath, folder))
        folder = UninstallerFolderOfMode(true);
    if (!LiesIn(recordPath, folder))
        return false;
    const XString name = recordPath.MidFrom(folder.Length() + 1);
    if (name.FindChar(L'\\', 1) != 0)
        return false;
    for (const WCHAR* refused = RefusedNameCharacters; *refused; ++refused) {
        if (name.FindChar(*refused, 1) != 0)
            return false;
    }
    const int prefixLength = static_cast<int>(wcslen(RecordPrefix));
    const int extensionLength = static_cast<int>(wcslen(RecordExtension));
    if (name.Length() <= prefixLength + extensionLength || name.Left(prefixLength).Compare(RecordPrefix, true) != 0
        || name.Right(extensionLength).Compare(RecordExtension, true) != 0)
        return false;
    return !PathHasLink(recordPath);
}

bool IsUsersRecordPath(const XString& recordPath)
{
    InstallSettings& settings = Settings();
    const bool ownScope = settings.perUser;
    settings.perUser = true;
    const bool users = IsRegisteredRecordPath(recordPath);
    settings.perUser = ownScope;
    return users;
}

XString ProjectNameFromRecordPath(const XString& recordPath)
{
    XString title = recordPath.GetFileTitle();
    int dash = title.FindChar(L'-', 1);
    return dash > 0 ? title.MidFrom(dash + 1) : title;
}

XString ReadInstalledFolder(const XString& projectName)
{
    XString folder;
    if (IsUsableProjectName(projectName))
        folder = RegReadString(ScopeRoot(), UninstallKeyPath(projectName), L"InstallTo");
    if (folder.IsEmpty())
        folder = InvalidInstallFolder;
    folder.EnsureTrailingBackslash();
    return folder;
}

void UnregisterServerFile(const XString& path)
{
    if (!HasExtension(path, L".dll") && !HasExtension(path, L".ocx"))
        return;
    if (PathExists(path))
        JournalServerUnregistered(path);
    if (CallServerRegistration(path, true))
        LogEvent(L"Unregistered DLL %s", path.Text());
}

void RemoveAppPathEntry(const XString& path)
{
    if (HasExtension(path, L".exe") && !AppPathOfAnother(path))
        DeleteMachineKeyTree(ScopeRoot(), AppPathsKey, path.GetFileName());
}

void RemoveEmptyFolders(const XString& folder)
{
    RemoveFoldersLeftEmpty(folder, ProtectedFolderPaths());
}
