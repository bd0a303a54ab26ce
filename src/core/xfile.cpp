#include "core/xfile.h"

#include "core/installlog.h"

#include <cstring>
#include <memory>

namespace {

const WCHAR ReadErrorCaption[] = L"File Read Error";
const WCHAR WriteErrorCaption[] = L"File Write Error";
const WCHAR LongPathPrefix[] = L"\\\\?\\";

XString QuotedMessage(const WCHAR* lead, const XString& name)
{
    XString message(lead);
    message += name;
    message += L"'";
    return message;
}

// The user decides: true means "try again".
bool AskRetry(const XString& message, const WCHAR* caption)
{
    return ShowMessage(nullptr, message, caption, MB_RETRYCANCEL | MB_ICONINFORMATION) == IDRETRY;
}

bool StartsWith(const XString& text, const WCHAR* lead)
{
    int n = static_cast<int>(wcslen(lead));
    return text.Length() >= n && wcsncmp(text.Text(), lead, n) == 0;
}

XString WithoutTrailingBackslashes(const XString& path)
{
    XString result(path);
    result.StripTrailingBackslashes();
    return result;
}

} // namespace

XFile::XFile(HANDLE borrowed, const WCHAR* name)
    : name_(name)
    , handle_(borrowed)
    , showErrors_(0)
    , ownsHandle_(0)
{
}

XFile::~XFile()
{
    Close();
}

void XFile::Open(DWORD access, DWORD disposition, bool showErrors, DWORD share)
{
    showErrors_ = showErrors ? 1 : 0;
    ownsHandle_ = 1;
    const WCHAR* caption = (access & GENERIC_WRITE) ? WriteErrorCaption : ReadErrorCaption;
    for (;;) {
        if (!name_.IsEmpty()) {
            XString path = LongPath(name_, FileOpenPathLimit);
            handle_ = CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE)
                return;
        }
        if (!showErrors_ || !AskRetry(QuotedMessage(L"Unable to open '", name_), caption))
            return;
    }
}

bool XFile::OpenAlways(const WCHAR* name, DWORD access)
{
    Close();
    SetName(name);
    Open(access, OPEN_ALWAYS, true);
    return IsOpen();
}

void XFile::Close()
{
    if (handle_ != INVALID_HANDLE_VALUE && ownsHandle_)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

uint32_t XFile::Read(void* buffer, uint32_t count)
{
    for (;;) {
        DWORD got = 0;
        if (IsOpen()) {
            SetLastError(0);
            if (ReadFile(handle_, buffer, count, &got, nullptr) && got == count)
                return got;
            // A short read with no error, or ERROR_HANDLE_EOF, is simply the end of the file.
            DWORD error = GetLastError();
            if (error == 0 || error == ERROR_HANDLE_EOF)
                return got;
        }
        if (!showErrors_ || !AskRetry(QuotedMessage(L"Unable to read from '", name_), ReadErrorCaption))
            return got;
    }
}

bool XFile::Write(const void* buffer, uint32_t count)
{
    if (!buffer) {
        if (count == 0)
            return true;
        if (showErrors_)
            ShowMessage(nullptr, L"Error writing a NULL buffer to file", WriteErrorCaption, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    for (;;) {
        DWORD written = 0;
        if (IsOpen() && WriteFile(handle_, buffer, count, &written, nullptr) && written == count)
            return true;
        if (!showErrors_ || !AskRetry(QuotedMessage(L"Unable to write to '", name_), WriteErrorCaption))
            return false;
    }
}

bool XFile::WriteLine(const char* text8, bool addLineEnd)
{
    uint32_t length = text8 ? static_cast<uint32_t>(strlen(text8)) : 0;
    bool written = Write(text8, length);
    if (addLineEnd)
        Write("\r\n", 2);
    return written;
}

bool XFile::Seek(int64_t offset, bool fromCurrent)
{
    if (!IsOpen())
        return false;
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low =
        SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFF), &high, fromCurrent ? FILE_CURRENT : FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

uint64_t XFile::Size() const
{
    if (!IsOpen())
        return 0;
    DWORD high = 0;
    DWORD low = GetFileSize(handle_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return (static_cast<uint64_t>(high) << 32) | low;
}

namespace {

// The code page's character for each byte, as MultiByteToWideChar makes it
// of that byte alone (0 where it makes none: a lead byte, or byte 0),
// worked out once per process: scripts are read a line at a time, and
// a large one has tens of thousands of bytes.
WCHAR AnsiUnits[256];
INIT_ONCE ansiUnitsMade = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK MakeAnsiUnits(PINIT_ONCE, PVOID, PVOID*)
{
    for (int byte = 1; byte < 256; ++byte) {
        const char single = static_cast<char>(byte);
        if (MultiByteToWideChar(CP_ACP, 0, &single, 1, &AnsiUnits[byte], 1) != 1)
            AnsiUnits[byte] = 0;
    }
    return TRUE;
}

// A line's units are read a block at a time, and the file's position is
// put back behind the line end: one read and one seek a line, where one
// read a character would cost a system call each.
constexpr uint32_t LineBlockSize = 512;

} // namespace

bool XFile::ReadLine(XString& out, bool wide)
{
    const uint32_t unitSize = wide ? 2 : 1;
    const WCHAR CR = 13;
    const WCHAR LF = 10;
    const WCHAR ByteOrderMark = 0xFEFF;
    out.Assign(L"");
    if (!wide)
        InitOnceExecuteOnce(&ansiUnitsMade, MakeAnsiUnits, nullptr, nullptr);

    // Little-endian on the wire and in memory alike, so a unit reads straight into a WCHAR.
    unsigned char block[LineBlockSize];
    auto unitAt = [&](uint32_t index) -> WCHAR {
        if (wide)
            return static_cast<WCHAR>(block[2 * index] | (block[2 * index + 1] << 8));
        return AnsiUnits[block[index]];
    };

    WCHAR text[LineBlockSize + 1];
    for (;;) {
        const uint32_t got = Read(block, LineBlockSize);
        const uint32_t units = got / unitSize;
        int kept = 0;
        // Units of the block this line takes, its line end included; all
        // of them when the line goes on past the block.
        uint32_t consumed = units;
        bool ended = false;
        bool crAtBlockEnd = false;
        for (uint32_t i = 0; i < units && !ended; ++i) {
            const WCHAR unit = unitAt(i);
            if (unit == CR) {
                ended = true;
                consumed = i + 1;
                if (i + 1 < units)
                    consumed += unitAt(i + 1) == LF ? 1 : 0;
                else
                    crAtBlockEnd = true;
            } else if (unit == LF) {
                ended = true;
                consumed = i + 1;
            } else if (unit != 0 && !(wide && unit == ByteOrderMark && out.IsEmpty() && kept == 0)) {
                text[kept++] = unit;
            }
        }
        text[kept] = 0;
        out.Append(text);
        if (!ended) {
            if (got < LineBlockSize)
                return !out.IsEmpty();
            continue;
        }
        Seek(-static_cast<int64_t>(got - consumed * unitSize), true);
        // A CR that ends the block: the unit after it, if any, decides
        // whether the line end is CR LF. A CR that ends the file ends no
        // line of its own.
        if (crAtBlockEnd) {
            unsigned char next[2] = {0, 0};
            if (Read(next, unitSize) < unitSize)
                return !out.IsEmpty();
            const WCHAR nextUnit = wide ? static_cast<WCHAR>(next[0] | (next[1] << 8)) : AnsiUnits[next[0]];
            if (nextUnit != LF)
                Seek(-static_cast<int64_t>(unitSize), true);
        }
        return true;
    }
}

XString LongPath(const XString& path, int limit)
{
    if (StartsWith(path, L"\\\\") || path.Length() < limit)
        return path;
    XString result(LongPathPrefix);
    result += path;
    return result;
}

namespace {

// A name already taken by a file is no folder to go on in.
bool FolderAlreadyThere(const XString& path)
{
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    SetLastError(ERROR_FILE_EXISTS);
    return false;
}

} // namespace

bool CreateFolderTree(const XString& path)
{
    XString p = LongPath(path, FolderPathLimit);
    if (p.IsEmpty())
        return false;
    int rootEnd = p.FindChar(L'\\', StartsWith(p, LongPathPrefix) ? 7 : 3);
    if (rootEnd == 0)
        return true; // a bare drive

    // Walk outward-in: each component is created under the parents made before it.
    XString folder = p.Left(rootEnd);
    XString rest = p.MidFrom(rootEnd + 1);
    int start = 1;
    while (start <= rest.Length()) {
        int end = rest.FindChar(L'\\', start);
        if (end == 0)
            end = rest.Length() + 1;
        if (end > start) {
            folder.Append(rest.Mid(start, end - 1));
            if (!CreateDirectoryW(folder, nullptr) && !FolderAlreadyThere(folder))
                return false;
            folder.Append(L"\\");
        }
        start = end + 1;
    }
    return true;
}

bool RemoveFile(const XString& path)
{
    if (path.IsEmpty())
        return false;
    XString target = LongPath(path, FolderPathLimit);
    if (DeleteFileW(target))
        return true;
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    ClearReadOnly(path);
    return DeleteFileW(target) != FALSE;
}

namespace {

bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction or symbolic link goes itself; what it points to stays.
bool RemoveLink(const XString& path, DWORD attributes)
{
    XString link = LongPath(WithoutTrailingBackslashes(path), FolderPathLimit);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryW(link) != FALSE;
    return DeleteFileW(link) != FALSE;
}

} // namespace

// Never enters a junction or symbolic link: someone else may have planted
// one in a folder the installer removes with administrator rights.
bool RemoveFolderTree(const XString& path, const WCHAR* mask)
{
    if (path.Length() < 3)
        return false;
    if (!mask)
        mask = L"*.*";
    DWORD attributes = GetFileAttributesW(LongPath(WithoutTrailingBackslashes(path), FolderPathLimit));
    if (IsLink(attributes))
        return RemoveLink(path, attributes);
    bool removedAll = true;
    FileFinder finder(path, mask);
    while (finder.Next()) {
        DWORD found = finder.Data().dwFileAttributes;
        bool removed = IsLink(found) ? RemoveLink(finder.Path(), found)
            : finder.IsFolder()      ? RemoveFolderTree(finder.Path(), mask)
                                     : RemoveFile(finder.Path());
        removedAll = removedAll && removed;
    }
    if (removedAll)
        RemoveDirectoryW(LongPath(WithoutTrailingBackslashes(path), FolderPathLimit));
    return removedAll;
}

namespace {

// Where the walk down a path starts: after "X:\" or "\\server\share\",
// with any "\\?\" prefix skipped. 0 for a path of neither form.
int FirstPartAfterRoot(const XString& path)
{
    int start = 1;
    if (path.Find(L"\\\\?\\UNC\\", 1) == 1)
        start = 9;
    else if (path.Find(LongPathPrefix, 1) == 1)
        start = 5;
    else if (path.Find(L"\\\\", 1) == 1)
        start = 3;
    if (path.CharAt(start + 1) == L':' && path.CharAt(start + 2) == L'\\')
        return start + 3;
    if (start == 1 || start == 5)
        return 0;
    // A share: past its server and share names.
    int server = path.FindChar(L'\\', start);
    int share = server ? path.FindChar(L'\\', server + 1) : 0;
    return share ? share + 1 : 0;
}

} // namespace

bool PathHasLink(const XString& path)
{
    XString whole = WithoutTrailingBackslashes(path);
    whole += L"\\";
    int start = FirstPartAfterRoot(whole);
    whole.DropLast(1);
    if (start > whole.Length())
        return false; // the drive or share itself
    if (start == 0)
        return true;
    for (int end = whole.FindChar(L'\\', start);; end = whole.FindChar(L'\\', end + 1)) {
        XString part = end ? whole.Left(end - 1) : whole;
        DWORD attributes = GetFileAttributesW(LongPath(part, FolderPathLimit));
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        }
        if (IsLink(attributes))
            return true;
        if (!end)
            return false;
    }
}

namespace {

constexpr DWORD OwnPathUnits = 32768;
constexpr DWORD CopyBlockBytes = 1 << 20;
constexpr LONG StatusSuccess = 0;

HANDLE heldOwnExecutable = INVALID_HANDLE_VALUE;

XString OwnModulePath()
{
    std::unique_ptr<WCHAR[]> buffer(new WCHAR[OwnPathUnits]);
    DWORD length = GetModuleFileNameW(nullptr, buffer.get(), OwnPathUnits);
    return length == 0 || length >= OwnPathUnits ? XString() : XString(buffer.get());
}

// Whether `file` is the file this process's image was mapped from: the
// system compares the two mappings, not names, which a rename would fool.
bool IsRunningImage(HANDLE file)
{
    using SameFunction = LONG(WINAPI*)(PVOID, PVOID);
    auto same = reinterpret_cast<SameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtAreMappedFilesTheSame")));
    if (!same)
        return false;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    if (!mapping)
        return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    bool isSame = view && same(GetModuleHandleW(nullptr), view) == StatusSuccess;
    if (view)
        UnmapViewOfFile(view);
    CloseHandle(mapping);
    return isSame;
}

} // namespace

bool HoldOwnExecutable()
{
    if (heldOwnExecutable != INVALID_HANDLE_VALUE)
        return true;
    XString path = OwnModulePath();
    if (path.IsEmpty())
        return false;
    // Others may read it, nobody may write, rename or delete it while held.
    HANDLE file = CreateFileW(LongPath(path, FileOpenPathLimit), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    if (!IsRunningImage(file)) {
        CloseHandle(file);
        return false;
    }
    heldOwnExecutable = file;
    return true;
}

HANDLE HeldOwnExecutable()
{
    return heldOwnExecutable;
}

bool CopyOwnExecutable(const XString& destination)
{
    if (heldOwnExecutable == INVALID_HANDLE_VALUE)
        return CopyFileW(OwnModulePath(), destination, FALSE) != FALSE;
    LARGE_INTEGER start {};
    if (!SetFilePointerEx(heldOwnExecutable, start, nullptr, FILE_BEGIN))
        return false;
    XFile copy(destination);
    copy.Open(GENERIC_WRITE, CREATE_ALWAYS, false);
    if (!copy.IsOpen())
        return false;
    std::unique_ptr<uint8_t[]> block(new uint8_t[CopyBlockBytes]);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(heldOwnExecutable, block.get(), CopyBlockBytes, &read, nullptr))
            return false;
        if (read == 0)
            return true;
        if (!copy.Write(block.get(), read))
            return false;
    }
}

bool PathExists(const XString& path)
{
    if (path.IsEmpty())
        return false;
    FileFinder finder(path);
    if (finder.Next())
        return true;
    XString root(path);
    root.EnsureTrailingBackslash();
    return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

uint64_t FileSizeOf(const XString& path)
{
    FileFinder finder(path);
    if (!finder.Next())
        return 0;
    return (static_cast<uint64_t>(finder.Data().nFileSizeHigh) << 32) | finder.Data().nFileSizeLow;
}

bool ClearReadOnly(const XString& path)
{
    FileFinder finder(path);
    if (!finder.Next())
        return false;
    DWORD attributes = finder.Data().dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesW(LongPath(path, FolderPathLimit), attributes) != FALSE;
}

FileFinder::FileFinder(const XString& folder, const WCHAR* mask)
    : pattern_(folder)
{
    pattern_.EnsureTrailingBackslash();
    pattern_.Append(mask ? mask : L"*.*");
}

FileFinder::FileFinder(const XString& path)
    : pattern_(WithoutTrailingBackslashes(path))
{
}

FileFinder::~FileFinder()
{
    if (find_ != INVALID_HANDLE_VALUE)
        FindClose(find_);
}

bool FileFinder::Next()
{
    for (;;) {
        if (find_ == INVALID_HANDLE_VALUE) {
            find_ = FindFirstFileW(LongPath(pattern_, FolderPathLimit), &data_);
            if (find_ == INVALID_HANDLE_VALUE)
                return false;
            // From here on the pattern only serves as the folder the entries live in.
            pattern_ = pattern_.Left(pattern_.ReverseFindChar(L'\\'));
        } else if (!FindNextFileW(find_, &data_)) {
            return false;
        }
        const WCHAR* name = data_.cFileName;
        if (name[0] == 0)
            return false;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        path_ = pattern_;
        path_.Append(name);
        return true;
    }
}
