/*
 * Gives tests throwaway files and folders on the Windows side, and symbolic links made on the host
 * when running under Wine. A ScratchFolder creates a uniquely named folder under the temporary
 * folder and deletes it, with its contents, through RemoveTree when it goes out of scope. The read
 * and write helpers throw std::runtime_error on failure, so a broken test setup stops the test
 * early. Links are made by starting the host's own ln or rm through Wine, then polling from the
 * Windows side until the link has appeared or gone.
 */
#include "testfiles.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

std::wstring TempPath()
{
    WCHAR buffer[MAX_PATH + 1];
    // On success GetTempPathW returns the length without the terminator. When the buffer is too
    // small it returns the size it needs, so any value above MAX_PATH means the path did not fit.
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH)
        throw std::runtime_error("no temporary folder");
    return buffer;
}

} // namespace

ScratchFolder::ScratchFolder()
{
    // The process id keeps names apart between processes, and the atomically incremented counter
    // keeps them apart within one process. A name that already exists makes CreateDirectoryW fail,
    // and the next number is tried, up to 1000 times.
    static LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::wstring candidate = TempPath() + L"zelto-test-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(InterlockedIncrement(&counter)) + L"\\";
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            // The stored path ends in a backslash, so callers can append file names to it
            // directly.
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

ScratchFolder::~ScratchFolder()
{
    // Errors are ignored here: a file still held open just stays behind.
    RemoveTree(path_);
}

void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS replaces an existing file's contents. With no sharing allowed, a file another
    // process holds open makes this throw.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create test file");
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The handle is closed before the check, so it is released on a failed write too.
    CloseHandle(h);
    if (!ok || written != bytes.size())
        throw std::runtime_error("cannot write test file");
}

std::string ReadBytes(const std::wstring& path)
{
    // The wide sharing flags let a file be read while another process still has it open for
    // writing or deleting.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open test file");
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    // The loop ends when a read returns zero bytes at end of file, or when ReadFile fails; either
    // way the bytes read so far are returned.
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(h);
    return bytes;
}

bool FileExists(const std::wstring& path)
{
    // True for folders as well as files.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FolderExists(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void RemoveTree(const std::wstring& path)
{
    if (path.empty())
        return;
    std::wstring folder = path;
    // A trailing backslash is added if missing, so both spellings of the path name the same
    // folder.
    if (folder.back() != L'\\')
        folder += L'\\';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = folder + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // The read-only attribute is cleared first, because DeleteFileW refuses read-only
                // files.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // The folder is removed last, once its contents are gone; any failure is ignored.
    RemoveDirectoryW(folder.c_str());
}

// `folder` must already end in a backslash, because the wildcard is appended straight to it. A
// missing folder gives an empty list.
std::vector<std::wstring> FolderEntries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // Sorted, so tests can compare listings without depending on the order the file system
    // enumerates.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

constexpr DWORD LinkPatienceMs = 30000;

// Wine's name for a Windows path on the host system.
std::string HostPath(const std::wstring& path)
{
    using UnixFileName = char*(CDECL*)(const WCHAR*);
    // Wine's kernel32 exports this function. Outside Wine the lookup yields null, an empty string
    // is returned, and callers treat an empty string as failure.
    auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName)
        return "";
    char* name = unixFileName(path.c_str());
    std::string result = name ? name : "";
    // The returned name is allocated on the process heap, so it is freed here once it has been
    // copied.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::wstring WideFromHost(const std::string& text)
{
    // Widens each byte to one wide character.
    return std::wstring(text.begin(), text.end());
}

} // namespace

// Runs a host command and waits until `done` says it has had its effect.
bool RunHostCommand(const std::wstring& commandLine, const std::function<bool()>& done)
{
    // CreateProcessW may write into the command-line buffer, so it is given a modifiable copy.
    std::wstring writable = commandLine;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(nullptr, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // Both handles are closed at once, because completion is judged only by `done`.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Wine cannot wait for a host process; its effect shows when it is done.
    for (DWORD start = GetTickCount(); GetTickCount() - start < LinkPatienceMs; Sleep(20)) {
        if (done())
            return true;
    }
    return false;
}

bool PlantSymbolicLink(const std::wstring& link, const std::wstring& target)
{
    std::string linkPath = HostPath(link);
    std::string targetPath = HostPath(target);
    if (linkPath.empty() || targetPath.empty())
        return false;
    // ln -s takes the target first, then the link. Success means the link is visible through the
    // Windows path.
    return RunHostCommand(L"Z:\\bin\\ln -s \"" + WideFromHost(targetPath) + L"\" \"" + WideFromHost(linkPath) + L"\"",
        [&] { return FileExists(link); });
}

void RemoveSymbolicLink(const std::wstring& link)
{
    std::string linkPath = HostPath(link);
    // Does nothing when the path cannot be mapped or no link is there; the result of the command
    // is not reported.
    if (!linkPath.empty() && FileExists(link))
        RunHostCommand(L"Z:\\bin\\rm -f \"" + WideFromHost(linkPath) + L"\"", [&] { return !FileExists(link); });
}
