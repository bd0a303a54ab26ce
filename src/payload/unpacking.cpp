#include "payload/unpacking.h"

#include "payload/archivereading.h"

#include <windows.h>

#include <cstdlib>

namespace {

using namespace archive;

// Kept by every HeapBytes block as it is made and freed.
struct MemoryAccount {
    SRWLOCK lock = SRWLOCK_INIT;
    uint64_t held = 0;
    uint64_t peak = 0;
    uint64_t ceiling = 0;
};

MemoryAccount account;

class AccountHold {
public:
    AccountHold() { AcquireSRWLockExclusive(&account.lock); }
    ~AccountHold() { ReleaseSRWLockExclusive(&account.lock); }
    AccountHold(const AccountHold&) = delete;
    AccountHold& operator=(const AccountHold&) = delete;
};

bool Reserve(uint64_t size)
{
    AccountHold hold;
    if (account.ceiling != 0 && account.held + size > account.ceiling)
        return false;
    account.held += size;
    if (account.held > account.peak)
        account.peak = account.held;
    return true;
}

void Unreserve(uint64_t size)
{
    AccountHold hold;
    account.held -= size;
}

} // namespace

uint64_t UnpackingMemoryHeld()
{
    AccountHold hold;
    return account.held;
}

uint64_t UnpackingMemoryPeak()
{
    AccountHold hold;
    return account.peak;
}

void ResetUnpackingMemoryPeak()
{
    AccountHold hold;
    account.peak = account.held;
}

void SetUnpackingMemoryCeiling(uint64_t bytes)
{
    AccountHold hold;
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

void ReadEntryStream(const ArchiveBytes& archive, const ArchiveEntry& entry, UnpackedEntry& unpacked)
{
    unpacked.streamRead = archive.data && StreamInside(entry, archive.size);
    unpacked.stream = unpacked.streamRead ? archive.data + entry.offset : nullptr;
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
}

uint64_t UnpackingCost(const ArchiveBytes& archive, const ArchiveEntry& entry)
{
    if (!archive.data || !StreamInside(entry, archive.size))
        return 0;
    StreamHeader header = ReadStreamHeader(archive.data + entry.offset, entry.compressedSize);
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
