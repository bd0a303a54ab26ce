// The path macros of the setup script, replaced in a fixed order: the
// install folder ("<Destination>") may itself hold the macros after it.
#include "script/pathmacros.h"

#include "core/registry.h"
#include "payload/installsource.h"
#include "script/installsettings.h"
#include "script/macroexpansion.h"

#include <shlobj.h>

#include <optional>
#include <string>

namespace {

constexpr int FolderUnits = MAX_PATH;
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

using OptionalFolder = std::optional<std::u16string>;

static_assert(sizeof(WCHAR) == sizeof(char16_t), "Windows text is in UTF-16 units");

std::u16string Units(const XString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.Text()), static_cast<size_t>(text.Length()));
}

// Left as written when the folder is not available on this machine.
OptionalFolder SpecialFolderBelow(int csidl, const WCHAR* below = L"")
{
    XString folder = SpecialFolder(csidl);
    if (folder.IsEmpty())
        return std::nullopt;
    folder.EnsureTrailingBackslash();
    folder += below;
    return Units(folder);
}

OptionalFolder FolderOf(PathMacro macro)
{
    switch (macro) {
    case PathMacro::System:
        return Units(SystemFolder());
    case PathMacro::SystemWow64:
        return Units(SystemWow64Folder());
    case PathMacro::Windows:
        return Units(WindowsFolder());
    case PathMacro::Destination:
        return Units(WithBackslash(Settings().installFolder));
    case PathMacro::ProgramFiles:
        return Units(ProgramFilesFolder());
    case PathMacro::Startup:
        return SpecialFolderBelow(CSIDL_STARTUP);
    case PathMacro::StartPrograms:
        return SpecialFolderBelow(CSIDL_COMMON_PROGRAMS);
    case PathMacro::Desktop:
        return SpecialFolderBelow(CSIDL_DESKTOPDIRECTORY);
    case PathMacro::QuickLaunch:
        return SpecialFolderBelow(CSIDL_APPDATA, L"Microsoft\\Internet Explorer\\Quick Launch\\");
    case PathMacro::MyDocuments:
        return SpecialFolderBelow(CSIDL_PERSONAL);
    case PathMacro::Source:
        if (const InstallSource* source = Settings().installSource)
            return Units(source->TempFolderPath());
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

void ExpandMacros(XString& text)
{
    std::u16string expanded = ExpandPathMacros(Units(text), FolderOf);
    text.Assign(reinterpret_cast<const WCHAR*>(expanded.c_str()));
}
