#include "engine/shellintegration.h"

#include "changes/journal.h"
#include "core/comptr.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "core/xfile.h"
#include "engine/runprogram.h"
#include "peexports.h"
#include "process/handback.h"
#include "script/pathmacros.h"
#include "settings/installsettings.h"

#include <shlobj.h>

#include <optional>

namespace {

const WCHAR RegsvrFormat[] = L"\"<Windows>\\system32\\regsvr32.exe\" %s/s \"%s\"";

// A file as the export reader reads it: bytes at an offset.
class ImageFile {
public:
    explicit ImageFile(const XString& path)
        : file_(path)
    {
        file_.Open(GENERIC_READ, OPEN_EXISTING, false, FILE_SHARE_READ);
    }
    uint64_t Size() const { return file_.IsOpen() ? file_.Size() : 0; }
    bool ReadAt(uint64_t at, void* bytes, uint32_t count)
    {
        return file_.Seek(static_cast<int64_t>(at), false) && file_.Read(bytes, count) == count;
    }

private:
    XFile file_;
};

const char* ServerFunction(bool unregister)
{
    return unregister ? "DllUnregisterServer" : "DllRegisterServer";
}

XString Expanded(const XString& text)
{
    XString copy = text;
    ExpandMacros(copy);
    return copy;
}

bool HasExtension(const XString& path, const WCHAR* extension)
{
    return path.GetExtension().Compare(extension, true) == 0;
}

bool CreateShellLink(ComPointer<IShellLinkW>& link)
{
    return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Receive()));
}

} // namespace

// The folder is taken from the expanded target: in "<Destination>app.exe"
// the folder lies inside the macro, and the unexpanded line has none.
ShortcutSpec ScriptShortcut(const XString& target, const XString& arguments)
{
    ShortcutSpec spec;
    spec.target = target;
    spec.arguments = arguments;
    spec.workingFolder = Expanded(target).GetFolder();
    spec.mask = ShortcutSpec::Arguments | ShortcutSpec::WorkingFolder;
    return spec;
}

HRESULT CreateShortcut(const XString& shortcutFile, const ShortcutSpec& spec)
{
    XString file = Expanded(shortcutFile);
    if (!BeginChange())
        return E_ABORT;
    // Journaled with this process's own rights, before the user's are
    // taken.
    JournalFoldersToBeMade(file.GetFolder());
    if (JournalFileChange(file) != ERROR_SUCCESS) {
        LogEvent(L"Did not create shortcut %s: the file there could not be moved aside", file.Text());
        return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    }
    // A shortcut in the user's own folders is the user's to write: where
    // the user's settings put those folders, only the user's rights reach.
    std::optional<ActingForTheUser> asUser;
    if (LiesInTheUsersOwnFolders(file)) {
        asUser.emplace();
        if (!asUser->Acting()) {
            LogEvent(L"Did not create shortcut %s: the user's rights could not be taken", file.Text());
            return E_ACCESSDENIED;
        }
    }
    CreateFolderTree(file.GetFolder());
    ComPointer<IShellLinkW> link;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Receive());
    if (FAILED(result))
        return result;
    link->SetPath(Expanded(spec.target));
    if (spec.mask & ShortcutSpec::Arguments)
        link->SetArguments(Expanded(spec.arguments));
    if (spec.mask & ShortcutSpec::Description)
        link->SetDescription(spec.description);
    if (spec.mask & ShortcutSpec::Icon)
        link->SetIconLocation(Expanded(spec.iconFile), spec.iconIndex);
    if (spec.mask & ShortcutSpec::WorkingFolder)
        link->SetWorkingDirectory(Expanded(spec.workingFolder));
    if (spec.mask & ShortcutSpec::ShowCommand)
        link->SetShowCmd(spec.showCommand);
    if (spec.mask & ShortcutSpec::Hotkey)
        link->SetHotkey(spec.hotkey);
    ComPointer<IPersistFile> persist;
    result = link->QueryInterface(IID_IPersistFile, persist.Receive());
    if (FAILED(result))
        return result;
    result = persist->Save(file, TRUE);
    if (SUCCEEDED(result))
        LogEvent(L"Created shortcut %s to %s", file.Text(), Expanded(spec.target).Text());
    return result;
}

bool ResolveShortcut(const XString& shortcutFile, XString& target)
{
    target.Assign(L"");
    XString file = Expanded(shortcutFile);
    if (!PathExists(file))
        return false;
    ComPointer<IShellLinkW> link;
    ComPointer<IPersistFile> persist;
    if (!CreateShellLink(link) || FAILED(link->QueryInterface(IID_IPersistFile, persist.Receive())))
        return false;
    // Mode 1 (STGM_WRITE), as shortcuts have always been loaded here; the
    // shell link reads the file either way.
    persist->Load(file, STGM_WRITE);
    WCHAR path[MAX_PATH] = {};
    WIN32_FIND_DATAW found {};
    link->GetPath(path, MAX_PATH, &found, 0);
    target.Assign(path);
    return true;
}

void QueueDllRegistration(const XString& path)
{
    if (HasExtension(path, L".dll") || HasExtension(path, L".ocx"))
        Settings().dllRegistrations.AddString(path);
}

bool RegisterDlls()
{
    XStringList& queued = Settings().dllRegistrations;
    for (int i = 0; i < queued.Count(); ++i) {
        if (!BeginChange()) {
            queued.DeleteAll();
            return false;
        }
        JournalServerRegistered(*queued.Get(i));
        if (CallServerRegistration(*queued.Get(i), false))
            LogEvent(L"Registered DLL %s", queued.Get(i)->Text());
        else
            LogEvent(L"Not registered: %s exports no DllRegisterServer", queued.Get(i)->Text());
    }
    queued.DeleteAll();
    return true;
}

bool ExportsServerFunction(const XString& path, bool unregister)
{
    ImageFile image(path);
    return pe::ExportsByName(image, ServerFunction(unregister));
}

namespace {

// While it lives, in an install for the user alone, this process's
// HKEY_CLASSES_ROOT is the user's own classes: a COM server that registers
// itself there registers for the user alone.
class UsersClassesRoot {
public:
    UsersClassesRoot()
    {
        if (!Settings().perUser
            || RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes_,
                   nullptr)
                != ERROR_SUCCESS)
            return;
        overridden_ = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes_) == ERROR_SUCCESS;
    }
    ~UsersClassesRoot()
    {
        if (overridden_)
            RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        if (classes_)
            RegCloseKey(classes_);
    }
    UsersClassesRoot(const UsersClassesRoot&) = delete;
    UsersClassesRoot& operator=(const UsersClassesRoot&) = delete;

private:
    HKEY classes_ = nullptr;
    bool overridden_ = false;
};

} // namespace

bool CallServerRegistration(const XString& path, bool unregister)
{
    // Loading a DLL runs its code, and one this process cannot load costs a
    // regsvr32 process: neither is worth it for a DLL with nothing to call.
    // A device's name ("aux.dll") would open the device, and may block.
    if (NamesDevice(path) || !ExportsServerFunction(path, unregister))
        return false;
    HMODULE module = LoadLibraryW(path);
    if (!module && Settings().perUser) {
        // regsvr32, a process of its own, would register for the machine.
        LogEvent(L"Not registered for the user: %s cannot be loaded by this process", path.Text());
        return false;
    }
    if (!module) {
        XString commandLine = XString::Formatted(RegsvrFormat, unregister ? L"/u " : L"", path.Text());
        ExpandMacros(commandLine);
        LaunchProcess(commandLine, true);
        return true;
    }
    using ServerEntry = HRESULT(STDAPICALLTYPE*)();
    auto call =
        reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(module, ServerFunction(unregister))));
    if (call) {
        UsersClassesRoot usersClasses;
        call();
    }
    FreeLibrary(module);
    return true;
}

XString AppPathKey(const XString& fileName)
{
    return XString::Formatted(L"%s\\%s", AppPathsKey, fileName.Text());
}

bool AppPathOfAnother(const XString& program)
{
    const XString named = RegReadString(ScopeRoot(), AppPathKey(program.GetFileName()), L"");
    if (named.IsEmpty() || named.Compare(program, true) == 0)
        return false;
    LogEvent(L"Left App Paths entry %s: it names %s", program.GetFileName().Text(), named.Text());
    return true;
}

void RegisterAppPath(const XString& path)
{
    XString program = Expanded(path);
    if (!HasExtension(program, L".exe"))
        return;
    if (AppPathOfAnother(program))
        return;
    XString key = AppPathKey(program.GetFileName());
    WriteMachineString(ScopeRoot(), key, L"", program);
    WriteMachineString(ScopeRoot(), key, L"Path", program.GetFolder());
    LogEvent(L"Registered App Paths entry %s for %s", program.GetFileName().Text(), program.Text());
}
