/*
 * Test helpers for payload resources and the temporary folder. EmbedPayload writes an archive into
 * an executable's resources, and PayloadOfSetup reads one back out. PayloadModule copies the stub
 * program, embeds an optional archive, loads the copy as a resource-only module and deletes it
 * again with the object. CreatedNames queues an overlapped change read on one folder; UntilMarker
 * collects the names created until its own marker file appears, which marks where the recorded
 * changes end.
 */
#include "payloadkit.h"

#include "payload/unpacking.h"
#include "process.h"
#include "text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>

namespace {

const WCHAR StubName[] = L"payload_carrier.exe";
const WCHAR ScratchPrefix[] = L"zelto-test-";

} // namespace

bool WaitUntilUnpackingHolds(uint64_t bytes, DWORD limitMs)
{
    DWORD start = GetTickCount();
    // Polled every millisecond; the unsigned tick difference stays right across a wrap of
    // GetTickCount.
    while (UnpackingMemoryHeld() < bytes) {
        if (GetTickCount() - start > limitMs)
            return false;
        Sleep(1);
    }
    return true;
}

std::wstring TempFolder()
{
    WCHAR path[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    // GetTempPathW returns the length without the terminator and ends the path with a backslash,
    // so names can be appended directly. On failure n is 0 and the result is empty.
    return std::wstring(path, n);
}

std::vector<std::wstring> TempLeftovers()
{
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((TempFolder() + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return left;
    do {
        std::wstring name = data.cFileName;
        // The tests' own scratch folders, named with the prefix, are left out.
        if (name == L"." || name == L".." || name.rfind(ScratchPrefix, 0) == 0)
            continue;
        left.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return left;
}

void EmbedPayload(const std::wstring& exe, const Bytes& archive)
{
    HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
    if (!update)
        throw std::runtime_error("cannot update the resources of " + Narrow(exe));
    BOOL added = UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(24356), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
        const_cast<uint8_t*>(archive.data()), static_cast<DWORD>(archive.size()));
    // A failed add is discarded rather than written, and the exception follows whether the add or
    // the write failed.
    if (!EndUpdateResourceW(update, !added) || !added)
        throw std::runtime_error("cannot embed the payload in " + Narrow(exe));
}

Bytes PayloadOfSetup(const std::wstring& setup)
{
    // Loaded only as data and as a resource image, so none of the executable's code runs.
    HMODULE module = LoadLibraryExW(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    Bytes bytes;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(archive::PayloadResourceId), RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const uint8_t* data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    // Copied out, because the resource memory goes away with FreeLibrary below.
    if (data)
        bytes.assign(data, data + SizeofResource(module, found));
    FreeLibrary(module);
    return bytes;
}

PayloadModule::PayloadModule(const std::wstring& path, const Bytes* archive)
    : path_(path)
{
    // Overwrites any file already at `path`.
    if (!CopyFileW((ProgramFolder() + StubName).c_str(), path.c_str(), FALSE))
        throw std::runtime_error("cannot copy the stub program to " + Narrow(path));
    // An empty resource cannot be written; to the reader it is the same as none.
    if (archive && !archive->empty())
        EmbedPayload(path, *archive);
    module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module_)
        throw std::runtime_error("cannot load " + Narrow(path));
}

PayloadModule::~PayloadModule()
{
    // Freed first, so the file is no longer mapped when it is deleted.
    FreeLibrary(module_);
    DeleteFileW(path_.c_str());
}

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder, and the overlapped flag lets the
// change read wait in the background while the test works. The event is manual-reset and stays set
// until Watch resets it.
CreatedNames::CreatedNames(const std::wstring& folder)
    : folder_(folder)
    , directory_(
          CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr))
    , event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    // watching_ stays false when the folder cannot be opened or the first read cannot be queued,
    // and UntilMarker then returns no names.
    watching_ = directory_ != INVALID_HANDLE_VALUE && Watch();
}

CreatedNames::~CreatedNames()
{
    if (directory_ != INVALID_HANDLE_VALUE) {
        // The pending read is cancelled and waited for before the handle closes; otherwise the
        // system could still write into buffer_ and overlapped_ after the object is gone.
        CancelIo(directory_);
        DWORD ignored = 0;
        GetOverlappedResult(directory_, &overlapped_, &ignored, TRUE);
        CloseHandle(directory_);
    }
    CloseHandle(event_);
}

bool CreatedNames::Watch()
{
    // Queues one read that reports only file-name changes in the folder itself, not below it.
    ResetEvent(event_);
    overlapped_ = OVERLAPPED {};
    overlapped_.hEvent = event_;
    return ReadDirectoryChangesW(directory_, buffer_, sizeof buffer_, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr,
               &overlapped_, nullptr)
        != 0;
}

std::vector<std::wstring> CreatedNames::UntilMarker()
{
    const std::wstring marker = L"zelto-marker.tmp";
    // If the marker cannot be created, the wait below ends after 60 seconds with "(changes lost)".
    HANDLE made = CreateFileW((folder_ + marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (made != INVALID_HANDLE_VALUE)
        CloseHandle(made);
    std::vector<std::wstring> names;
    bool markerSeen = false;
    while (watching_ && !markerSeen) {
        DWORD size = 0;
        // A timeout, a failed read or zero bytes (how an overflowed buffer is reported) ends the
        // collection, and an entry in the list lets the caller see that it is incomplete.
        if (WaitForSingleObject(event_, 60000) != WAIT_OBJECT_0
            || !GetOverlappedResult(directory_, &overlapped_, &size, FALSE) || size == 0) {
            names.push_back(L"(changes lost)");
            break;
        }
        for (const uint8_t* at = buffer_;;) {
            auto info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
            // FileNameLength counts bytes, not characters.
            std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
            // Files renamed into the folder count as created. Names after the marker in the same
            // batch are dropped.
            if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                if (name == marker)
                    markerSeen = true;
                else if (!markerSeen)
                    names.push_back(name);
            }
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
        // The read is queued again only until the marker has been seen.
        if (!markerSeen)
            watching_ = Watch();
    }
    DeleteFileW((folder_ + marker).c_str());
    return names;
}
