// Where the installer's processes load DLLs from by name: the system
// folder only, or the process stops.
#include "process/dllsearch.h"

#include "process.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::wstring LoadedPath(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

} // namespace

// Without SetDefaultDllDirectories (Windows 7 without its loader update)
// the search cannot be kept to the system folder: the caller is told, so
// that it stops instead of going on with its own folder on the path.
TEST(DllSearch, CannotBeRestrictedWhereWindowsLacksTheCall)
{
    // This program's own module exports no such call, as that kernel32 would not.
    EXPECT_FALSE(RestrictDllSearchToSystemFolder(GetModuleHandleW(nullptr)));
}

// Once restricted, a DLL that lies only in the program's own folder is no
// longer found by its name (before, it was).
TEST(DllSearch, OnceRestrictedADllBesideTheProgramIsNotLoadedByName)
{
    // A name of this run's own: the test runs on both kinds of Windows at
    // once, from the same folder.
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    const std::wstring name = std::wstring(L"zelto-planted-probe-") + (wow64 ? L"64-" : L"32-")
        + std::to_wstring(GetCurrentProcessId()) + L".dll";
    const std::wstring planted = ProgramFolder() + name;
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"planted.dll").c_str(), planted.c_str(), FALSE));
    HMODULE before = LoadLibraryW(name.c_str());
    EXPECT_TRUE(before) << "a DLL beside the program was not found before the search was restricted";
    if (before)
        FreeLibrary(before);

    ASSERT_TRUE(RestrictDllSearchToSystemFolder(GetModuleHandleW(L"kernel32.dll")));
    HMODULE after = LoadLibraryW(name.c_str());
    EXPECT_FALSE(after) << "loaded from " << Narrow(LoadedPath(after));
    if (after)
        FreeLibrary(after);
    DeleteFileW(planted.c_str());
    DeleteFileW((planted + L".loaded").c_str());
}
