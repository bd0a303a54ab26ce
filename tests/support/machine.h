// What the tests read of the Windows they run on: its kind and its
// registry values.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Whether this 32-bit process runs on 64-bit Windows.
bool On64BitWindows();

// The value of a registry string, or "(missing)".
std::wstring RegistryText(HKEY root, const std::wstring& key, const std::wstring& name);
// The value of a registry number, or 0xDEADBEEF, which no test expects,
// when there is none.
DWORD RegistryNumber(HKEY root, const std::wstring& key, const std::wstring& name);
bool RegistryKeyExists(HKEY root, const std::wstring& key);
void DeleteRegistryKey(HKEY root, const std::wstring& key);
// Writes a registry string, making its key when there is none.
void WriteRegistryText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text);

// The user's shell folder settings for the desktop and the documents,
// pointed elsewhere by a process of the user while it lives; as they were
// when it goes, also where the shell noted the folders it found
// ("Shell Folders").
class BentShellFolders {
public:
    BentShellFolders(const std::wstring& desktop, const std::wstring& documents);
    ~BentShellFolders();
    BentShellFolders(const BentShellFolders&) = delete;
    BentShellFolders& operator=(const BentShellFolders&) = delete;

private:
    struct Saved {
        const wchar_t* key;
        const wchar_t* name;
        bool had = false;
        DWORD type = REG_NONE;
        wchar_t value[MAX_PATH] = {};
        DWORD size = 0;
    };
    std::vector<Saved> saved_;
};
