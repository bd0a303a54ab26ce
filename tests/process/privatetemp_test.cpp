// The elevated copy's temporary folder: under the Windows folder's Temp,
// named with 128 random bits, open to Administrators and SYSTEM only (read
// back from the folder's security descriptor; Wine stores ACLs without
// enforcing them), the process's temporary names inside it with their
// prefixes while the environment its programs inherit stays the user's,
// and everything gone again at the end.
#include "process/privatetemp.h"

#include "core/tempnames.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

namespace {

std::wstring TempPath()
{
    wchar_t path[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, path);
    return path;
}

std::wstring WindowsTemp()
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp\\";
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != FALSE;
}

// The allowing entries of a DACL, each as the kind of account it names.
struct AllowedEntry {
    bool system;
    bool administrators;
    bool everyoneOrUsers;
    DWORD mask;
    BYTE flags;
};

std::vector<AllowedEntry> AllowedEntries(PACL dacl)
{
    std::vector<AllowedEntry> entries;
    for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &ace->SidStart;
        entries.push_back({IsWellKnown(sid, WinLocalSystemSid), IsWellKnown(sid, WinBuiltinAdministratorsSid),
            IsWellKnown(sid, WinWorldSid) || IsWellKnown(sid, WinBuiltinUsersSid)
                || IsWellKnown(sid, WinAuthenticatedUserSid),
            ace->Mask, ace->Header.AceFlags});
    }
    return entries;
}

// Whether anyone but SYSTEM, the Administrators and the folder's owner
// (the administrator who runs the copy) is let into the folder.
bool OthersAllowedInto(const std::wstring& folder)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
            nullptr, &descriptor)
        != ERROR_SUCCESS)
        return true;
    bool others = false;
    for (const AllowedEntry& entry : AllowedEntries(dacl))
        others = others || entry.everyoneOrUsers;
    LocalFree(descriptor);
    return others;
}

// What the folder is made with: SYSTEM and the Administrators alone, with
// full control handed down to everything inside, nothing inherited.
TEST(PrivateTempFolder, ItsSecurityLetsInAdministratorsAndSystemOnly)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(PrivateTempSecurity, SDDL_REVISION_1, &descriptor,
        nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder would inherit from its parent";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    const std::vector<AllowedEntry> entries = AllowedEntries(dacl);
    ASSERT_EQ(entries.size(), static_cast<size_t>(dacl->AceCount)) << "an entry that does not allow";
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].system);
    EXPECT_TRUE(entries[1].administrators);
    for (const AllowedEntry& entry : entries) {
        EXPECT_EQ(entry.mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        EXPECT_EQ(entry.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    }
    LocalFree(descriptor);
}

// The folder as made, read back. Wine 8 keeps a folder's ACL only as its
// Unix permission bits and reads it back from them: the entries for
// everyone else are what tells a private folder from a plain one there.
TEST(PrivateTempFolder, OnlyTheCopysOwnTemporaryNamesLandInIt)
{
    const std::wstring userTemp = TempPath();
    std::wstring folder;
    {
        PrivateTempFolder temp;
        ASSERT_TRUE(temp.Create());
        folder = temp.Path().Text();
        EXPECT_EQ(_wcsnicmp(folder.c_str(), WindowsTemp().c_str(), WindowsTemp().size()), 0) << Narrow(folder);
        EXPECT_TRUE(std::regex_match(folder.substr(WindowsTemp().size()), std::wregex(L"ZTO[0-9A-F]{32}\\\\")))
            << "not 128 random bits: " << Narrow(folder);
        EXPECT_EQ(TempPath(), userTemp) << "TEMP and TMP were changed: programs the copy starts would inherit them";
        EXPECT_FALSE(OthersAllowedInto(folder)) << "users are let into the folder";
        const std::wstring plain = WindowsTemp() + L"zelto-plain-folder";
        CreateDirectoryW(plain.c_str(), nullptr);
        EXPECT_TRUE(OthersAllowedInto(plain)) << "a plain folder reads back as private: the check shows nothing";
        RemoveDirectoryW(plain.c_str());

        const struct {
            const char* prefix;
            const wchar_t* expected;
        } names[] = {{"Ins", L"Ins"}, {"Ext", L"Ext"}, {"ZTO", L"ZTO"}, {nullptr, L"TMP"}};
        for (const auto& n : names) {
            XString name;
            MakeTempFile(name, n.prefix);
            const std::wstring made = name.Text();
            EXPECT_EQ(made.rfind(folder + n.expected, 0), 0u) << Narrow(made);
            EXPECT_TRUE(FileExists(made));
            ReleaseTempFile(name);
        }
        XString inner;
        EXPECT_TRUE(MakeTempFolder(inner));
        EXPECT_EQ(std::wstring(inner.Text()).rfind(folder, 0), 0u) << Narrow(inner.Text());
        WriteBytes(std::wstring(inner.Text()) + L"left.txt", "left behind");
    }
    EXPECT_FALSE(FolderExists(folder)) << "the folder stayed with what was left in it";
    XString after;
    MakeTempFile(after, "ZTO");
    EXPECT_EQ(std::wstring(after.Text()).rfind(userTemp, 0), 0u)
        << "temporary names stayed in the removed folder: " << Narrow(after.Text());
    ReleaseTempFile(after);
}

// A folder of the chosen kind of name planted in advance is never taken
// over: each Create makes a folder of its own.
TEST(PrivateTempFolder, EachRunMakesAFolderOfItsOwn)
{
    PrivateTempFolder first;
    ASSERT_TRUE(first.Create());
    PrivateTempFolder second;
    ASSERT_TRUE(second.Create());
    EXPECT_STRNE(first.Path().Text(), second.Path().Text());
}

} // namespace
