#include "payload/unpacking.h"

#include "payload/archivereading.h"

#include "core/xthread.h"

#include <windows.h>

#include <cstdlib>

namespace {

using namespace archive;

// Kept by every HeapBytes block as it is made and freed.
struct MemoryAccount {
    XSlimLock lock;
    uint64_t held = 0;
    uint64_t peak = 0;
    uint64_t ceiling = 0;
};

MemoryAccount account;

bool Reserve(uint64_t size)
{
    XSlimLockHold hold(account.lock);
    if (account.ceiling != 0 && account.held + size > account.ceiling)
        return false;
    account.held += size;
    if (account.held > account.peak)
        account.peak = account.held;
    return true;
}

void Unreserve(uint64_t size)
{
    XSlimLockHold hold(account.lock);
    account.held -= size;
}

} // namespace

uint64_t UnpackingMemoryHeld()
{
    XSlimLockHold hold(account.lock);
    return account.held;
}

uint64_t UnpackingMemoryPeak()
{
    XSlimLockHold hold(account.lock);
    return account.peak;
}

void ResetUnpackingMemoryPeak()
{
    XSlimLockHold hold(account.lock);
    account.peak = account.held;
}

void SetUnpackingMemoryCeiling(uint64_t bytes)
{
    XSlimLockHold hold(account.lock);
    account.ceiling = bytes;
}

HeapBytes::HeapBytes(uint64_t size)
{
    if (size > SIZE_MAX || !Reserve(size))
        return;
    data_ = static_cast<uint8_t*>(std::malloc(size ? static_cast<size_t>(size) : 1));
    if (data_)
        size_ = size;
    else
        Unreserve(size);
}

HeapBytes::~HeapBytes()
{
    Free();
}

HeapBytes& HeapBytes::operator=(HeapBytes&& other) noexcept
{
    if (this != &other) {
        Free();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void HeapBytes::Free()
{
    if (data_) {
        std::free(data_);
        Unreserve(size_);
    }
    data_ = nullptr;
    size_ = 0;
}

ArchiveRange& ArchiveRange::operator=(ArchiveRange&& other) noexcept
{
    if (this != &other) {
        Release();
        data_ = other.data_;
        view_ = other.view_;
        other.data_ = nullptr;
        other.view_ = nullptr;
    }
    return *this;
}

void ArchiveRange::Release()
{
    if (view_)
        UnmapViewOfFile(view_);
    data_ = nullptr;
    view_ = nullptr;
}

bool ArchiveBytes::Read(uint64_t at, uint64_t size, ArchiveRange& out) const
{
    static const uint8_t noBytes[1] = {0};
    out.Release();
    if (at > size_ || size > size_ - at)
        return false;
    if (size == 0 || image_) {
        out.data_ = size == 0 ? noBytes : image_ + at;
        return true;
    }
    if (!mapping_)
        return false;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t start = fileOffset_ + at;
    const uint64_t viewStart = start - start % system.dwAllocationGranularity;
    const uint64_t viewSize = start - viewStart + size;
    if (viewSize > SIZE_MAX)
        return false;
    void* view = MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(viewStart >> 32),
        static_cast<DWORD>(viewStart), static_cast<SIZE_T>(viewSize));
    if (!view)
        return false;
    out.view_ = view;
    out.data_ = static_cast<const uint8_t*>(view) + (start - viewStart);
    return true;
}

void ReadEntryStream(const ArchiveBytes& archive, const ArchiveEntry& entry, UnpackedEntry& unpacked)
{
    unpacked.streamRead = archive.Read(entry.offset, entry.compressedSize, unpacked.streamRange);
    unpacked.stream = unpacked.streamRead ? unpacked.streamRange.Data() : nullptr;
    unpacked.sumMatches = unpacked.streamRead && StreamSum(unpacked.stream, entry.compressedSize) == entry.entrySum;
}

void DecodeEntry(const ArchiveEntry& entry, UnpackedEntry& unpacked)
{
    if (entry.compressedSize == 0) {
        unpacked.decoded = Outcome::Done;
        unpacked.produced = 0;
        return;
    }
    unpacked.decoded = DecodeToMemory(unpacked.stream, entry.compressedSize, unpacked);
    // A decoded item's bytes are in `output`: its stream is no longer needed.
    if (unpacked.decoded == Outcome::Done && !unpacked.stored) {
        unpacked.streamRange.Release();
        unpacked.stream = nullptr;
    }
}

uint64_t UnpackingCost(const ArchiveBytes& archive, const ArchiveEntry& entry)
{
    // Only the header is read: a view of the whole stream would be mapped
    // for nothing.
    ArchiveRange head;
    const uint32_t headSize = entry.compressedSize < StreamHeaderSize ? entry.compressedSize : StreamHeaderSize;
    if (!StreamInside(entry, archive.Size()) || !archive.Read(entry.offset, headSize, head))
        return 0;
    StreamHeader header = ReadStreamHeader(head.Data(), entry.compressedSize);
    return header.kind == StreamKind::Coded ? header.unpackedSize : 0;
}

// Stored items are only checked: their bytes stay in the stream.
Outcome DecodeToMemory(const uint8_t* stream, uint64_t size, UnpackedEntry& unpacked)
{
    StreamHeader header = ReadStreamHeader(stream, size);
    switch (header.kind) {
    case StreamKind::Unreadable:
        return Outcome::ReadError;
    case StreamKind::Stored:
        unpacked.stored = true;
        unpacked.produced = header.unpackedSize;
        return Outcome::Done;
    case StreamKind::Coded:
        break;
    }
    unpacked.output = HeapBytes(header.unpackedSize);
    if (!unpacked.output.Allocated())
        return Outcome::WriteError;
    switch (DecodeCodedStream(stream, size, unpacked.output.Data(), header.unpackedSize, unpacked.produced)) {
    case DecodeResult::Decoded:
        return Outcome::Done;
    case DecodeResult::BadData:
        return Outcome::ReadError;
    case DecodeResult::OutOfMemory:
        return Outcome::WriteError;
    }
    return Outcome::ReadError;
}
