// Unpacking archive items as streams: the archive read through views of a
// piece at a time, and the memory unpacking holds, counted.
#pragma once

#include "payload/itemstream.h"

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

// An entry's stream in the archive, read a view per piece.
class ArchiveStreamReader : public archive::StreamReader {
public:
    ArchiveStreamReader(const ArchiveBytes& archive, uint64_t offset)
        : archive_(archive)
        , offset_(offset)
    {
    }
    const uint8_t* Read(uint64_t at, size_t size) override;

private:
    const ArchiveBytes& archive_;
    uint64_t offset_;
    ArchiveRange piece_;
};

// The decoder's window, counted with the rest of unpacking's memory.
extern const LzmaMemory CountedMemory;

// Unpacks the entry from `archive` into `sink` (archive::UnpackStream).
archive::UnpackResult UnpackEntry(const ArchiveBytes& archive, const ArchiveEntry& entry, ByteSink& sink,
    LzmaStream& decoder);
