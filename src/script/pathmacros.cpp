// The path macros of the setup script, replaced in a fixed order: the
// install folder ("<Destination>") may itself hold the macros after it.
#include "script/pathmacros.h"

#include "core/containers.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "payload/installsource.h"
#include "script/macroexpansion.h"
#include "settings/installsettings.h"

#include <shlobj.h>

#include <cwchar>
#include <initializer_list>

namespace {

constexpr int FolderUnits = MAX_PATH;
// The user's own program folder, where Windows puts the programs
// installed for one user (the known folder "UserProgramFiles").
const WCHAR UsersProgramsBelowLocalAppData[] = L"Programs\\";
const WCHAR CurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

XString WithBackslash(const WCHAR* folder)
{
    XString text(folder);
    text.EnsureTrailingBackslash();
    return text;
}

XString SystemFolder()
{
    WCHAR folder[FolderUnits] = {};
    GetSystemDirectoryW(folder, FolderUnits);
    return WithBackslash(folder);
}

// 32-bit Windows has no WOW64 folder: its system folder serves.
XString SystemWow64Folder()
{
    WCHAR folder[FolderUnits] = {};
    GetSystemDirectoryW(folder, FolderUnits);
    GetSystemWow64DirectoryW(folder, FolderUnits);
    return WithBackslash(folder);
}

XString WindowsFolder()
{
    WCHAR folder[FolderUnits] = {};
    GetWindowsDirectoryW(folder, FolderUnits);
    return WithBackslash(folder);
}

// A 32-bit process reads the 32-bit program folder from "ProgramFilesDir";
// 64-bit mode wants the 64-bit one.
XString ProgramFilesFolder()
{
    XString folder;
    if (Settings().mode64Bit)
        folder = RegReadString(HKEY_LOCAL_MACHINE, CurrentVersionKey, L"ProgramW6432Dir");
    if (folder.IsEmpty())
        folder = RegReadString(HKEY_LOCAL_MACHINE, CurrentVersionKey, L"ProgramFilesDir");
    return WithBackslash(folder);
}

class ShellAllocator {
public:
    ShellAllocator()
    {
        if (FAILED(SHGetMalloc(&malloc_)))
            malloc_ = nullptr;
    }
    ~ShellAllocator()
    {
        if (malloc_)
            malloc_->Release();
    }
    ShellAllocator(const ShellAllocator&) = delete;
    ShellAllocator& operator=(const ShellAllocator&) = delete;

    void Free(void* block) const
    {
        if (malloc_)
            malloc_->Free(block);
    }

private:
    IMalloc* malloc_ = nullptr;
};

// Empty when the folder is not available on this machine.
XString SpecialFolder(int csidl)
{
    ShellAllocator allocator;
    WCHAR folder[FolderUnits] = {};
    LPITEMIDLIST items = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) && items) {
        if (!SHGetPathFromIDListW(items, folder))
            folder[0] = L'\0';
        allocator.Free(items);
    }
    return XString(folder);
}

static_assert(sizeof(WCHAR) == sizeof(char16_t), "Windows text is in UTF-16 units");

// The runtime's own string, expanded in place.
class ExpandedText final : public MacroText {
public:
    explicit ExpandedText(XString& text)
        : text_(text)
    {
    }

    size_t Length() const override { return static_cast<size_t>(text_.Length()); }
    char16_t At(size_t index) const override { return static_cast<char16_t>(text_.Text()[index]); }
    void Replace(size_t at, size_t count, const char16_t* with) override
    {
        int position = static_cast<int>(at) + 1; // XString counts from 1
        if (count > 0)
            text_.DeleteRange(position, position + static_cast<int>(count) - 1);
        text_.Insert(reinterpret_cast<const WCHAR*>(with), position);
    }

private:
    XString& text_;
};

// The machine's folders as a run found them, while a FolderLookupsHeld
// lives: made and read only on its thread, which any other thread finds is
// not its own before it looks any further.
struct HeldFolders {
    uint32_t known = 0; // a bit for each macro looked up
    uint32_t found = 0; // and for each that has a folder here
    XString folders[static_cast<int>(PathMacro::Source)];
};

DWORD heldThread = 0;
HeldFolders* held = nullptr;

// The folders of this machine and run, looked up when asked for; while a
// run holds them, once. The install folder and the install source are the
// run's own and always read afresh.
class MachineFolders final : public MacroFolders {
public:
    const char16_t* FolderOf(PathMacro macro) override
    {
        const int at = static_cast<int>(macro);
        HeldFolders* answers = heldThread == GetCurrentThreadId() && macro != PathMacro::Destination
                && macro != PathMacro::Source
            ? held
            : nullptr;
        if (!answers)
            return Look(macro) ? reinterpret_cast<const char16_t*>(folder_.Text()) : nullptr;
        if (!(answers->known >> at & 1)) {
            answers->found |= static_cast<uint32_t>(Look(macro)) << at;
            answers->folders[at] = folder_;
            answers->known |= 1u << at;
        }
        return answers->found >> at & 1 ? reinterpret_cast<const char16_t*>(answers->folders[at].Text()) : nullptr;
    }

private:
    // Left as written when the folder is not available on this machine.
    bool SpecialFolderBelow(int csidl, const WCHAR* below = L"")
    {
        folder_ = SpecialFolder(csidl);
        if (folder_.IsEmpty())
            return false;
        folder_.EnsureTrailingBackslash();
        folder_ += below;
        return true;
    }

    // A folder of the user's own (desktop, documents, startup): where the
    // user's shell folder settings say, which any process of the user can
    // change. One said to lie where only administrators write is never
    // used: a process with administrator rights would write and delete
    // there in the user's name. The macro then stays as written, which no
    // file or shortcut can be placed at.
    bool UsersFolderBelow(int csidl, const WCHAR* below = L"")
    {
        if (!SpecialFolderBelow(csidl, below))
            return false;
        if (!LiesWhereOnlyAdministratorsWrite(folder_))
            return true;
        NoteRefusedUsersFolder(folder_);
        return false;
    }

    static void NoteRefusedUsersFolder(const XString& folder)
    {
        LogEvent(L"Not using the user's folder %s: the user's settings put it where only administrators write",
            folder.Text());
    }

    bool Look(PathMacro macro)
    {
        switch (macro) {
        case PathMacro::System:
            folder_ = SystemFolder();
            return true;
        case PathMacro::SystemWow64:
            folder_ = SystemWow64Folder();
            return true;
        case PathMacro::Windows:
            folder_ = WindowsFolder();
            return true;
        case PathMacro::Destination:
            folder_ = WithBackslash(Settings().installFolder);
            return true;
        case PathMacro::ProgramFiles:
            if (Settings().perUser)
                return SpecialFolderBelow(CSIDL_LOCAL_APPDATA, UsersProgramsBelowLocalAppData);
            folder_ = ProgramFilesFolder();
            return true;
        case PathMacro::Startup:
            return UsersFolderBelow(CSIDL_STARTUP);
        case PathMacro::StartPrograms:
            return SpecialFolderBelow(Settings().perUser ? CSIDL_PROGRAMS : CSIDL_COMMON_PROGRAMS);
        case PathMacro::Desktop:
            return UsersFolderBelow(CSIDL_DESKTOPDIRECTORY);
        case PathMacro::QuickLaunch:
            return UsersFolderBelow(CSIDL_APPDATA, L"Microsoft\\Internet Explorer\\Quick Launch\\");
        case PathMacro::MyDocuments:
            return UsersFolderBelow(CSIDL_PERSONAL);
        case PathMacro::Source:
            if (const InstallSource* source = Settings().installSource) {
                folder_ = source->TempFolderPath();
                return true;
            }
            return false;
        }
        return false;
    }

    XString folder_;
};

// The folders of the Windows folder that a stock Windows lets every user
// create files in,
// one after another, each ended by a zero, the list by a second one.
const WCHAR UsersFoldersOfWindows[] =
    L"Temp\0"
    L"Tasks\0"
    L"tracing\0"
    L"debug\\WIA\0"
    L"Registration\\CRMLog\0"
    L"System32\\FxsTmp\0"
    L"System32\\Tasks\0"
    L"System32\\com\\dmp\0"
    L"System32\\Microsoft\\Crypto\\RSA\\MachineKeys\0"
    L"System32\\spool\\PRINTERS\0"
    L"System32\\spool\\SERVERS\0"
    L"System32\\spool\\drivers\\color\0"
    L"SysWOW64\\FxsTmp\0"
    L"SysWOW64\\Tasks\0"
    L"SysWOW64\\com\\dmp\0";

// Whether `path` is `folder` or lies below it; `folder` ends with a
// backslash, and an empty one holds nothing.
bool IsInFolder(const XString& path, const XString& folder)
{
    if (folder.Length() < 4)
        return false;
    XString withBackslash(path);
    withBackslash.EnsureTrailingBackslash();
    return withBackslash.Length() >= folder.Length()
        && withBackslash.Left(folder.Length()).Compare(folder, true) == 0;
}

// The machine's folders only administrators may change, each with a
// trailing backslash; empty where this machine has none.
void AdministratorsFolders(XStringList& folders)
{
    const WCHAR* const programFolderValues[] = {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir"};
    for (const WCHAR* value : programFolderValues) {
        XString folder = RegReadString(HKEY_LOCAL_MACHINE, CurrentVersionKey, value);
        if (!folder.IsEmpty())
            folders.AddString(WithBackslash(folder));
    }
    folders.AddString(WindowsFolder());
    const int allUsersFolders[] = {CSIDL_COMMON_STARTMENU, CSIDL_COMMON_DESKTOPDIRECTORY};
    for (int csidl : allUsersFolders) {
        XString folder = SpecialFolder(csidl);
        if (!folder.IsEmpty())
            folders.AddString(WithBackslash(folder));
    }
}

// "." and ".." parts, and forward slashes, which Windows reads as
// backslashes: a path with them is not judged by its letters.
bool HasRelativeParts(const XString& path)
{
    if (path.FindChar(L'/', 1) > 0)
        return true;
    XString parts(L"\\");
    parts += path;
    parts += L"\\";
    return parts.Find(L"\\.\\", 1) > 0 || parts.Find(L"\\..\\", 1) > 0;
}

} // namespace

bool LiesWhereOnlyAdministratorsWrite(const XString& path)
{
    const bool absolute = path.Length() >= 3 && path.CharAt(2) == L':' && path.CharAt(3) == L'\\';
    if (!absolute || HasRelativeParts(path))
        return false;
    XStringList folders;
    AdministratorsFolders(folders);
    const XString windows = WindowsFolder();
    for (const WCHAR* usersFolder = UsersFoldersOfWindows; *usersFolder; usersFolder += wcslen(usersFolder) + 1) {
        XString folder(windows);
        folder += usersFolder;
        folder.EnsureTrailingBackslash();
        if (IsInFolder(path, folder))
            return false;
    }
    for (int i = 0; i < folders.Count(); ++i) {
        if (IsInFolder(path, *folders.Get(i)))
            return true;
    }
    return false;
}

void ExpandMacros(XString& text)
{
    ExpandedText expanded(text);
    MachineFolders folders;
    ExpandPathMacros(expanded, folders);
}

bool LiesInTheUsersOwnFolders(const XString& path)
{
    static const WCHAR macros[] = L"<DeskTop>\0<MyDocuments>\0<Startup>\0<QuickLaunch>\0";
    for (const WCHAR* macro = macros; *macro; macro += wcslen(macro) + 1) {
        XString folder(macro);
        ExpandMacros(folder);
        if (folder.Compare(macro, true) != 0 && IsInFolder(path, WithBackslash(folder)))
            return true;
    }
    return false;
}

// A run within a run (the earlier version's uninstall) keeps the answers.
FolderLookupsHeld::FolderLookupsHeld()
    : mine_(heldThread == 0)
{
    if (!mine_)
        return;
    held = new HeldFolders;
    heldThread = GetCurrentThreadId();
}

FolderLookupsHeld::~FolderLookupsHeld()
{
    if (!mine_)
        return;
    heldThread = 0;
    delete held;
}
