// The payload archive's format, shared by the installer that reads it and
// the packer that writes it: the one place its numbers and sums are
// defined. Plain C++ without Windows headers, so the packer builds on any
// system.
//
//   offset 0              HeaderAreaSize zero bytes (counted by the file checksum)
//   offset 128            the item streams, one after another
//   directory offset      the directory: one entry per item
//   file size - 24        the trailer
//
// All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive {

// The executable carries the archive as this RT_RCDATA resource.
constexpr uint16_t PayloadResourceId = 24356;
// The item that holds the runtime alone, without any payload, as the
// packer built it (the vendor's icon and version, signed when the setup
// is): what the install writes as the uninstaller. Setups packed before
// it existed lack it, and their own file serves.
constexpr char UninstallerItem[] = "setup.uninstall.exe";

constexpr uint32_t HeaderAreaSize = 128;

// Trailer: file checksum, trailer sum, directory offset, entry count and
// the two magic numbers, one u32 each.
constexpr uint32_t TrailerSize = 24;
constexpr uint32_t TrailerChecksumAt = 0;
constexpr uint32_t TrailerSumAt = 4;
constexpr uint32_t TrailerDirectoryAt = 8;
constexpr uint32_t TrailerCountAt = 12;
constexpr uint32_t TrailerFirstMagicAt = 16;
constexpr uint32_t TrailerSecondMagicAt = 20;
// The trailer sum covers the bytes from here to the trailer's end.
constexpr uint32_t TrailerSummedFrom = TrailerDirectoryAt;
constexpr uint32_t FirstMagic = 0x03345283;
constexpr uint32_t SecondMagic = 0x0EFFF343;

// Directory entry: stream offset, stream size, unpacked size, stream byte
// sum (u32 each), the name's length byte (terminator included) and the
// zero-terminated 8-bit name.
constexpr uint32_t EntryFixedSize = 17;
constexpr uint32_t EntryNameField = 260;
constexpr uint32_t MaxItemNameLength = 254;

// An item's stream is LZMA-alone: properties byte, dictionary size (u32),
// unpacked size (u64, below 4 GiB and never 0xFFFFFFFF), then the coded
// data.
constexpr uint32_t StreamPropertiesSize = 5;
constexpr uint32_t StreamHeaderSize = StreamPropertiesSize + 8;
constexpr uint8_t StreamProperties = 0x5D; // lc 3, lp 0, pb 2
constexpr uint32_t StreamDictionarySize = 8u << 20;
constexpr uint32_t UnknownSize = 0xFFFFFFFF;

// A stored item, which coding would not make smaller enough to be worth
// decoding, has the same header with a properties byte no LZMA stream has
// (theirs are below 225), so that a reader of LZMA items only fails on it
// rather than misreading it; a dictionary size of 0; and the item's size.
// The item's bytes follow unchanged: the stream is the header longer than
// the item.
constexpr uint8_t StoredProperties = 0xFF;
constexpr uint32_t StoredDictionarySize = 0;

// The largest item: its size must be known and below 4 GiB. The installer
// streams items through a bounded window, so memory sets no lower limit.
constexpr uint32_t MaxItemSize = UnknownSize - 1;

// The checksum reads the archive in blocks of this size.
constexpr uint32_t ChecksumBlockSize = 65536;

inline uint32_t LoadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

// Whether a stream header (StreamHeaderSize bytes) is a stored item's.
inline bool IsStoredHeader(const uint8_t* header)
{
    return header[0] == StoredProperties && LoadU32(header + 1) == StoredDictionarySize;
}

// One block's share of the file checksum: its whole little-endian words,
// then the bytes left over. Every block but the last is a multiple of four
// bytes long, so the shares of the blocks add up to the sum over the whole.
inline uint32_t ChecksumOfBlock(const uint8_t* block, size_t size)
{
    uint32_t sum = 0;
    size_t whole = size - size % 4;
    for (size_t i = 0; i < whole; i += 4)
        sum += LoadU32(block + i);
    for (size_t i = whole; i < size; ++i)
        sum += block[i];
    return sum;
}

// The stored file checksum is never 0.
inline uint32_t FinalChecksum(uint32_t sum)
{
    return sum == 0 ? 1 : sum;
}

// A stream's byte sum, as its directory entry keeps it. Every byte of every
// item passes through it, so it adds four bytes at a time: the even and
// the odd bytes of each word go into the two 16-bit halves of one
// register, which cannot carry from the low half into the high one within
// 128 words (128 * 2 * 255 < 65536).
inline uint32_t StreamSum(const uint8_t* bytes, size_t size)
{
    constexpr size_t WordsPerRun = 128;
    uint32_t sum = 0;
    size_t at = 0;
    while (size - at >= 4) {
        size_t words = (size - at) / 4 < WordsPerRun ? (size - at) / 4 : WordsPerRun;
        uint32_t halves = 0;
        for (size_t w = 0; w < words; ++w, at += 4) {
            uint32_t word = LoadU32(bytes + at);
            halves += (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu);
        }
        sum += (halves & 0xFFFFu) + (halves >> 16);
    }
    for (; at < size; ++at)
        sum += bytes[at];
    return sum;
}

// The trailer sum: its bytes from TrailerSummedFrom on, each as a signed
// byte.
inline uint32_t TrailerSum(const uint8_t* trailer)
{
    int32_t sum = 0;
    for (uint32_t i = TrailerSummedFrom; i < TrailerSize; ++i)
        sum += static_cast<int8_t>(trailer[i]);
    return static_cast<uint32_t>(sum);
}

} // namespace archive
