// XFile: the installer's only way to read and write files, and the free
// helpers that work on paths (long-path rule, folder trees, deletion of
// read-only files, existence and size queries, directory enumeration).
#pragma once

#include "core/xstring.h"

#include <cstdint>

constexpr int FileOpenPathLimit = 260;
constexpr int FolderPathLimit = 248;

class XFile {
public:
    XFile() = default;
    explicit XFile(const WCHAR* name)
        : name_(name)
    {
    }
    // Borrows a handle that belongs to someone else: no messages, no close.
    XFile(HANDLE borrowed, const WCHAR* name);
    ~XFile();
    XFile(const XFile&) = delete;
    XFile& operator=(const XFile&) = delete;

    void SetName(const WCHAR* name) { name_.Assign(name); }
    const XString& Name() const { return name_; }
    HANDLE Handle() const { return handle_; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Others may read and write the file while it is open, unless `share`
    // says otherwise.
    void Open(DWORD access, DWORD disposition, bool showErrors, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE);
    bool OpenAlways(const WCHAR* name, DWORD access);
    void Close();
    uint32_t Read(void* buffer, uint32_t count);
    bool Write(const void* buffer, uint32_t count);
    bool WriteLine(const char* text8, bool addLineEnd);
    bool Seek(int64_t offset, bool fromCurrent);
    uint64_t Size() const;
    bool ReadLine(XString& out, bool wide);

private:
    XString name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint8_t showErrors_ = 0;
    uint8_t ownsHandle_ = 1;
};

XString LongPath(const XString& path, int limit);
// Makes the folder and every folder above it that is missing. False, with
// Windows' reason as the last error, when one could not be made (a file of
// its name is there: ERROR_FILE_EXISTS).
bool CreateFolderTree(const XString& path);
bool RemoveFile(const XString& path);
bool RemoveFolderTree(const XString& path, const WCHAR* mask = L"*.*");
bool PathExists(const XString& path);
uint64_t FileSizeOf(const XString& path);
bool ClearReadOnly(const XString& path);
// Whether the path itself, or any folder on its way down from the drive or
// share, is a junction or symbolic link. Code with administrator rights
// leaves such a path alone where other users' processes can write: a link
// planted there points elsewhere than what was installed. A part whose
// attributes cannot be read counts as a link; a part that does not exist
// ends the walk (nothing below it exists either).
bool PathHasLink(const XString& path);
// The log line of a path left alone for that.
inline constexpr WCHAR LeftForLinkFormat[] = L"Left %s alone: a link on its way";

// The running program's own file. The elevated copy holds it from its
// start, checked to be the very file Windows started it from, so that no
// process of the user can swap or change it (it lies where the user
// downloaded it) before the uninstaller is copied from it. False when it
// could not be opened so, or is another file than the one running.
bool HoldOwnExecutable();
// The program file HoldOwnExecutable holds, or INVALID_HANDLE_VALUE.
HANDLE HeldOwnExecutable();
// Copies the program's own file to `destination`: from the held file when
// it is held, else (a process that never held it) from its path.
bool CopyOwnExecutable(const XString& destination);

class FileFinder {
public:
    FileFinder(const XString& folder, const WCHAR* mask);
    explicit FileFinder(const XString& path);
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    bool Next();
    const XString& Path() const { return path_; }
    const WIN32_FIND_DATAW& Data() const { return data_; }
    bool IsFolder() const { return (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

private:
    XString path_;
    WIN32_FIND_DATAW data_ {};
    HANDLE find_ = INVALID_HANDLE_VALUE;
    XString pattern_;
};
