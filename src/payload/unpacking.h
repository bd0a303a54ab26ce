// The steps of unpacking one archive item, apart, so that the slow one
// (decoding, in memory) can run ahead on another thread while the visible
// ones (the raw copy, the destination file, the messages) keep their place
// in the install.
#pragma once

#include "core/xfile.h"
#include "payload/payloadarchive.h"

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
    HeapBytes(HeapBytes&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    HeapBytes& operator=(HeapBytes&& other) noexcept;

    uint8_t* Data() const { return data_; }
    bool Allocated() const { return data_ != nullptr; }
    void Free();

private:
    uint8_t* data_ = nullptr;
};

enum class Outcome { Done, ReadError, WriteError };

// One entry on its way out of the archive.
struct UnpackedEntry {
    HeapBytes stream;
    bool streamRead = false; // all `compressedSize` bytes came back
    bool sumMatches = false;
    Outcome decoded = Outcome::ReadError;
    HeapBytes output;
    size_t produced = 0;
};

// Reads the entry's stored stream through `archive` and checks its byte sum.
void ReadEntryStream(XFile& archive, const ArchiveEntry& entry, UnpackedEntry& unpacked);
// Decodes the stream in memory (an empty stream decodes to an empty file).
void DecodeEntry(const ArchiveEntry& entry, UnpackedEntry& unpacked);
// What decoding an entry holds in memory at most: its stream and its bytes.
uint64_t UnpackingCost(const ArchiveEntry& entry);
