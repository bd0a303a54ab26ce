// The steps of unpacking one archive item, apart, so that the slow one
// (decoding, in memory) can run ahead on another thread while the visible
// ones (the raw copy, the destination file, the messages) keep their place
// in the install.
#pragma once

#include "payload/archivereading.h"

#include <windows.h>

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

// A part of the archive, readable for as long as this object lives: where
// the image holds it, or a view of the program file mapped for it alone
// and unmapped when it goes, so that what the install has read leaves the
// process's memory again.
class ArchiveRange {
public:
    ArchiveRange() = default;
    ~ArchiveRange() { Release(); }
    ArchiveRange(const ArchiveRange&) = delete;
    ArchiveRange& operator=(const ArchiveRange&) = delete;
    ArchiveRange(ArchiveRange&& other) noexcept
        : data_(other.data_)
        , view_(other.view_)
    {
        other.data_ = nullptr;
        other.view_ = nullptr;
    }
    ArchiveRange& operator=(ArchiveRange&& other) noexcept;

    const uint8_t* Data() const { return data_; }
    void Release();

private:
    friend class ArchiveBytes;
    const uint8_t* data_ = nullptr;
    void* view_ = nullptr; // the view to unmap, when mapped for this range
};

// The archive where the installer reads it: the payload resource in the
// executable's image, or the same bytes in the program file, read through
// a mapping of it (the elevated copy's, which holds the file so that
// nobody may change it while it runs). Does not own the mapping.
class ArchiveBytes {
public:
    ArchiveBytes() = default;
    ArchiveBytes(const uint8_t* image, uint64_t size)
        : image_(image)
        , size_(size)
    {
    }
    ArchiveBytes(HANDLE mapping, uint64_t fileOffset, uint64_t size)
        : mapping_(mapping)
        , fileOffset_(fileOffset)
        , size_(size)
    {
    }

    uint64_t Size() const { return size_; }
    // The `size` bytes from `at` on; false when they are not all in the
    // archive, or cannot be mapped.
    bool Read(uint64_t at, uint64_t size, ArchiveRange& out) const;

private:
    const uint8_t* image_ = nullptr;
    HANDLE mapping_ = nullptr;
    uint64_t fileOffset_ = 0;
    uint64_t size_ = 0;
};

// One entry on its way out of the archive.
struct UnpackedEntry {
    // The item's stream, where the archive holds it: never copied. The
    // range keeps it readable; a coded item's is let go once decoded.
    ArchiveRange streamRange;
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
