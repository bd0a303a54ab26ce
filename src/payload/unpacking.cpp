#include "payload/unpacking.h"

#include "payload/lzmadecode.h"

#include <cstdlib>

namespace {

using namespace archive;

// The stream header, of LZMA and stored items alike: properties,
// dictionary size and a 64-bit size that must be known and below 4 GiB.
bool ParseStreamHeader(const uint8_t* stream, uint64_t size, uint32_t& uncompressedSize)
{
    if (size < StreamHeaderSize)
        return false;
    uncompressedSize = LoadU32(stream + StreamPropertiesSize);
    return LoadU32(stream + StreamPropertiesSize + 4) == 0 && uncompressedSize != UnknownSize;
}

// A stored item's header must announce exactly the bytes that follow it.
Outcome CheckStoredStream(uint64_t size, uint32_t uncompressedSize, UnpackedEntry& unpacked)
{
    if (size - StreamHeaderSize != uncompressedSize)
        return Outcome::ReadError;
    unpacked.stored = true;
    unpacked.produced = uncompressedSize;
    return Outcome::Done;
}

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

void ReadEntryStream(XFile& archive, const ArchiveEntry& entry, UnpackedEntry& unpacked)
{
    // A stream reaching past the end of the archive can only come back short.
    bool inside = static_cast<uint64_t>(entry.offset) + entry.compressedSize <= archive.Size();
    unpacked.stream = HeapBytes(inside ? entry.compressedSize : 0);
    unpacked.streamRead = inside && unpacked.stream.Allocated() && archive.Seek(entry.offset, false)
        && archive.Read(unpacked.stream.Data(), entry.compressedSize) == entry.compressedSize;
    unpacked.sumMatches = unpacked.streamRead && StreamSum(unpacked.stream.Data(), entry.compressedSize) == entry.entrySum;
}

void DecodeEntry(const ArchiveEntry& entry, UnpackedEntry& unpacked)
{
    if (entry.compressedSize == 0) {
        unpacked.decoded = Outcome::Done;
        unpacked.produced = 0;
        return;
    }
    unpacked.decoded = DecodeToMemory(unpacked.stream.Data(), entry.compressedSize, unpacked);
}

uint64_t UnpackingCost(const ArchiveEntry& entry)
{
    return static_cast<uint64_t>(entry.compressedSize) + entry.uncompressedSize;
}

Outcome DecodeToMemory(const uint8_t* stream, uint64_t size, UnpackedEntry& unpacked)
{
    uint32_t uncompressedSize = 0;
    if (!ParseStreamHeader(stream, size, uncompressedSize))
        return Outcome::ReadError;
    if (IsStoredHeader(stream))
        return CheckStoredStream(size, uncompressedSize, unpacked);
    if (stream[0] >= LzmaPropertiesLimit)
        return Outcome::ReadError;
    unpacked.output = HeapBytes(uncompressedSize);
    if (!unpacked.output.Allocated())
        return Outcome::WriteError;
    switch (DecodeLzma(stream, stream + StreamHeaderSize, static_cast<size_t>(size - StreamHeaderSize),
        unpacked.output.Data(), uncompressedSize, unpacked.produced)) {
    case LzmaResult::Decoded:
        return Outcome::Done;
    case LzmaResult::BadData:
        return Outcome::ReadError;
    case LzmaResult::OutOfMemory:
        return Outcome::WriteError;
    }
    return Outcome::ReadError;
}
