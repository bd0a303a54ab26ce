// The steps of unpacking one archive item, apart, so that the slow one
// (decoding, in memory) can run ahead on another thread while the visible
// ones (the raw copy, the destination file, the messages) keep their place
// in the install.
#pragma once

#include "payload/archivereading.h"

#include <cstddef>
#include <cstdint>

// A malloc'd block: running short of memory here is an ordinary failure the
// caller reports, not an exception.
class HeapBytes {
public:
    HeapBytes() = default;
    explicit HeapBytes(uint64_t size);
    ~HeapBytes();
    HeapBytes(const HeapBytes&) = delete;
    HeapBytes& operator=(const HeapBytes&) = delete;
    HeapBytes(HeapBytes&& other) noexcept
        : data_(other.data_)
        , size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    HeapBytes& operator=(HeapBytes&& other) noexcept;

    uint8_t* Data() const { return data_; }
    bool Allocated() const { return data_ != nullptr; }
    void Free();

private:
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// What unpacking holds in memory: the bytes of all HeapBytes blocks alive
// at once, and the most they have held since the last reset, for tests to
// hold against the bound that decoding ahead keeps.
uint64_t UnpackingMemoryHeld();
uint64_t UnpackingMemoryPeak();
void ResetUnpackingMemoryPeak();
// Makes a block fail to allocate, as it does when the address space runs
// out, once all blocks together would hold more than `bytes` (0: no
// ceiling): tests meet a 32-bit process's limits with small items.
void SetUnpackingMemoryCeiling(uint64_t bytes);

enum class Outcome { Done, ReadError, WriteError };

// The archive where the installer reads it: the payload resource in the
// executable's mapped image, which nothing may change while it runs.
struct ArchiveBytes {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// One entry on its way out of the archive.
struct UnpackedEntry {
    // The item's stream, where the archive holds it: never copied.
    const uint8_t* stream = nullptr;
    bool streamRead = false; // all `compressedSize` bytes are in the archive
    bool sumMatches = false;
    Outcome decoded = Outcome::ReadError;
    // A stored item's bytes stay where they are, in the stream, after its
    // header; a coded item's are decoded into `output`.
    bool stored = false;
    HeapBytes output;
    size_t produced = 0;

    const uint8_t* Bytes() const { return stored ? stream + archive::StreamHeaderSize : output.Data(); }
};

// Finds the entry's stream in `archive` and checks its byte sum.
void ReadEntryStream(const ArchiveBytes& archive, const ArchiveEntry& entry, UnpackedEntry& unpacked);
// Decodes the stream in memory (an empty stream decodes to an empty file);
// a stored item is only checked: its bytes need no decoding.
void DecodeEntry(const ArchiveEntry& entry, UnpackedEntry& unpacked);
// The same for a stream of `size` bytes from anywhere, read whole; one too
// short for its header is unreadable.
Outcome DecodeToMemory(const uint8_t* stream, uint64_t size, UnpackedEntry& unpacked);
// What unpacking an entry holds in memory: a coded item's decoded bytes;
// nothing for a stored item, whose bytes are written from the archive, or
// for a stream too damaged to decode.
uint64_t UnpackingCost(const ArchiveBytes& archive, const ArchiveEntry& entry);
