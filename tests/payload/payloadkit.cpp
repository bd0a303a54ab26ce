/*
 * Builds test archives, reads and patches their directory and trailer, embeds them into copies of
 * a program, and watches folders for new files. MakeArchive turns each TestItem into a zero-run,
 * stored or LZMA stream and passes the list to pack::BuildArchive. Entries finds the directory
 * through the trailer at the end of the archive, and the Reseal functions recompute its sums after
 * a test changes bytes. PayloadModule and CreatedNames tie a copied file or a pending directory
 * read to an object's lifetime.
 */
#include "payloadkit.h"

#include "pack/archive_writer.h"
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

namespace {

std::vector<uint8_t> CodeZeros(uint32_t size)
{
    uint32_t produced = 0;
    // The lambda hands out at most capacity zeros per call until size bytes are out, then 0: for
    // size 10 and capacity 4 it returns 4, 4, 2, then 0.
    pack::ByteSource zeros = [&](uint8_t* buffer, size_t capacity) {
        size_t count = std::min<size_t>(capacity, size - produced);
        std::memset(buffer, 0, count);
        produced += static_cast<uint32_t>(count);
        return count;
    };
    return pack::CompressLzmaAlone(zeros, size, pack::SettingsForLevel(pack::FastestLevel));
}

// Large runs of zeros take a while to code under emulation; each size is
// coded once.
const std::vector<uint8_t>& ZerosStream(uint32_t size)
{
    // Each stream stays cached for the life of the process; the returned reference stays valid
    // because std::map never moves its nodes on insert.
    static std::map<uint32_t, std::vector<uint8_t>> coded;
    auto found = coded.find(size);
    if (found == coded.end())
        found = coded.emplace(size, CodeZeros(size)).first;
    return found->second;
}

} // namespace

Bytes MakeArchive(const std::vector<TestItem>& items)
{
    std::vector<pack::ArchiveItem> packed;
    for (const TestItem& item : items) {
        pack::ArchiveItem archived;
        archived.name = item.name;
        archived.uncompressedSize = static_cast<uint32_t>(item.content.size());
        // A zero run comes first, then stored, then compressed; empty content without codeEmpty
        // leaves the stream empty.
        if (item.zeros) {
            archived.uncompressedSize = item.zeros;
            archived.stream = ZerosStream(item.zeros);
        } else if (item.stored) {
            archived.stream = pack::StoredStream(reinterpret_cast<const uint8_t*>(item.content.data()), item.content.size());
        } else if (!item.content.empty() || item.codeEmpty) {
            archived.stream = pack::CompressLzmaAlone(reinterpret_cast<const uint8_t*>(item.content.data()),
                item.content.size(),
                item.incompressible ? pack::SettingsForIncompressible() : pack::SettingsForLevel(pack::StrongestLevel));
        }
        // Padding only lengthens the stream and never truncates it: a 30-byte stream with
        // streamLength 64 gains 34 zero bytes.
        if (archived.stream.size() < item.streamLength)
            archived.stream.resize(item.streamLength, 0);
        packed.push_back(std::move(archived));
    }
    return pack::BuildArchive(packed);
}

TestItem Zeros(const std::string& name, uint32_t size, uint32_t streamLength)
{
    TestItem item {name, ""};
    // A size of 0 leaves zeros unset, so MakeArchive treats the item as empty content and writes
    // no stream.
    item.zeros = size;
    item.streamLength = streamLength;
    return item;
}

std::string RandomContent(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // The same seed always yields the same bytes, and each byte is the low 8 bits of one generator
    // output.
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

TestItem Noise(const std::string& name, size_t size, uint32_t seed)
{
    TestItem item {name, RandomContent(size, seed)};
    item.incompressible = true;
    return item;
}

TestItem Stored(const std::string& name, const std::string& content)
{
    TestItem item {name, content};
    item.stored = true;
    return item;
}

bool IsStoredEntry(const Bytes& archive, const EntryView& entry)
{
    // The size check comes first so the stored-header test never reads past this entry's stream.
    return entry.compressedSize >= archive::StreamHeaderSize && archive::IsStoredHeader(archive.data() + entry.offset);
}

uint64_t UnpackingCostOf(const Bytes& archive, const std::string& name)
{
    EntryView entry = EntryNamed(archive, name);
    // Both sizes are added in 64 bits so the sum cannot wrap: 0xFFFFFFFF plus 1 gives 0x100000000.
    return static_cast<uint64_t>(entry.compressedSize) + entry.uncompressedSize;
}

uint64_t LargestUnpackingCost(const Bytes& archive)
{
    uint64_t largest = 0;
    for (const EntryView& entry : Entries(archive))
        largest = std::max(largest, static_cast<uint64_t>(entry.compressedSize) + entry.uncompressedSize);
    return largest;
}

bool WaitUntilUnpackingHolds(uint64_t bytes, DWORD limitMs)
{
    DWORD start = GetTickCount();
    while (UnpackingMemoryHeld() < bytes) {
        // Unsigned subtraction of tick counts stays correct even when GetTickCount wraps.
        if (GetTickCount() - start > limitMs)
            return false;
        Sleep(1);
    }
    return true;
}

uint32_t U32At(const Bytes& bytes, size_t at)
{
    // Reads the value little-endian; bytes.at throws std::out_of_range instead of reading past the
    // end.
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8
        | static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

void PutU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

size_t TrailerAt(const Bytes& bytes)
{
    // The archive must be at least TrailerSize bytes long, or the size_t subtraction wraps.
    return bytes.size() - archive::TrailerSize;
}

size_t DirectoryAt(const Bytes& bytes)
{
    return U32At(bytes, TrailerAt(bytes) + 8);
}

std::vector<EntryView> Entries(const Bytes& bytes)
{
    std::vector<EntryView> entries;
    size_t at = DirectoryAt(bytes);
    // The trailer holds the directory offset at +8 and the entry count at +12.
    uint32_t count = U32At(bytes, TrailerAt(bytes) + 12);
    for (uint32_t i = 0; i < count; ++i) {
        EntryView entry {at, U32At(bytes, at), U32At(bytes, at + 4), U32At(bytes, at + 8), U32At(bytes, at + 12), ""};
        // The length byte at +16 counts the name plus one ending byte, so one is dropped when the
        // name is copied; the next record starts EntryFixedSize plus that length further on.
        size_t nameLength = bytes.at(at + 16);
        entry.name.assign(reinterpret_cast<const char*>(&bytes.at(at + 17)), nameLength - 1);
        entries.push_back(entry);
        at += archive::EntryFixedSize + nameLength;
    }
    return entries;
}

EntryView EntryNamed(const Bytes& bytes, const std::string& name)
{
    for (const EntryView& entry : Entries(bytes)) {
        // Returns the first match when names repeat.
        if (entry.name == name)
            return entry;
    }
    throw std::logic_error("no entry named " + name);
}

void ResealTrailer(Bytes& bytes)
{
    size_t trailer = TrailerAt(bytes);
    // The file checksum covers every byte before the trailer, so ResealTrailer must run after any
    // ResealEntry.
    PutU32(bytes, trailer + archive::TrailerSumAt, archive::TrailerSum(bytes.data() + trailer));
    PutU32(bytes, trailer, pack::FileChecksum(bytes.data(), trailer));
}

void ResealEntry(Bytes& bytes, size_t entryAt)
{
    uint32_t offset = U32At(bytes, entryAt);
    uint32_t size = U32At(bytes, entryAt + 4);
    // The sum is rewritten only when the stream lies inside the file, so an offset moved past the
    // end keeps its record as the test left it.
    if (static_cast<uint64_t>(offset) + size <= bytes.size())
        PutU32(bytes, entryAt + 12, archive::StreamSum(bytes.data() + offset, size));
}

std::wstring TempFolder()
{
    WCHAR path[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    // On failure n is 0 and the result is empty; otherwise the path ends in a backslash, so names
    // can be appended directly.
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
        // Names starting with ScratchPrefix are not counted as leftovers, and neither are the .
        // and .. entries.
        if (name == L"." || name == L".." || name.rfind(ScratchPrefix, 0) == 0)
            continue;
        left.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return left;
}

void EmbedPayload(const std::wstring& exe, const Bytes& archive)
{
    // FALSE keeps the resources the copy already has.
    HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
    if (!update)
        throw std::runtime_error("cannot update the resources of " + Narrow(exe));
    BOOL added = UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(24356), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
        const_cast<uint8_t*>(archive.data()), static_cast<DWORD>(archive.size()));
    // When UpdateResourceW failed, EndUpdateResourceW discards the pending changes.
    if (!EndUpdateResourceW(update, !added) || !added)
        throw std::runtime_error("cannot embed the payload in " + Narrow(exe));
}

PayloadModule::PayloadModule(const std::wstring& path, const Bytes* archive)
    : path_(path)
{
    // FALSE lets the copy overwrite a file left at path.
    if (!CopyFileW((ProgramFolder() + StubName).c_str(), path.c_str(), FALSE))
        throw std::runtime_error("cannot copy the stub program to " + Narrow(path));
    // An empty resource cannot be written; to the reader it is the same as none.
    if (archive && !archive->empty())
        EmbedPayload(path, *archive);
    // Loading as a data file and image resource lets the resources be read without running the
    // stub.
    module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module_)
        throw std::runtime_error("cannot load " + Narrow(path));
}

PayloadModule::~PayloadModule()
{
    // The module is freed first, because the file cannot be deleted while it is still mapped.
    FreeLibrary(module_);
    DeleteFileW(path_.c_str());
}

CreatedNames::CreatedNames(const std::wstring& folder)
    : folder_(folder)
    , directory_(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr))
    , event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    // If the folder cannot be opened or the first read fails, watching_ is false and UntilMarker
    // returns without waiting.
    watching_ = directory_ != INVALID_HANDLE_VALUE && Watch();
}

CreatedNames::~CreatedNames()
{
    if (directory_ != INVALID_HANDLE_VALUE) {
        // Until the cancelled read completes, the system may still write into buffer_ and
        // overlapped_, so the wait must come before CloseHandle.
        CancelIo(directory_);
        DWORD ignored = 0;
        GetOverlappedResult(directory_, &overlapped_, &ignored, TRUE);
        CloseHandle(directory_);
    }
    CloseHandle(event_);
}

bool CreatedNames::Watch()
{
    // The event resets manually, so it is cleared before the next read is started to keep a stale
    // signal from counting.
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
    // The marker is made after the read is armed, so its notification follows every earlier
    // creation, and names reported after it are dropped.
    HANDLE made = CreateFileW((folder_ + marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (made != INVALID_HANDLE_VALUE)
        CloseHandle(made);
    std::vector<std::wstring> names;
    bool markerSeen = false;
    while (watching_ && !markerSeen) {
        DWORD size = 0;
        // A 60-second timeout, a failed read, or a size of 0 (the system could not fit the
        // changes) records "(changes lost)" and stops.
        if (WaitForSingleObject(event_, 60000) != WAIT_OBJECT_0
            || !GetOverlappedResult(directory_, &overlapped_, &size, FALSE) || size == 0) {
            names.push_back(L"(changes lost)");
            break;
        }
        for (const uint8_t* at = buffer_;;) {
            auto info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
            // FileNameLength is in bytes and the name has no terminator.
            std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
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
        // The read is re-armed only while the marker is still unseen.
        if (!markerSeen)
            watching_ = Watch();
    }
    DeleteFileW((folder_ + marker).c_str());
    return names;
}
