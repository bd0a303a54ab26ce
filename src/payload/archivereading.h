// Reading the payload archive from bytes: the trailer, the directory and
// an item stream's header, and decoding an item. Standard C++ without
// Windows headers: the runtime feeds these with the archive where its
// image holds it, and a native build runs the same code on damaged
// archives by the thousand.
#pragma once

#include "archiveformat.h"

#include <cstddef>
#include <cstdint>

// One directory entry as the archive stores it, with room for the longest
// name the format allows. The name is always zero-terminated: the length
// byte allows at most 255 of its 260 bytes.
struct ArchiveEntry {
    uint32_t offset;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t entrySum;
    uint8_t nameLength;
    char name[archive::EntryNameField];
};

namespace archive {

struct Trailer {
    uint32_t checksum;
    uint32_t trailerSum;
    uint32_t directoryOffset;
    uint32_t entryCount;
    uint32_t firstMagic;
    uint32_t secondMagic;
};

// `raw`: the archive's last TrailerSize bytes.
Trailer ParseTrailer(const uint8_t* raw);
// Both magic numbers and the trailer's sum of its own last 16 bytes hold.
bool TrailerIsSound(const uint8_t* raw);

// The most bytes one entry takes: its fixed part and the longest name its
// length byte can announce.
constexpr uint32_t MaxEntrySize = EntryFixedSize + 255;

// The directory's bytes that `count` entries can take at most, of the
// `available` bytes from the directory offset to the end of the archive.
uint64_t DirectoryBytesToRead(uint32_t count, uint64_t available);

// The entry at `at` in `bytes` (the archive from the directory offset on),
// and `at` moved past it; false when the bytes run out within it.
bool NextEntry(const uint8_t* bytes, size_t size, size_t& at, ArchiveEntry& entry);

// What a whole archive in memory reads as, the way the installer reads it
// from its image: nothing at all when there is no sound trailer (no payload,
// and no message); corrupted when the file checksum fails; otherwise its
// directory is read, from `trailer`'s offset, entry by entry with
// NextEntry, as long as the bytes last and no more than its count.
enum class ArchiveState { NoPayload, Corrupted, Listed };
ArchiveState ReadArchive(const uint8_t* bytes, size_t size, Trailer& trailer);

// An item stream's byte sum over `size` bytes of it (StreamSum), built for
// speed: every byte of every item passes through it.
uint32_t SumOfStreamBytes(const uint8_t* bytes, size_t size);

// The file checksum's sum over `size` bytes that start on a block boundary
// of the archive, in ChecksumBlockSize blocks: the sum depends on where the
// blocks end, so the sums of ranges that each start on one add up to the
// sum of all of them.
uint32_t SumOfBlocks(const uint8_t* bytes, size_t size);

// Whether the entry's stream lies within an archive of `archiveSize` bytes.
bool StreamInside(const ArchiveEntry& entry, uint64_t archiveSize);

// An item stream's header, of coded and stored items alike: properties,
// dictionary size and a 64-bit unpacked size that must be known and below
// 4 GiB. A stored item's header must announce exactly the bytes that
// follow it; a coded item's properties must be ones LZMA knows.
enum class StreamKind { Unreadable, Stored, Coded };
struct StreamHeader {
    StreamKind kind = StreamKind::Unreadable;
    uint32_t unpackedSize = 0;
};
StreamHeader ReadStreamHeader(const uint8_t* stream, uint64_t size);

enum class DecodeResult { Decoded, BadData, OutOfMemory };

// Decodes a coded stream (its header read as Coded) into `output`, until
// the output is full or the data's end marker. `produced` receives the
// bytes written in every case.
DecodeResult DecodeCodedStream(const uint8_t* stream, uint64_t size, uint8_t* output, size_t outputSize,
    size_t& produced);

} // namespace archive
