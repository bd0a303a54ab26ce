#include "payload/payloadarchive.h"

#include "core/installlog.h"
#include "core/tempnames.h"
#include "payload/archivereading.h"
#include "payload/decodeahead.h"
#include "payload/unpacking.h"
#include "settings/installsettings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const WCHAR UnreadableFormat[] = L"Error whilst uncompressing '%s', unable to read '%s'";
const WCHAR UnwritableFormat[] = L"Error whilst uncompressing '%s', unable to write '%s'";

using namespace archive;

void ShowCorrupted()
{
    ShowMessage(nullptr, CorruptedInstallMessage, MessageCaption(), MB_OK | MB_ICONERROR);
}

void ShowUncompressError(const WCHAR* format, const XString& destination, const XString& file)
{
    XString message;
    message.Format(format, destination.Text(), file.Text());
    ShowMessage(nullptr, message, MessageCaption(), MB_OK | MB_ICONERROR | MB_TOPMOST);
}

// An item's bytes into a file.
class FileSink : public ByteSink {
public:
    explicit FileSink(XFile& file)
        : file_(file)
    {
    }
    bool Put(const uint8_t* bytes, size_t size) override { return file_.Write(bytes, static_cast<uint32_t>(size)); }

private:
    XFile& file_;
};

// The raw copy of an unreadable stream, which its message names, is made
// only for the message: an install makes no temporary file per item.
bool ReportUnreadable(const ArchiveBytes& archive, const ArchiveEntry& entry, const XString& destination)
{
    XString rawPath;
    MakeTempFile(rawPath, "Ext");
    {
        XFile raw(rawPath);
        raw.Open(GENERIC_WRITE, CREATE_ALWAYS, false);
        ArchiveStreamReader reader(archive, entry.offset);
        for (uint64_t at = 0; raw.IsOpen() && at < entry.compressedSize; at += StreamPieceSize) {
            const size_t piece = PieceAt(at, entry.compressedSize);
            const uint8_t* bytes = reader.Read(at, piece);
            if (!bytes || !raw.Write(bytes, static_cast<uint32_t>(piece)))
                break;
        }
    }
    ShowUncompressError(UnreadableFormat, destination, rawPath);
    ReleaseTempFile(rawPath);
    return false;
}

// A file made new, so that nothing that stood at the path is written
// through. One found standing from an earlier run is removed first, but
// never a link planted at its name: that fails the item.
bool OpenNewFile(XFile& file, const XString& path)
{
    file.Open(GENERIC_WRITE, CREATE_NEW, false);
    if (!file.IsOpen() && GetLastError() == ERROR_FILE_EXISTS && !PathHasLink(path) && DeleteFileW(path))
        file.Open(GENERIC_WRITE, CREATE_NEW, false);
    return file.IsOpen();
}

// Where `size` bytes at `bytes`, in `module`'s image, lie in its file: the
// section that holds them says. False for bytes of no section's file data.
bool FileOffsetInImage(HMODULE module, const uint8_t* bytes, uint64_t size, uint64_t& offsetOut)
{
    // A module loaded as a data file has its low bits set.
    const auto* base =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(module) & ~static_cast<uintptr_t>(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE || bytes < base)
        return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return false;
    const uint64_t rva = static_cast<uint64_t>(bytes - base);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (rva >= section->VirtualAddress && rva - section->VirtualAddress + size <= section->SizeOfRawData) {
            offsetOut = section->PointerToRawData + (rva - section->VirtualAddress);
            return true;
        }
    }
    return false;
}

// Items in name order, case ignored; items of one name in archive order.
bool NameBefore(const XString* names, int a, int b)
{
    const int order = names[a].Compare(names[b], true);
    return order != 0 ? order < 0 : a < b;
}

void SiftDown(int* heap, int root, int end, const XString* names)
{
    for (int child = 2 * root + 1; child < end; root = child, child = 2 * root + 1) {
        if (child + 1 < end && NameBefore(names, heap[child], heap[child + 1]))
            ++child;
        if (!NameBefore(names, heap[root], heap[child]))
            return;
        std::swap(heap[root], heap[child]);
    }
}

// Heapsort: n log n for any directory, in a fraction of std::sort's code.
void SortByName(int* indexes, int count, const XString* names)
{
    for (int root = count / 2; root-- > 0;)
        SiftDown(indexes, root, count, names);
    for (int end = count; end-- > 1;) {
        std::swap(indexes[0], indexes[end]);
        SiftDown(indexes, 0, end, names);
    }
}

} // namespace

PayloadArchive::PayloadArchive()
    : PayloadArchive(GetModuleHandleW(nullptr), HeldOwnExecutable())
{
}

PayloadArchive::PayloadArchive(HMODULE module, HANDLE file)
{
    Load(module, file);
}

PayloadArchive::~PayloadArchive()
{
    // The decoding thread reads the directory until it has ended; an
    // install worker left running past its stop timeout may have left it
    // in the middle of an item.
    StopDecodingAhead();
    for (int i = 0; i < entries_.Count(); ++i)
        delete static_cast<ArchiveEntry*>(entries_[i]);
    entries_.Clear();
    if (mapping_)
        CloseHandle(mapping_);
}

// No payload (no resource, or no sound trailer) lists nothing and says
// nothing; a payload whose checksum fails is corrupted.
void PayloadArchive::Load(HMODULE module, HANDLE file)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(archive::PayloadResourceId), RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (!bytes)
        return;
    const uint64_t size = SizeofResource(module, found);
    archive_ = ArchiveBytes(bytes, size);
    ReadThroughFile(module, file, bytes, size);
    ArchiveRange tail;
    if (size < TrailerSize || !archive_.Read(size - TrailerSize, TrailerSize, tail) || !TrailerIsSound(tail.Data()))
        return;
    const Trailer trailer = ParseTrailer(tail.Data());
    tail.Release();
    if (!ChecksumMatches(trailer.checksum)) {
        ShowCorrupted();
        return;
    }
    ReadDirectory(trailer.directoryOffset, trailer.entryCount);
}

// Read in place, the archive's pages stay in the process's working set once
// read, 50 MB and more for a large payload. Read through views of the file,
// each part leaves it again once checked or placed. The file's bytes are
// the image's: the section headers say where the resource lies in the
// file, and its last bytes must match.
void PayloadArchive::ReadThroughFile(HMODULE module, HANDLE file, const uint8_t* bytes, uint64_t size)
{
    uint64_t offset = 0;
    LARGE_INTEGER fileSize {};
    if (!file || file == INVALID_HANDLE_VALUE || size == 0 || !FileOffsetInImage(module, bytes, size, offset)
        || !GetFileSizeEx(file, &fileSize) || offset + size > static_cast<uint64_t>(fileSize.QuadPart))
        return;
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping_)
        return;
    const ArchiveBytes throughFile(mapping_, offset, size);
    const uint64_t compared = size < TrailerSize ? size : TrailerSize;
    ArchiveRange tail;
    if (throughFile.Read(size - compared, compared, tail)
        && std::memcmp(tail.Data(), bytes + size - compared, static_cast<size_t>(compared)) == 0) {
        archive_ = throughFile;
        return;
    }
    CloseHandle(mapping_);
    mapping_ = nullptr;
}

// A few megabytes at a time, each part let go once summed.
bool PayloadArchive::ChecksumMatches(uint32_t stored) const
{
    constexpr uint64_t Window = 64 * uint64_t {ChecksumBlockSize};
    const uint64_t covered = archive_.Size() - TrailerSize;
    uint32_t sum = 0;
    for (uint64_t at = 0; at < covered; at += Window) {
        const uint64_t length = covered - at < Window ? covered - at : Window;
        ArchiveRange part;
        if (!archive_.Read(at, length, part))
            return false;
        sum += SumOfBlocks(part.Data(), static_cast<size_t>(length));
    }
    // 0 is kept free so that a zeroed trailer can never pass.
    return FinalChecksum(sum) == stored;
}

// Reads no further than `count` entries can reach: a damaged count or
// offset cannot make the reader hold more than the archive.
void PayloadArchive::ReadDirectory(uint32_t offset, uint32_t count)
{
    if (offset >= archive_.Size())
        return;
    const uint64_t size = DirectoryBytesToRead(count, archive_.Size() - offset);
    ArchiveRange directory;
    if (size > SIZE_MAX || !archive_.Read(offset, size, directory))
        return;
    size_t at = 0;
    ArchiveEntry entry;
    for (uint32_t i = 0; i < count && NextEntry(directory.Data(), static_cast<size_t>(size), at, entry); ++i)
        entries_.Add(new ArchiveEntry(entry));
    IndexNames();
}

void PayloadArchive::IndexNames()
{
    const int count = ItemCount();
    names_.reset(new XString[count ? count : 1]);
    byName_.reset(new int[count ? count : 1]);
    for (int i = 0; i < count; ++i) {
        names_[i] = XString(EntryAt(i).name);
        byName_[i] = i;
    }
    SortByName(byName_.get(), count, names_.get());
}

void PayloadArchive::EntriesNamed(const WCHAR* name, int& first, int& count) const
{
    const XString* names = names_.get();
    const int* begin = byName_.get();
    const int* end = begin + ItemCount();
    const int* from = std::lower_bound(begin, end, name,
        [names](int index, const WCHAR* wanted) { return names[index].Compare(wanted, true) < 0; });
    const int* to = from;
    while (to != end && names[*to].Compare(name, true) == 0)
        ++to;
    first = static_cast<int>(from - begin);
    count = static_cast<int>(to - from);
}

int PayloadArchive::ItemCount() const
{
    return entries_.Count();
}

const ArchiveEntry& PayloadArchive::EntryAt(int index) const
{
    return *static_cast<const ArchiveEntry*>(entries_[index]);
}

XString PayloadArchive::ItemName(int index) const
{
    if (index < 0 || index >= ItemCount())
        return XString();
    return names_[index];
}

bool PayloadArchive::FindItem(const WCHAR* name, ArchiveEntry* entryOut) const
{
    if (entryOut)
        std::memset(entryOut, 0, sizeof *entryOut);
    int first = 0;
    int count = 0;
    EntriesNamed(name, first, count);
    if (count == 0)
        return false;
    if (entryOut)
        *entryOut = EntryAt(byName_[first]);
    return true;
}

bool PayloadArchive::ExtractItem(const WCHAR* name, const XString& destination)
{
    bool extracted = false;
    int first = 0;
    int count = 0;
    EntriesNamed(name, first, count);
    for (int i = first; i < first + count; ++i) {
        if (ExtractEntry(byName_[i], destination))
            extracted = true;
    }
    return extracted;
}

archive::UnpackResult PayloadArchive::Unpack(int index, ByteSink& sink)
{
    archive::UnpackResult result;
    if (ahead_ && ahead_->Take(index, sink, result))
        return result;
    LzmaStream decoder(CountedMemory);
    return UnpackEntry(archive_, EntryAt(index), sink, decoder);
}

int PayloadArchive::OnlyEntryNamed(const WCHAR* name) const
{
    int first = 0;
    int count = 0;
    EntriesNamed(name, first, count);
    return count == 1 ? byName_[first] : -1;
}

bool PayloadArchive::PlaceNewFile(const WCHAR* name, const XString& target)
{
    int index = OnlyEntryNamed(name);
    XFile out(target);
    if (index < 0)
        return false;
    out.Open(GENERIC_WRITE, CREATE_NEW, false);
    if (!out.IsOpen())
        return false;
    FileSink sink(out);
    if (Unpack(index, sink) == archive::UnpackResult::Done)
        return true;
    out.Close();
    DeleteFileW(target);
    return false;
}

void PayloadArchive::StartDecodingAhead(const XStringList& names)
{
    StopDecodingAhead();
    std::unique_ptr<int[]> plan(new int[names.Count() ? names.Count() : 1]);
    int planned = 0;
    for (int n = 0; n < names.Count(); ++n) {
        // Items of one name stored more than once are unpacked as they come.
        int only = OnlyEntryNamed(*names.Get(n));
        if (only >= 0)
            plan[planned++] = only;
    }
    ahead_.reset(new DecodeAhead(archive_, entries_, static_cast<std::unique_ptr<int[]>&&>(plan), planned));
}

void PayloadArchive::StopDecodingAhead()
{
    ahead_.reset();
}

// The item is written under a name of its own beside the destination and
// takes the destination's place only once whole and its sum checked: a
// damaged item leaves no part of itself there, and a file that stood there
// as it was.
bool PayloadArchive::ExtractEntry(int index, const XString& destination)
{
    XString partial = destination;
    partial += L".partial";
    archive::UnpackResult result = archive::UnpackResult::Unwritable;
    {
        XFile out(partial);
        if (OpenNewFile(out, partial)) {
            FileSink sink(out);
            result = Unpack(index, sink);
        }
    }
    if (result == archive::UnpackResult::Done && MoveFileExW(partial, destination, MOVEFILE_REPLACE_EXISTING))
        return true;
    DeleteFileW(partial);
    if (result == archive::UnpackResult::Damaged)
        return false;
    if (result == archive::UnpackResult::Unreadable)
        return ReportUnreadable(archive_, EntryAt(index), destination);
    ShowUncompressError(UnwritableFormat, destination, destination);
    return false;
}

bool DecompressFile(const XString& source, const XString& destination)
{
    XFile in(source);
    in.Open(GENERIC_READ, OPEN_EXISTING, false);
    ArchiveEntry stream {};
    stream.compressedSize = in.IsOpen() ? static_cast<uint32_t>(in.Size()) : 0;
    HANDLE mapping = stream.compressedSize ? CreateFileMappingW(in.Handle(), nullptr, PAGE_READONLY, 0, 0, nullptr)
                                           : nullptr;
    const ArchiveBytes file(mapping, 0, mapping ? stream.compressedSize : 0);
    XFile out(destination);
    out.Open(GENERIC_WRITE, CREATE_ALWAYS, false);
    archive::UnpackResult result = archive::UnpackResult::Unwritable;
    if (out.IsOpen()) {
        // The file's own sum stands in for the entry sum it lacks.
        ArchiveStreamReader reader(file, 0);
        for (uint64_t at = 0; at < file.Size(); at += StreamPieceSize) {
            const size_t piece = PieceAt(at, file.Size());
            const uint8_t* bytes = reader.Read(at, piece);
            stream.entrySum += bytes ? SumOfStreamBytes(bytes, piece) : 0;
        }
        FileSink sink(out);
        LzmaStream decoder(CountedMemory);
        result = UnpackStream(reader, stream, sink, decoder);
    }
    if (mapping)
        CloseHandle(mapping);
    if (result == archive::UnpackResult::Done)
        return true;
    ShowUncompressError(result == archive::UnpackResult::Unwritable || result == archive::UnpackResult::OutOfMemory
            ? UnwritableFormat
            : UnreadableFormat,
        destination, result == archive::UnpackResult::Unwritable ? destination : source);
    return false;
}
