#include "changes/journal.h"

#include "changes/usercopy.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "core/sysquery.h"
#include "core/tempnames.h"
#include "core/xfile.h"
#include "payload/installsource.h"
#include "process/handback.h"
#include "process/privatetemp.h"
#include "settings/installsettings.h"
#include "script/pathmacros.h"

#include <aclapi.h>
#include <cwchar>
#include <cwctype>
#include <sddl.h>

namespace {

const WCHAR BackupFolderName[] = L"Backup\\";
// Where an elevated copy registers each journal it opens, under a key only
// administrators may write: what vouches for a journal's folder. (The
// RunOnce entry, which Windows deletes as it runs it, whoever logs on
// first, cannot.) An install for the user alone registers its own in the
// user's hive, for the user's rights alone.
const WCHAR ZeltoKey[] = L"Software\\ZeltoInstall";
const WCHAR JournalsKey[] = L"Software\\ZeltoInstall\\Journals";
const WCHAR PendingRenamesKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const WCHAR PendingRenamesValue[] = L"PendingFileRenameOperations";
const WCHAR NativePrefix[] = L"\\??\\";
// A backup that waits for the restart to be put back lies beside its file
// under this suffix: the private folder goes with the run.
const WCHAR RestoreSuffix[] = L"-ZTORESTORE";
constexpr WCHAR FieldSeparator = L'\t';
constexpr DWORD AbsentValue = 0xFFFFFFFF;

// The kinds of journal lines; the fields follow, separated by tabs.
const WCHAR FileAdded[] = L"file";         // path
const WCHAR FileReplaced[] = L"replaced";  // path, backup
const WCHAR UsersFileReplaced[] = L"replaced-as-user"; // path, backup
const WCHAR FolderAdded[] = L"folder";     // path
const WCHAR KeyAdded[] = L"key";           // root, key (hex)
const WCHAR ValueWritten[] = L"value";     // root, key (hex), name (hex), earlier type, earlier data (hex)
const WCHAR RestartQueued[] = L"restart";  // destination, waiting
const WCHAR ServerRegistered[] = L"server"; // path
const WCHAR ServerUnregistered[] = L"server-removed"; // path
const WCHAR FolderRemoved[] = L"folder-removed"; // path
const WCHAR KeyRemoved[] = L"key-removed"; // root, key (hex)
const WCHAR UsersValueRemoved[] = L"user-value"; // key (hex), name (hex), type, data (hex)
const WCHAR NotUndoable[] = L"not-undoable"; // what
const WCHAR HandedBack[] = L"handed-back"; // key, name

struct Journal {
    XString folder;
    XFile file;
    XStringList entries;
    XStringList upcoming;
    int upcomingNext = 0;
    int backups = 0;
    int changes = 0;
    int failAt = 0;
    bool faulted = false;
    XString runOnceName;
    // The registration's keys this journal made, removed with it.
    bool madeZeltoKey = false;
    bool madeJournalsKey = false;
};

Journal* journal = nullptr;
ServerRegistration serverRegistration = nullptr;

// --- The journal file --------------------------------------------------

XString Joined(const WCHAR* kind, const XString& a, const XString& b = XString(), const XString& c = XString(),
    const XString& d = XString(), const XString& e = XString())
{
    XString line(kind);
    const XString* fields[] = {&a, &b, &c, &d, &e};
    int count = 5;
    while (count > 1 && fields[count - 1]->IsEmpty())
        --count;
    for (int i = 0; i < count; ++i) {
        line.Append(L"\t");
        line.Append(*fields[i]);
    }
    return line;
}

void SplitFields(const XString& line, XStringList& fields)
{
    fields.DeleteAll();
    int start = 1;
    for (;;) {
        const int tab = line.FindChar(FieldSeparator, start);
        if (tab == 0) {
            fields.AddString(line.MidFrom(start));
            return;
        }
        fields.AddString(tab > start ? line.Mid(start, tab - 1) : XString());
        start = tab + 1;
    }
}

XString Field(const XStringList& fields, int index)
{
    return index < fields.Count() ? *fields.Get(index) : XString();
}

XString HexOfText(const XString& text)
{
    return HexOfBytes(reinterpret_cast<const uint8_t*>(text.Text()), static_cast<uint32_t>(text.Length()) * 2);
}

XString TextOfHex(const XString& hex)
{
    XBuffer bytes;
    if (!BytesOfHex(hex, bytes) || bytes.Size() == 0)
        return XString();
    XString text;
    // The count takes the terminating zero in.
    text.Assign(reinterpret_cast<const WCHAR*>(bytes.Data()), static_cast<int>(bytes.Size() / 2) + 1);
    return text;
}

bool WriteText(XFile& file, const XString& text)
{
    return file.Write(text.Text(), static_cast<uint32_t>(text.Length()) * sizeof(WCHAR))
        && file.Write(L"\r\n", 2 * sizeof(WCHAR));
}

// Appends an entry; `flush` puts it on the disk before the change it
// undoes is made.
void Note(const XString& entry, bool flush)
{
    if (!journal)
        return;
    journal->entries.AddString(entry);
    WriteText(journal->file, entry);
    if (flush)
        FlushFileBuffers(journal->file.Handle());
}

// Counts a change about to be made; false when the test's fault falls on
// it.
bool CountChange()
{
    if (!journal)
        return true;
    ++journal->changes;
    if (journal->failAt != 0 && journal->changes == journal->failAt) {
        journal->faulted = true;
        LogEvent(L"Failed change %d on purpose (test fault)", journal->changes);
        return false;
    }
    return true;
}

// --- Registry ----------------------------------------------------------

const WCHAR* RootName(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return L"HKLM";
    if (root == HKEY_CURRENT_USER)
        return L"HKCU";
    if (root == HKEY_CLASSES_ROOT)
        return L"HKCR";
    if (root == HKEY_USERS)
        return L"HKU";
    if (root == HKEY_CURRENT_CONFIG)
        return L"HKCC";
    return L"";
}

bool KeyExists(HKEY root, const XString& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// The keys of `key` that do not exist yet, outermost first, journaled.
void NoteKeysToBeMade(HKEY root, const XString& key)
{
    XStringList missing;
    XString walk = key;
    walk.StripTrailingBackslashes();
    while (!walk.IsEmpty() && !KeyExists(root, walk)) {
        missing.InsertString(0, walk);
        const int slash = walk.ReverseFindChar(L'\\');
        walk = slash > 0 ? walk.Left(slash - 1) : XString();
    }
    for (int i = 0; i < missing.Count(); ++i)
        Note(Joined(KeyAdded, RootName(root), HexOfText(*missing.Get(i))), false);
}

// The value's type and data now; false when it has none.
bool ReadValue(HKEY root, const XString& key, const XString& name, DWORD& type, XBuffer& data)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    RegKey hold(opened);
    DWORD size = 0;
    if (RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    if (!data.Resize(size ? size : 1, true))
        return false;
    if (RegQueryValueExW(opened, name, nullptr, &type, data.Data(), &size) != ERROR_SUCCESS)
        return false;
    data.Resize(size, false);
    return true;
}

bool KeyIsEmpty(HKEY key)
{
    DWORD subkeys = 0;
    DWORD values = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
               nullptr, nullptr)
        == ERROR_SUCCESS
        && subkeys == 0 && values == 0;
}

void UndoKeyAdded(HKEY root, const XString& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return;
    const bool empty = KeyIsEmpty(opened);
    RegCloseKey(opened);
    if (empty && RegDeleteKeyW(root, key) == ERROR_SUCCESS)
        LogEvent(L"Rolled back: removed the key %s\\%s", RootName(root), key.Text());
}

void UndoValueWritten(HKEY root, const XString& key, const XString& name, DWORD type, const XString& dataHex)
{
    if (type == AbsentValue) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root, key, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
            return;
        RegDeleteValueW(opened, name);
        RegCloseKey(opened);
        LogEvent(L"Rolled back: removed the value %s\\%s \"%s\"", RootName(root), key.Text(), name.Text());
        return;
    }
    XBuffer data;
    BytesOfHex(dataHex, data);
    RegWriteValue(data.Data(), data.Size(), type, name, root, key);
    LogEvent(L"Rolled back: restored the value %s\\%s \"%s\"", RootName(root), key.Text(), name.Text());
}

// --- Files -------------------------------------------------------------

bool NothingAt(const XString& path)
{
    return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES;
}

// A path outside the places only administrators write is changed only
// where no link lies on its way, and in the user's own folders with the
// user's rights.
bool SafeToTouch(const XString& path)
{
    if (LiesWhereOnlyAdministratorsWrite(path))
        return true;
    if (PathHasLink(path)) {
        LogEvent(L"Rolled back nothing at %s: a link lies on its way", path.Text());
        return false;
    }
    return true;
}

bool DeleteAt(const XString& path)
{
    if (LiesInTheUsersOwnFolders(path)) {
        ActingForTheUser user;
        if (!user.Acting())
            return false;
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(path) != FALSE;
    }
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path) != FALSE;
}

// A file in use is deleted (or put back) at the next restart, where only
// administrators write.
bool QueueAtRestart(const XString& from, const XString& to, RollBackReport& report)
{
    if (!LiesWhereOnlyAdministratorsWrite(to.IsEmpty() ? from : to))
        return false;
    if (!MoveFileExW(from, to.IsEmpty() ? nullptr : to.Text(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
        return false;
    report.restartNeeded = true;
    return true;
}

// The file at `path` is in use: the backup moves beside it, and Windows
// puts it in the file's place at its next start.
bool RestoreAtRestart(const XString& backup, const XString& path, RollBackReport& report)
{
    if (!LiesWhereOnlyAdministratorsWrite(path))
        return false;
    XString waiting = path;
    waiting += RestoreSuffix;
    if (!MoveFileExW(backup, waiting, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING))
        return false;
    if (QueueAtRestart(waiting, path, report))
        return true;
    MoveFileExW(waiting, backup, MOVEFILE_COPY_ALLOWED);
    return false;
}

void UndoFileAdded(const XString& path, RollBackReport& report)
{
    if (NothingAt(path) || !SafeToTouch(path))
        return;
    if (DeleteAt(path)) {
        LogEvent(L"Rolled back: deleted %s", path.Text());
    } else if (QueueAtRestart(path, XString(), report)) {
        LogEvent(L"Rolled back: %s is in use and is deleted at the next restart", path.Text());
    } else {
        LogEvent(L"Could not roll back %s: %s", path.Text(), SystemErrorText(GetLastError()).Text());
        report.notUndone.AddString(XString::Formatted(L"%s, in use", path.GetFileName().Text()));
    }
}

void UndoFileReplaced(const XString& path, const XString& backup, bool asUser, RollBackReport& report)
{
    if (NothingAt(backup) || !SafeToTouch(path))
        return;
    bool restored = false;
    if (asUser) {
        restored = CopyFileAsTheUser(backup, path);
        if (restored)
            DeleteFileW(backup);
    } else {
        if (!NothingAt(path))
            DeleteAt(path);
        restored = MoveFileExW(backup, path, MOVEFILE_COPY_ALLOWED) != FALSE;
    }
    if (restored) {
        LogEvent(L"Rolled back: restored %s", path.Text());
    } else if (!asUser && RestoreAtRestart(backup, path, report)) {
        LogEvent(L"Rolled back: %s is in use and is restored at the next restart", path.Text());
    } else {
        LogEvent(L"Could not restore %s: %s", path.Text(), SystemErrorText(GetLastError()).Text());
        report.notUndone.AddString(XString::Formatted(L"%s, not restored", path.GetFileName().Text()));
    }
}

void UndoFolderAdded(const XString& path)
{
    if (!SafeToTouch(path))
        return;
    if (LiesInTheUsersOwnFolders(path)) {
        ActingForTheUser user;
        if (user.Acting() && RemoveDirectoryW(path))
            LogEvent(L"Rolled back: removed the folder %s", path.Text());
        return;
    }
    if (RemoveDirectoryW(path))
        LogEvent(L"Rolled back: removed the folder %s", path.Text());
}

void UndoFolderRemoved(const XString& path)
{
    if (!NothingAt(path) || !SafeToTouch(path))
        return;
    bool made = false;
    if (LiesInTheUsersOwnFolders(path)) {
        ActingForTheUser user;
        made = user.Acting() && CreateDirectoryW(path, nullptr);
    } else {
        made = CreateDirectoryW(path, nullptr) != FALSE;
    }
    if (made)
        LogEvent(L"Rolled back: made the folder %s again", path.Text());
}

void UndoKeyRemoved(HKEY root, const XString& key)
{
    HKEY made = nullptr;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &made, nullptr) != ERROR_SUCCESS)
        return;
    RegCloseKey(made);
    LogEvent(L"Rolled back: made the key %s\\%s again", RootName(root), key.Text());
}

// Written back with the rights of the user whose process started the run,
// in that user's hive, as the value was removed.
void UndoUsersValueRemoved(const XString& key, const XString& name, DWORD type, const XString& dataHex, bool thisRun,
    RollBackReport& report)
{
    bool restored = false;
    if (thisRun) {
        ActingForTheUser user;
        HKEY hive = nullptr;
        if (user.Acting() && RegOpenCurrentUser(KEY_READ | KEY_WRITE, &hive) == ERROR_SUCCESS) {
            RegKey userHive(hive);
            XBuffer data;
            BytesOfHex(dataHex, data);
            restored = RegWriteValue(data.Data(), data.Size(), type, name, userHive.Handle(), key);
        }
    }
    if (restored) {
        LogEvent(L"Rolled back: restored the value HKCU\\%s \"%s\"", key.Text(), name.Text());
        return;
    }
    LogEvent(L"Not rolled back: the value HKCU\\%s \"%s\"%s", key.Text(), name.Text(),
        thisRun ? L"" : L" (whose hive it was is known only to the run that removed it)");
    report.notUndone.AddString(XString::Formatted(L"the value \"%s\"", name.Text()));
}

bool SameNativePath(const WCHAR* entry, const XString& path)
{
    const WCHAR* plain = entry;
    if (*plain == L'!')
        ++plain;
    if (wcsncmp(plain, NativePrefix, 4) == 0)
        plain += 4;
    return path.Compare(plain, true) == 0;
}

// Takes every pair whose source is `destination` or `waiting` out of the
// list Windows works through at its next start.
void UnqueueRestartReplacement(const XString& destination, const XString& waiting)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PendingRenamesKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key)
        != ERROR_SUCCESS)
        return;
    RegKey hold(key);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, PendingRenamesValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS
        || type != REG_MULTI_SZ)
        return;
    XBuffer data;
    if (!data.Resize(size + 4, true)
        || RegQueryValueExW(key, PendingRenamesValue, nullptr, &type, data.Data(), &size) != ERROR_SUCCESS)
        return;
    const WCHAR* text = reinterpret_cast<const WCHAR*>(data.Data());
    const DWORD units = size / sizeof(WCHAR);
    XBuffer kept;
    kept.Resize(size + 4, true);
    WCHAR* out = reinterpret_cast<WCHAR*>(kept.Data());
    DWORD at = 0;
    DWORD written = 0;
    // Pairs of strings, the second empty for a deletion; the list ends
    // where the data does.
    while (at < units && text[at] != 0) {
        const WCHAR* source = text + at;
        at += static_cast<DWORD>(wcslen(source)) + 1;
        const WCHAR* target = at < units ? text + at : L"";
        at += static_cast<DWORD>(wcslen(target)) + 1;
        if (SameNativePath(source, destination) || SameNativePath(source, waiting))
            continue;
        const WCHAR* pair[] = {source, target};
        for (const WCHAR* part : pair) {
            const DWORD length = static_cast<DWORD>(wcslen(part)) + 1;
            CopyMemory(out + written, part, length * sizeof(WCHAR));
            written += length;
        }
    }
    if (written == 0) {
        RegDeleteValueW(key, PendingRenamesValue);
        return;
    }
    out[written++] = 0;
    RegSetValueExW(key, PendingRenamesValue, 0, REG_MULTI_SZ, kept.Data(), written * sizeof(WCHAR));
}

// --- Replaying ---------------------------------------------------------

void Undo(const XString& entry, bool thisRun, RollBackReport& report)
{
    XStringList fields;
    SplitFields(entry, fields);
    const XString kind = Field(fields, 0);
    const XString first = Field(fields, 1);
    const XString second = Field(fields, 2);
    if (kind.Compare(FileAdded, false) == 0) {
        UndoFileAdded(first, report);
    } else if (kind.Compare(FileReplaced, false) == 0 || kind.Compare(UsersFileReplaced, false) == 0) {
        UndoFileReplaced(first, second, kind.Compare(UsersFileReplaced, false) == 0, report);
    } else if (kind.Compare(FolderAdded, false) == 0) {
        UndoFolderAdded(first);
    } else if (kind.Compare(KeyAdded, false) == 0) {
        UndoKeyAdded(RegRootNamed(first), TextOfHex(second));
    } else if (kind.Compare(ValueWritten, false) == 0) {
        const XString typeText = Field(fields, 4);
        const DWORD type = typeText.IsEmpty() ? AbsentValue : static_cast<DWORD>(typeText.ToInt64());
        UndoValueWritten(RegRootNamed(first), TextOfHex(second), TextOfHex(Field(fields, 3)), type, Field(fields, 5));
    } else if (kind.Compare(RestartQueued, false) == 0) {
        UnqueueRestartReplacement(first, second);
        if (second.IsEmpty()) {
            LogEvent(L"Rolled back: %s is no longer deleted at the next restart", first.Text());
        } else {
            DeleteFileW(second);
            LogEvent(L"Rolled back: %s is no longer replaced at the next restart", first.Text());
        }
    } else if (kind.Compare(ServerRegistered, false) == 0) {
        if (serverRegistration && !NothingAt(first) && serverRegistration(first, true))
            LogEvent(L"Rolled back: unregistered %s", first.Text());
    } else if (kind.Compare(ServerUnregistered, false) == 0) {
        if (serverRegistration && !NothingAt(first) && serverRegistration(first, false))
            LogEvent(L"Rolled back: registered %s again", first.Text());
    } else if (kind.Compare(FolderRemoved, false) == 0) {
        UndoFolderRemoved(first);
    } else if (kind.Compare(KeyRemoved, false) == 0) {
        UndoKeyRemoved(RegRootNamed(first), TextOfHex(second));
    } else if (kind.Compare(UsersValueRemoved, false) == 0) {
        const XString typeText = Field(fields, 3);
        UndoUsersValueRemoved(TextOfHex(first), TextOfHex(second), static_cast<DWORD>(typeText.ToInt64()),
            Field(fields, 4), thisRun, report);
    } else if (kind.Compare(NotUndoable, false) == 0) {
        LogEvent(L"Not rolled back: %s", first.Text());
        report.notUndone.AddString(second.IsEmpty() ? first : second);
    } else if (kind.Compare(HandedBack, false) == 0) {
        // The user's process wrote it, and puts it back.
        XStringList block;
        block.AddString(HandBackUndoValue);
        block.AddString(TextOfHex(second));
        block.AddString(TextOfHex(first));
        block.AddString(L"");
        if (WriteHandBackFile(block)) {
            LogEvent(L"Rolled back: the user's process put back HKCU\\%s \"%s\"", TextOfHex(first).Text(),
                TextOfHex(second).Text());
        } else {
            report.notUndone.AddString(XString::Formatted(L"the value \"%s\"", TextOfHex(second).Text()));
        }
    }
}

// `thisRun`: the run that made the changes undoes them, and knows whose
// hive the user's values were in.
void Replay(const XStringList& entries, bool thisRun, RollBackReport& report, RollBackProgress progress = nullptr)
{
    const int total = entries.Count();
    for (int i = total - 1; i >= 0; --i) {
        Undo(*entries.Get(i), thisRun, report);
        if (progress)
            progress(total - i, total);
    }
}

XString FolderName(const XString& folder)
{
    XString name = folder;
    name.StripTrailingBackslashes();
    return name.GetFileName();
}

// An install for the user alone registers its journal in the user's hive,
// where the user's processes write too: only a run with the user's rights
// replays it.
HKEY JournalRoot()
{
    return Settings().perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

XString RunOnceNameOf(const XString& folder)
{
    return XString::Formatted(L"Zelto Rollback %s", FolderName(folder).Text());
}

void RemoveRunOnceEntry(const XString& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(JournalRoot(), RunOnceKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

void RemoveKeyIfEmpty(HKEY root, const WCHAR* key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return;
    const bool empty = KeyIsEmpty(opened);
    RegCloseKey(opened);
    if (empty)
        RegDeleteKeyW(root, key);
}

// Takes a journal's registration away; its keys too, where `madeZeltoKey`
// and `madeJournalsKey` say it made them (a dead run's: the Journals key
// whenever empty).
void Unregister(const XString& folder, bool madeZeltoKey, bool madeJournalsKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(JournalRoot(), JournalsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, FolderName(folder));
        RegCloseKey(key);
    }
    if (madeJournalsKey)
        RemoveKeyIfEmpty(JournalRoot(), JournalsKey);
    if (madeZeltoKey)
        RemoveKeyIfEmpty(JournalRoot(), ZeltoKey);
}

// Windows' next start rolls the journal back if this run never ends: the
// runtime's own copy beside the journal, started by a RunOnce entry. The
// journal is registered first, where only administrators write.
void RegisterRunOnce(Journal& open)
{
    open.madeZeltoKey = !KeyExists(JournalRoot(), ZeltoKey);
    open.madeJournalsKey = !KeyExists(JournalRoot(), JournalsKey);
    XString bare = open.folder;
    bare.StripTrailingBackslashes();
    RegWriteString(bare, FolderName(open.folder), JournalRoot(), JournalsKey);
    XString program = open.folder;
    program += RollBackProgramName;
    // Without it the entry fails at Windows' start, harmlessly, and the
    // next start of setup rolls back.
    if (!WriteRuntimeImage(program))
        LogEvent(L"Could not copy the runtime to %s: a crash is rolled back at the next start of setup only",
            program.Text());
    open.runOnceName = RunOnceNameOf(open.folder);
    // Without its last backslash, which would take the closing quote
    // into the argument.
    XString folder = open.folder;
    folder.StripTrailingBackslashes();
    const XString command = XString::Formatted(L"\"%s\" %s=\"%s\"", program.Text(), RollBackSwitch, folder.Text());
    RegWriteString(command, open.runOnceName, JournalRoot(), RunOnceKey);
}

void Close()
{
    if (!journal)
        return;
    XString backups = journal->folder;
    backups += BackupFolderName;
    RemoveFolderTree(backups);
    RemoveRunOnceEntry(journal->runOnceName);
    if (!journal->runOnceName.IsEmpty())
        Unregister(journal->folder, journal->madeZeltoKey, journal->madeJournalsKey);
    XString path = journal->file.Name();
    journal->file.Close();
    DeleteFileW(path);
    XString program = journal->folder;
    program += RollBackProgramName;
    DeleteFileW(program);
    delete journal;
    journal = nullptr;
}

} // namespace

bool OpenJournal(const XString& folder)
{
    if (journal)
        return true;
    auto* opened = new Journal;
    opened->folder = folder;
    opened->folder.EnsureTrailingBackslash();
    XString path = opened->folder;
    path += JournalFileName;
    opened->file.SetName(path);
    // Only this process writes it, and only through this handle. The
    // private folder is new; elsewhere (an install run in-process by a
    // test) one a run before left is never replayed, and goes.
    if (!IsPrivateFolderPath(opened->folder))
        DeleteFileW(path);
    opened->file.Open(GENERIC_WRITE, CREATE_NEW, false, FILE_SHARE_READ);
    if (!opened->file.IsOpen()) {
        LogEvent(L"Could not open the install's journal %s: %s", path.Text(), SystemErrorText(GetLastError()).Text());
        delete opened;
        return false;
    }
    const WCHAR byteOrderMark = 0xFEFF;
    opened->file.Write(&byteOrderMark, sizeof byteOrderMark);
    WriteText(opened->file, JournalSignature);
    journal = opened;
    if (IsPrivateFolderPath(journal->folder))
        RegisterRunOnce(*journal);
    FlushFileBuffers(journal->file.Handle());
    return true;
}

bool JournalOpen()
{
    return journal != nullptr;
}

void CommitJournal()
{
    if (!journal)
        return;
    Close();
}

void RollBackJournal(RollBackReport& report, RollBackProgress progress)
{
    if (!journal)
        return;
    LogEvent(L"Rolling back the install: %d journaled steps", journal->entries.Count());
    Replay(journal->entries, true, report, progress);
    Close();
}

void JournalUpcomingPlacements(const XStringList& paths)
{
    if (!journal)
        return;
    XString lastFolder;
    for (int i = 0; i < paths.Count(); ++i) {
        const XString& path = *paths.Get(i);
        const XString folder = path.GetFolder();
        if (folder.Compare(lastFolder, true) != 0) {
            lastFolder = folder;
            JournalFoldersToBeMade(folder);
        }
        if (NothingAt(path)) {
            Note(Joined(FileAdded, path), false);
            journal->upcoming.AddString(path);
        }
    }
    FlushFileBuffers(journal->file.Handle());
}

void JournalFilePlaced(const XString& path)
{
    if (!journal)
        return;
    // The block noted them in placing order, each where nothing stood; the
    // next one needs no second look at the disk (a look for a name that is
    // not there reads the whole folder under Wine).
    if (journal->upcomingNext < journal->upcoming.Count()
        && journal->upcoming.Get(journal->upcomingNext)->Compare(path, true) == 0) {
        ++journal->upcomingNext;
        return;
    }
    if (NothingAt(path) && !journal->upcoming.Contains(path, true))
        Note(Joined(FileAdded, path), true);
}

DWORD MoveAsideBeforeReplacing(const XString& path)
{
    if (!journal || NothingAt(path))
        return ERROR_SUCCESS;
    XString backups = journal->folder;
    backups += BackupFolderName;
    CreateDirectoryW(backups, nullptr);
    const XString backup = XString::Formatted(L"%s%d.bak", backups.Text(), ++journal->backups);
    if (LiesInTheUsersOwnFolders(path)) {
        // Read as the user, as the user's own file; put back the same way.
        Note(Joined(UsersFileReplaced, path, backup), true);
        if (CopyFileFromTheUser(path, backup))
            return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        journal->entries.RemoveString(journal->entries.Count() - 1);
        return error;
    }
    Note(Joined(FileReplaced, path, backup), true);
    // A rename on the same volume: no copy is made, and the attributes
    // and times go with the file.
    if (MoveFileExW(path, backup, MOVEFILE_COPY_ALLOWED))
        return ERROR_SUCCESS;
    // The line stays in the file: its backup does not exist, so a replay
    // passes over it.
    const DWORD error = GetLastError();
    journal->entries.RemoveString(journal->entries.Count() - 1);
    return error;
}

void JournalFoldersToBeMade(const XString& folder)
{
    if (!journal)
        return;
    XStringList missing;
    XString walk = folder;
    walk.StripTrailingBackslashes();
    // A path without a folder part (a macro left unexpanded) has no
    // parent to walk to.
    while (walk.Length() > 3 && walk.FindChar(L'\\', 1) > 0 && NothingAt(walk)) {
        missing.InsertString(0, walk);
        walk = walk.GetFolder();
        walk.StripTrailingBackslashes();
    }
    // The block flushes them with its files.
    for (int i = 0; i < missing.Count(); ++i)
        Note(Joined(FolderAdded, *missing.Get(i)), false);
    if (missing.Count() > 0 && journal->upcoming.Count() == 0)
        FlushFileBuffers(journal->file.Handle());
}

DWORD JournalFileChange(const XString& path)
{
    if (NothingAt(path)) {
        JournalFilePlaced(path);
        return ERROR_SUCCESS;
    }
    return MoveAsideBeforeReplacing(path);
}

bool WriteMachineValue(HKEY root, const XString& key, const XString& name, DWORD type, const void* data, DWORD size)
{
    if (journal) {
        NoteKeysToBeMade(root, key);
        DWORD earlierType = 0;
        XBuffer earlier;
        const bool had = ReadValue(root, key, name, earlierType, earlier);
        Note(Joined(ValueWritten, RootName(root), HexOfText(key), HexOfText(name),
                 had ? XString::FromInt64(earlierType) : XString(L""),
                 had ? HexOfBytes(earlier.Data(), earlier.Size()) : XString()),
            true);
    }
    return RegWriteValue(data, size, type, name, root, key);
}

bool WriteMachineString(HKEY root, const XString& key, const XString& name, const XString& text)
{
    return WriteMachineValue(root, key, name, REG_SZ, text.Text(), static_cast<DWORD>(text.Length() + 1) * 2);
}

void JournalRestartReplacement(const XString& destination, const XString& waiting)
{
    Note(Joined(RestartQueued, destination, waiting), true);
}

void JournalServerRegistered(const XString& path)
{
    Note(Joined(ServerRegistered, path), true);
}

void JournalServerUnregistered(const XString& path)
{
    Note(Joined(ServerUnregistered, path), true);
}

void JournalNotUndoable(const XString& what, const XString& shown)
{
    Note(Joined(NotUndoable, what, shown), false);
}

void JournalHandedBack(const XString& key, const XString& name)
{
    Note(Joined(HandedBack, HexOfText(key), HexOfText(name)), false);
}

bool BeginChange()
{
    return CountChange();
}

int JournaledChanges()
{
    return journal ? journal->changes : 0;
}

bool JournalHoldsChanges()
{
    return journal && journal->entries.Count() > 0;
}

void FailAtChange(int number)
{
    if (journal)
        journal->failAt = number;
}

bool JournalFaulted()
{
    return journal && journal->faulted;
}

void SetServerRegistration(ServerRegistration registration)
{
    serverRegistration = registration;
}

bool RemoveEmptyFolder(const XString& folder)
{
    XString bare = folder;
    bare.StripTrailingBackslashes();
    if (!journal)
        return RemoveDirectoryW(bare) != FALSE;
    Note(Joined(FolderRemoved, bare), true);
    if (RemoveDirectoryW(bare))
        return true;
    // Not empty, or not there: the line stays in the file, and a replay
    // finds the folder standing.
    journal->entries.RemoveString(journal->entries.Count() - 1);
    return false;
}

bool DeleteMachineValue(HKEY root, const XString& key, const XString& name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return false;
    RegKey hold(opened);
    DWORD type = 0;
    XBuffer earlier;
    if (!ReadValue(root, key, name, type, earlier))
        return false;
    Note(Joined(ValueWritten, RootName(root), HexOfText(key), HexOfText(name), XString::FromInt64(type),
             HexOfBytes(earlier.Data(), earlier.Size())),
        true);
    return RegDeleteValueW(opened, name) == ERROR_SUCCESS;
}

namespace {

// Each key of the tree at `key`, outermost first, with its values.
void NoteKeyTree(HKEY root, const XString& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return;
    RegKey hold(opened);
    Note(Joined(KeyRemoved, RootName(root), HexOfText(key)), false);
    XStringList names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD length = 16384;
        if (RegEnumValueW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.AddString(name);
    }
    for (int i = 0; i < names.Count(); ++i) {
        DWORD type = 0;
        XBuffer data;
        if (ReadValue(root, key, *names.Get(i), type, data))
            Note(Joined(ValueWritten, RootName(root), HexOfText(key), HexOfText(*names.Get(i)),
                     XString::FromInt64(type), HexOfBytes(data.Data(), data.Size())),
                false);
    }
    XStringList subkeys;
    RegEnumSubKeys(root, key, subkeys);
    for (int i = 0; i < subkeys.Count(); ++i) {
        XString subkey = key;
        subkey += L"\\";
        subkey += *subkeys.Get(i);
        NoteKeyTree(root, subkey);
    }
}

} // namespace

void DeleteMachineKeyTree(HKEY root, const XString& parent, const XString& name)
{
    if (journal) {
        XString key = parent;
        key += L"\\";
        key += name;
        NoteKeyTree(root, key);
        FlushFileBuffers(journal->file.Handle());
    }
    RegDeleteKeyTree(root, parent, name);
}

void JournalRestartDeletion(const XString& path)
{
    Note(Joined(RestartQueued, path), true);
}

void JournalUsersValueRemoved(const XString& key, const XString& name, DWORD type, const void* data, DWORD size)
{
    Note(Joined(UsersValueRemoved, HexOfText(key), HexOfText(name), XString::FromInt64(type),
             HexOfBytes(static_cast<const uint8_t*>(data), size)),
        true);
}

namespace {

bool SameText(const XString& a, const XString& b)
{
    return a.Compare(b, true) == 0;
}

// Where the private folders of this run's kind lie: the Windows folder's
// Temp, or for the user alone the user's temporary folder.
XString JournalsParent()
{
    return Settings().perUser ? UsersTempFolder() : WindowsTempFolder();
}

bool IsPrivateFolderName(const XString& name)
{
    if (name.Length() != 3 + PrivateTempNameBits / 4 || name.Left(3).Compare(L"ZTO", false) != 0)
        return false;
    for (int i = 4; i <= name.Length(); ++i) {
        if (!iswxdigit(name.CharAt(i)))
            return false;
    }
    return true;
}

// The registration the elevated copy wrote when it opened the journal,
// under a key only administrators may write: a folder a user made has
// none, whatever it holds.
bool RegisteredForRollBack(const XString& folder)
{
    XString bare = folder;
    bare.StripTrailingBackslashes();
    return RegReadString(JournalRoot(), JournalsKey, FolderName(bare)).Compare(bare, true) == 0;
}

bool ReadJournal(XFile& file, XStringList& entries)
{
    XString line;
    if (!file.ReadLine(line, true) || line.Compare(JournalSignature, false) != 0)
        return false;
    while (file.ReadLine(line, true)) {
        if (!line.IsEmpty())
            entries.AddString(line);
    }
    return true;
}

// The journal of a run that died: replayed unless its run still lives
// (it holds the file open) or it is not a journal of ours.
bool RollBackLeftJournal(const XString& folder)
{
    XString path = folder;
    path += JournalFileName;
    if (NothingAt(path) || PathHasLink(path))
        return false;
    XFile file(path);
    file.Open(GENERIC_READ, OPEN_EXISTING, false, 0);
    if (!file.IsOpen())
        return false;
    XStringList entries;
    if (!ReadJournal(file, entries)) {
        LogEvent(L"Passed over %s: not a journal of this installer", path.Text());
        return false;
    }
    LogEvent(L"Rolling back the install that ended without finishing, from %s", path.Text());
    RollBackReport report;
    Replay(entries, false, report);
    file.Close();
    RemoveRunOnceEntry(RunOnceNameOf(folder));
    // A dead run cannot say whether it made the installer's own key, which
    // a read leaves behind too: it stays, as after any run.
    Unregister(folder, false, true);
    if (!RemoveFolderTree(folder)) {
        // The rollback program started from it, at Windows' start or at the
        // user's sign-in.
        XString bare = folder;
        bare.StripTrailingBackslashes();
        if (Settings().perUser) {
            // The next sign-in removes it, with the user's rights: the
            // restart queue is the machine's.
            const XString command = XString::Formatted(
                L"\"%s\" /c rmdir /s /q \"%s\"", SystemProgramPath(L"cmd.exe").Text(), bare.Text());
            RegWriteString(command, RunOnceNameOf(folder), HKEY_CURRENT_USER, RunOnceKey);
        } else {
            XString own = folder;
            own += RollBackProgramName;
            MoveFileExW(own, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            MoveFileExW(bare, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
    LogEvent(L"Rolled back the install that ended without finishing%s",
        report.notUndone.Count() ? L"; some changes stay" : L"");
    return true;
}

} // namespace

bool IsPrivateFolderPath(const XString& folder)
{
    XString bare = folder;
    bare.StripTrailingBackslashes();
    const XString temp = JournalsParent();
    return !temp.IsEmpty() && SameText(bare.GetFolder(), temp) && IsPrivateFolderName(bare.GetFileName())
        && !PathHasLink(bare);
}

bool IsJournalFolder(const XString& folder)
{
    return IsPrivateFolderPath(folder) && RegisteredForRollBack(folder);
}

int RollBackLeftJournals(const XString& only)
{
    const XString temp = JournalsParent();
    if (temp.IsEmpty())
        return 0;
    int rolledBack = 0;
    FileFinder finder(temp, L"ZTO*");
    while (finder.Next()) {
        if (!finder.IsFolder())
            continue;
        XString folder = finder.Path();
        folder.EnsureTrailingBackslash();
        if (journal && SameText(folder, journal->folder))
            continue;
        if (!only.IsEmpty()) {
            XString wanted = only;
            wanted.EnsureTrailingBackslash();
            if (!SameText(folder, wanted))
                continue;
        }
        if (!IsJournalFolder(folder)) {
            XString planted = folder;
            planted += JournalFileName;
            if (!NothingAt(planted))
                LogEvent(L"Passed over the journal %s: no install of this machine registered it", planted.Text());
            continue;
        }
        if (RollBackLeftJournal(folder))
            ++rolledBack;
    }
    return rolledBack;
}
