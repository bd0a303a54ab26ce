/*
 * Checks and walks the payload archive held in memory. ReadArchive trusts nothing until the
 * trailer's magics, trailer sum and file checksum agree. Then NextEntry steps through the
 * directory using a cursor the caller holds. StreamInside bounds each stream, and ReadStreamHeader
 * tells a stored item from an LZMA-coded one before it is copied or decoded.
 */
#include "payload/archivereading.h"

#include "payload/lzmadecode.h"

#include <cstring>

namespace archive {

Trailer ParseTrailer(const uint8_t* raw)
{
    return Trailer {LoadU32(raw), LoadU32(raw + 4), LoadU32(raw + 8), LoadU32(raw + 12), LoadU32(raw + 16),
        LoadU32(raw + 20)};
}

bool TrailerIsSound(const uint8_t* raw)
{
    Trailer trailer = ParseTrailer(raw);
    return trailer.firstMagic == FirstMagic && trailer.secondMagic == SecondMagic
        && trailer.trailerSum == TrailerSum(raw);
}

uint64_t DirectoryBytesToRead(uint32_t count, uint64_t available)
{
    // The multiplication is done in 64 bits, so a large count cannot wrap, and the result is
    // capped at what the file holds.
    uint64_t most = static_cast<uint64_t>(count) * MaxEntrySize;
    return most < available ? most : available;
}

bool NextEntry(const uint8_t* bytes, size_t size, size_t& at, ArchiveEntry& entry)
{
    if (at > size || size - at < EntryFixedSize)
        return false;
    entry = ArchiveEntry {};
    const uint8_t* fixed = bytes + at;
    entry.offset = LoadU32(fixed);
    entry.compressedSize = LoadU32(fixed + 4);
    entry.uncompressedSize = LoadU32(fixed + 8);
    entry.entrySum = LoadU32(fixed + 12);
    entry.nameLength = fixed[16];
    // The name must fit in the bytes left after the fixed part; on any shortfall the cursor stays
    // where it was.
    if (size - at - EntryFixedSize < entry.nameLength)
        return false;
    std::memcpy(entry.name, fixed + EntryFixedSize, entry.nameLength);
    at += EntryFixedSize + entry.nameLength;
    return true;
}

ArchiveState ReadArchive(const uint8_t* bytes, size_t size, Trailer& trailer)
{
    if (size < TrailerSize || !TrailerIsSound(bytes + size - TrailerSize))
        return ArchiveState::NoPayload;
    trailer = ParseTrailer(bytes + size - TrailerSize);
    // The checksum covers everything before the trailer, the zeroed header area included.
    uint32_t sum = SumOfBlocks(bytes, size - TrailerSize);
    return FinalChecksum(sum) == trailer.checksum ? ArchiveState::Listed : ArchiveState::Corrupted;
}

uint32_t SumOfBlocks(const uint8_t* bytes, size_t size)
{
    uint32_t sum = 0;
    // Blocks are 65536 bytes, a multiple of four, so only the last one has leftover bytes: 65541
    // bytes sum as one full block plus a 5-byte block.
    for (size_t at = 0; at < size; at += ChecksumBlockSize)
        sum += ChecksumOfBlock(bytes + at, size - at < ChecksumBlockSize ? size - at : ChecksumBlockSize);
    return sum;
}

bool StreamInside(const ArchiveEntry& entry, uint64_t archiveSize)
{
    // The sum is taken in 64 bits, so an offset and a size near 4 GiB each cannot wrap past the
    // check.
    return static_cast<uint64_t>(entry.offset) + entry.compressedSize <= archiveSize;
}

StreamHeader ReadStreamHeader(const uint8_t* stream, uint64_t size)
{
    StreamHeader header;
    if (size < StreamHeaderSize)
        return header;
    uint32_t unpackedSize = LoadU32(stream + StreamPropertiesSize);
    if (LoadU32(stream + StreamPropertiesSize + 4) != 0 || unpackedSize == UnknownSize)
        return header;
    if (IsStoredHeader(stream)) {
        // A stored stream is exactly the header longer than its item: a 1000-byte item needs a
        // 1013-byte stream.
        if (size - StreamHeaderSize == unpackedSize)
            header = StreamHeader {StreamKind::Stored, unpackedSize};
        return header;
    }
    if (stream[0] < LzmaPropertiesLimit)
        header = StreamHeader {StreamKind::Coded, unpackedSize};
    return header;
}

DecodeResult DecodeCodedStream(const uint8_t* stream, uint64_t size, uint8_t* output, size_t outputSize,
    size_t& produced)
{
    produced = 0;
    // The second test matters only where size_t is narrower than 64 bits.
    if (size < StreamHeaderSize || size - StreamHeaderSize > SIZE_MAX)
        return DecodeResult::BadData;
    const LzmaResult result = DecodeLzma(stream, stream + StreamHeaderSize,
        static_cast<size_t>(size - StreamHeaderSize), output, outputSize, produced);
    if (result == LzmaResult::Decoded)
        return DecodeResult::Decoded;
    return result == LzmaResult::OutOfMemory ? DecodeResult::OutOfMemory : DecodeResult::BadData;
}

uint32_t SumOfStreamBytes(const uint8_t* bytes, size_t size)
{
    return StreamSum(bytes, size);
}

} // namespace archive
