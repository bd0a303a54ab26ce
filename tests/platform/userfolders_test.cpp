// Whether the prefix keeps the user's Desktop and Documents to itself.
// Wine links them to the home folder of whoever made the prefix; the tests'
// prefixes are mended (scripts/wine-prefixes.sh) so that the shortcuts one
// prefix makes and removes are not seen by the other, running beside it,
// nor left in a home folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

namespace {

struct UserFolder {
    const char* name;
    int csidl;
};

const UserFolder Folders[] = {
    {"Desktop", CSIDL_DESKTOPDIRECTORY},
    {"Documents", CSIDL_PERSONAL},
};

std::wstring FolderPath(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return L"";
    return path;
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// The Windows name of a host path: Wine shows the host's root as drive Z:.
std::wstring OnDriveZ(const char* hostPath)
{
    std::wstring path = L"Z:";
    for (const char* c = hostPath; *c; ++c)
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return path;
}

// The home folder of the user who runs Wine, as Wine tells its programs
// (\??\Z:\home\user) without the prefix; empty when Wine does not tell.
std::wstring HomeFolder()
{
    wchar_t home[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"WINEHOMEDIR", home, MAX_PATH);
    const std::wstring path(home, length < MAX_PATH ? length : 0);
    const std::wstring ntPrefix = L"\\??\\";
    return path.compare(0, ntPrefix.size(), ntPrefix) == 0 ? path.substr(ntPrefix.size()) : path;
}

std::wstring LastName(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// A file made in a folder for the length of a test.
class MarkerFile {
public:
    explicit MarkerFile(const std::wstring& folder)
        : name_(L"zelto-prefix-marker-" + std::to_wstring(GetCurrentProcessId()) + L".txt")
        , path_(folder + L"\\" + name_)
    {
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        made_ = file != INVALID_HANDLE_VALUE;
        if (made_)
            CloseHandle(file);
    }
    ~MarkerFile()
    {
        if (made_)
            DeleteFileW(path_.c_str());
    }
    MarkerFile(const MarkerFile&) = delete;
    MarkerFile& operator=(const MarkerFile&) = delete;

    bool Made() const { return made_; }
    const std::wstring& Name() const { return name_; }

private:
    std::wstring name_;
    std::wstring path_;
    bool made_ = false;
};

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine shows a host link to a folder as a reparse point, as Windows shows
// a junction.
TEST(UserFolders, DesktopAndDocumentsAreFoldersOfTheirOwnNotLinks)
{
    for (const UserFolder& folder : Folders) {
        const std::wstring path = FolderPath(folder.csidl);
        ASSERT_FALSE(path.empty()) << "Windows names no " << folder.name << " folder";
        const DWORD attributes = GetFileAttributesW(path.c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << folder.name << " " << Narrow(path) << " does not exist";
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << folder.name << " " << Narrow(path) << " is no folder";
        EXPECT_FALSE(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            << folder.name << " " << Narrow(path) << " is a link out of the prefix";
    }
}

// What a test puts on its desktop or in its documents is seen neither in
// the home folder nor through the other test prefix.
TEST(UserFolders, WhatIsPutThereShowsNeitherInTheHomeFolderNorInTheOtherPrefix)
{
    const std::wstring home = HomeFolder();
    const char* otherPrefix = std::getenv("ZELTO_OTHER_PREFIX");
    ASSERT_FALSE(home.empty()) << "Wine names no home folder (WINEHOMEDIR)";
    ASSERT_TRUE(otherPrefix) << "no ZELTO_OTHER_PREFIX in the environment";
    const std::wstring user = LastName(FolderPath(CSIDL_PROFILE));
    ASSERT_FALSE(user.empty());
    for (const UserFolder& folder : Folders) {
        const std::wstring path = FolderPath(folder.csidl);
        MarkerFile marker(path);
        ASSERT_TRUE(marker.Made()) << "could not write into the " << folder.name << " folder " << Narrow(path);
        const std::wstring elsewhere[] = {
            home + L"\\" + marker.Name(),
            home + L"\\" + LastName(path) + L"\\" + marker.Name(),
            OnDriveZ(otherPrefix) + L"\\drive_c\\users\\" + user + L"\\" + LastName(path) + L"\\" + marker.Name(),
        };
        for (const std::wstring& seen : elsewhere)
            EXPECT_FALSE(Exists(seen)) << "the " << folder.name << " folder's file shows as " << Narrow(seen);
    }
}

} // namespace
