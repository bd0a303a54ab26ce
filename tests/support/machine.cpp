/*
 * Small registry and platform queries for tests, and BentShellFolders, which redirects the user's
 * Desktop and Personal folders for its lifetime. The constructor saves both names under User Shell
 * Folders and under Shell Folders before it writes only User Shell Folders. The destructor writes
 * each saved value back with its type and size, or deletes the ones that were absent.
 */
#include "machine.h"

bool On64BitWindows()
{
    BOOL wow64 = FALSE;
    // True only for a 32-bit process under WOW64; a failed call counts as false.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring RegistryText(HKEY root, const std::wstring& key, const std::wstring& name)
{
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    // A value too long for the 2048-character buffer fails too, and also reads as "(missing)".
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size))
        return L"(missing)";
    return value;
}

DWORD RegistryNumber(HKEY root, const std::wstring& key, const std::wstring& name)
{
    DWORD value = 0xDEADBEEF;
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size))
        return 0xDEADBEEF;
    return value;
}

bool RegistryKeyExists(HKEY root, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened))
        return false;
    RegCloseKey(opened);
    return true;
}

void DeleteRegistryKey(HKEY root, const std::wstring& key)
{
    // RegDeleteTreeW empties the key but leaves it in place, so RegDeleteKeyW then removes the key
    // itself; failures such as a missing key are ignored.
    RegDeleteTreeW(root, key.c_str());
    RegDeleteKeyW(root, key.c_str());
}

void WriteRegistryText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text)
{
    // The size in bytes counts the terminating null: "ab" gives 3 × 2 = 6.
    RegSetKeyValueW(root, key.c_str(), name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

namespace {

const wchar_t UserShellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t NotedShellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

} // namespace

BentShellFolders::BentShellFolders(const std::wstring& desktop, const std::wstring& documents)
{
    for (const wchar_t* key : {UserShellFoldersKey, NotedShellFoldersKey}) {
        for (const wchar_t* name : {L"Desktop", L"Personal"}) {
            Saved saved {key, name};
            // RRF_NOEXPAND keeps REG_EXPAND_SZ text unexpanded, so it can be restored as it was.
            // The size is reset to the buffer's byte size before each call.
            saved.had = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                            &saved.type, saved.value, &(saved.size = sizeof saved.value))
                == ERROR_SUCCESS;
            saved_.push_back(saved);
        }
    }
    // Only User Shell Folders is written; the Shell Folders entries are only ever restored.
    for (const auto& [name, folder] : {std::pair {L"Desktop", desktop}, std::pair {L"Personal", documents}}) {
        RegSetKeyValueW(HKEY_CURRENT_USER, UserShellFoldersKey, name, REG_SZ, folder.c_str(),
            static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    }
}

BentShellFolders::~BentShellFolders()
{
    for (const Saved& saved : saved_) {
        if (saved.had)
            RegSetKeyValueW(HKEY_CURRENT_USER, saved.key, saved.name, saved.type, saved.value, saved.size);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, saved.key, saved.name);
    }
}
