/*
 * Turns item data into compressed or stored streams and lays those streams out as one archive.
 * Each stream begins with the same header of a properties byte, a 32-bit dictionary size and a
 * 64-bit data size. The LZMA encoder is C code driven through three callback structs whose first
 * member is the interface it calls, so C++ exceptions raised inside a callback are parked in the
 * struct and rethrown once LzmaEnc_Encode has returned. The sample probes compress test pieces to
 * decide between coding and storing. BuildArchive lays out a zeroed header area, then the streams,
 * then a directory of entries, then a trailer.
 */
#include "pack/archive_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "LzmaEnc.h"
#include "little_endian.h"

namespace pack {

namespace {

// Ignores the allocator pointer and uses plain malloc and free, for both the encoder's large and
// small allocations.
void* AllocForLzma(void*, size_t size)
{
    return std::malloc(size);
}
void FreeForLzma(void*, void* address)
{
    std::free(address);
}
ISzAlloc g_lzmaAlloc = {AllocForLzma, FreeForLzma};

// The encoder is C code: exceptions must not cross it, so the reader parks
// them here and reports a read error instead.
struct SourceReader {
    ISeqInStream vtable; // first member: the encoder passes this struct's address back
    // expected is the size the caller declared, delivered counts every byte the source has
    // returned so far, and failure holds an exception caught inside the callback.
    const ByteSource* source;
    uint64_t expected;
    uint64_t delivered;
    std::exception_ptr failure;
};

// Reads at most one byte past the declared size. With expected 10 and delivered 4, room is 7. Once
// delivered reaches 10, room is 1. If that extra byte does arrive, delivered becomes 11 and the
// read fails, which CompressLzmaAlone then reports as data that grew.
SRes ReadFromSource(void* self, void* buffer, size_t* size)
{
    auto* reader = static_cast<SourceReader*>(self);
    try {
        // Asking for one byte beyond the expected end reveals a source that grew.
        const uint64_t room = reader->expected - std::min(reader->delivered, reader->expected) + 1;
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(*size, room));
        const size_t got = (*reader->source)(static_cast<uint8_t*>(buffer), wanted);
        reader->delivered += got;
        *size = reader->delivered > reader->expected ? 0 : got;
        return reader->delivered > reader->expected ? SZ_ERROR_READ : SZ_OK;
    } catch (...) {
        reader->failure = std::current_exception();
        *size = 0;
        return SZ_ERROR_READ;
    }
}

struct VectorWriter {
    ISeqOutStream vtable; // first member, as above
    std::vector<uint8_t>* out;
};

// Appends each block the encoder produces to the output vector and claims the whole size. Any
// exception from the append is swallowed and reported as nothing written.
size_t WriteToVector(void* self, const void* data, size_t size)
{
    auto* writer = static_cast<VectorWriter*>(self);
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        writer->out->insert(writer->out->end(), bytes, bytes + size);
        return size;
    } catch (...) {
        return 0; // the encoder turns a short write into SZ_ERROR_WRITE
    }
}

struct ProgressReport {
    ICompressProgress vtable; // first member, as above
    const CodingProgress* progress;
    std::exception_ptr failure;
};

// Passes on only the count of input bytes consumed; the output count is ignored. An exception
// thrown by the callback stops the encoder and is kept so it can be rethrown.
SRes ReportProgress(void* self, UInt64 inSize, UInt64)
{
    auto* report = static_cast<ProgressReport*>(self);
    try {
        (*report->progress)(inSize);
        return SZ_OK;
    } catch (...) {
        report->failure = std::current_exception();
        return SZ_ERROR_PROGRESS;
    }
}

// Owns one encoder handle. It throws bad_alloc when creation fails and frees the handle on every
// exit path. Copying is deleted so the handle is destroyed exactly once.
class LzmaEncoder {
public:
    LzmaEncoder()
        : handle_(LzmaEnc_Create(&g_lzmaAlloc))
    {
        if (!handle_)
            throw std::bad_alloc();
    }
    ~LzmaEncoder() { LzmaEnc_Destroy(handle_, &g_lzmaAlloc, &g_lzmaAlloc); }
    LzmaEncoder(const LzmaEncoder&) = delete;
    LzmaEncoder& operator=(const LzmaEncoder&) = delete;

    CLzmaEncHandle get() const { return handle_; }

private:
    CLzmaEncHandle handle_;
};

// SZ_ERROR_WRITE is treated as running out of memory because the only way WriteToVector writes
// short is when its append throws.
[[noreturn]] void ThrowEncoderError(SRes result)
{
    if (result == SZ_ERROR_MEM || result == SZ_ERROR_WRITE)
        throw std::bad_alloc();
    throw std::runtime_error("LZMA encoder failed with code " + std::to_string(result));
}

} // namespace

// The level is clamped first. Up to level 5 the dictionary is 2^(2·level+14), so level 3 gives 1
// MiB and level 5 gives 16 MiB. Above level 5 it is 32 MiB. Either way it is then capped at the
// archive's StreamDictionarySize. As a trace, level 6 gives 32 MiB before the cap, 32 fast bytes
// and binary-tree matching.
LzmaSettings SettingsForLevel(int level)
{
    level = std::clamp(level, FastestLevel, StrongestLevel);
    LzmaSettings settings;
    settings.level = level;
    // The encoder's own dictionary for the level, within the archive's.
    const uint32_t levelDictionary = level <= 5 ? 1u << (level * 2 + 14) : 1u << 25;
    settings.dictionarySize = std::min(levelDictionary, archive::StreamDictionarySize);
    settings.fastBytes = level == StrongestLevel ? 273 : level < 7 ? 32 : 64;
    settings.binaryTree = level >= 5;
    return settings;
}

// These are the settings that LooksIncompressible and WorthCoding use for their sample probes.
LzmaSettings SettingsForIncompressible()
{
    // Measured on 20 MB of random bytes: 2.2 s instead of 11.3 s at level 9,
    // four bytes longer.
    return LzmaSettings {StrongestLevel, 64u << 10, 5, true};
}

// The header always records StreamDictionarySize. The encoder's own dictionary is capped at that
// same value below, so the header never names less than the encoder uses.
std::vector<uint8_t> CompressLzmaAlone(const ByteSource& source, uint32_t size, const LzmaSettings& settings,
    const CodingProgress& progress)
{
    std::vector<uint8_t> stream;
    // This is only a capacity hint; the vector grows past it when the data compresses poorly.
    stream.reserve(archive::StreamHeaderSize + size / 2 + 64);
    stream.push_back(archive::StreamProperties);
    Append32(stream, archive::StreamDictionarySize);
    Append64(stream, size);

    // The header is already written, so the stream length in the header is the declared size, not
    // the size the source actually delivers.
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = settings.level;
    props.dictSize = std::min(settings.dictionarySize, archive::StreamDictionarySize);
    // A dictionary larger than the data gains nothing.
    props.reduceSize = size;
    // lc, lp and pb are fixed rather than left to the level. In the LZMA format these three are
    // what the properties byte encodes, so they must agree with the constant byte written at the
    // head of the stream.
    props.lc = 3;
    props.lp = 0;
    props.pb = 2;
    // Below level 5 the encoder uses its fast algorithm; from level 5 on it uses the normal one.
    props.algo = settings.level < 5 ? 0 : 1;
    props.fb = static_cast<int>(settings.fastBytes);
    props.btMode = settings.binaryTree ? 1 : 0;
    props.numHashBytes = 4;
    props.numThreads = 1;

    LzmaEncoder encoder;
    SRes result = LzmaEnc_SetProps(encoder.get(), &props);
    if (result != SZ_OK)
        ThrowEncoderError(result);

    SourceReader reader {{ReadFromSource}, &source, size, 0, nullptr};
    VectorWriter writer {{WriteToVector}, &stream};
    ProgressReport report {{ReportProgress}, &progress, nullptr};
    // If no progress callback is set, the encoder receives a null progress interface instead of
    // the report struct.
    result = LzmaEnc_Encode(encoder.get(), &writer.vtable, &reader.vtable, progress ? &report.vtable : nullptr,
        &g_lzmaAlloc, &g_lzmaAlloc);
    // The checks run in a fixed order. Parked exceptions come first, then the size mismatch, then
    // the encoder's own code. This way the SZ_ERROR_READ produced by the growth check becomes the
    // more precise "grew" message, and a source that ended early while the encoder still returned
    // SZ_OK becomes "shrank".
    if (reader.failure)
        std::rethrow_exception(reader.failure);
    if (report.failure)
        std::rethrow_exception(report.failure);
    if (reader.delivered != size)
        throw std::runtime_error(reader.delivered > size ? "the data grew while it was compressed"
                                                         : "the data shrank while it was compressed");
    if (result != SZ_OK)
        ThrowEncoderError(result);
    return stream;
}

// The size must stay below UINT32_MAX, so exactly UINT32_MAX is also rejected. The lambda copies
// out of memory, advances position, and returns 0 once all size bytes have been handed out.
std::vector<uint8_t> CompressLzmaAlone(const uint8_t* data, size_t size, const LzmaSettings& settings)
{
    if (size >= std::numeric_limits<uint32_t>::max())
        throw std::length_error("an item must be smaller than 4 GiB");
    size_t position = 0;
    ByteSource fromMemory = [&](uint8_t* buffer, size_t capacity) {
        const size_t count = std::min(capacity, size - position);
        if (count)
            std::memcpy(buffer, data + position, count);
        position += count;
        return count;
    };
    return CompressLzmaAlone(fromMemory, static_cast<uint32_t>(size), settings);
}

// Returns true only when there is at least one sample, none is empty, and every sample codes to at
// least 99% of its own length. For example, a 1000-byte sample that codes to 985 bytes gives 98500
// < 99000, so the function returns false.
bool LooksIncompressible(const std::vector<std::vector<uint8_t>>& samples)
{
    if (samples.empty())
        return false;
    for (const std::vector<uint8_t>& sample : samples) {
        if (sample.empty())
            return false;
        const size_t coded = CompressLzmaAlone(sample.data(), sample.size(), SettingsForIncompressible()).size()
            - archive::StreamHeaderSize;
        if (coded * 100 < sample.size() * 99)
            return false;
    }
    return true;
}

// Empty samples are skipped and the coded sizes are summed. The data is worth coding when the
// total saves at least StoreMarginPercent percent. With no non-empty samples both totals are 0 and
// the answer is true.
bool WorthCoding(const std::vector<std::vector<uint8_t>>& samples)
{
    uint64_t sampled = 0;
    uint64_t coded = 0;
    for (const std::vector<uint8_t>& sample : samples) {
        if (sample.empty())
            continue;
        sampled += sample.size();
        coded += CompressLzmaAlone(sample.data(), sample.size(), SettingsForIncompressible()).size()
            - archive::StreamHeaderSize;
    }
    return coded * 100 <= sampled * (100 - StoreMarginPercent);
}

// Uses the same header layout with the stored markers. It reads until exactly size bytes have
// arrived, and a source that returns 0 first has shrunk. A one-byte probe afterwards catches a
// source that still has data.
std::vector<uint8_t> StoredStream(const ByteSource& source, uint32_t size)
{
    std::vector<uint8_t> stream;
    stream.reserve(archive::StreamHeaderSize + static_cast<size_t>(size));
    stream.push_back(archive::StoredProperties);
    Append32(stream, archive::StoredDictionarySize);
    Append64(stream, size);
    // The vector is sized once and the source writes straight into it after the header.
    stream.resize(archive::StreamHeaderSize + static_cast<size_t>(size));
    uint8_t* bytes = stream.data() + archive::StreamHeaderSize;
    size_t delivered = 0;
    while (delivered < size) {
        const size_t got = source(bytes + delivered, size - delivered);
        if (got == 0)
            throw std::runtime_error("the data shrank while it was read");
        delivered += got;
    }
    uint8_t beyond = 0;
    if (source(&beyond, 1) != 0)
        throw std::runtime_error("the data grew while it was read");
    return stream;
}

std::vector<uint8_t> StoredStream(const uint8_t* data, size_t size)
{
    if (size >= std::numeric_limits<uint32_t>::max())
        throw std::length_error("an item must be smaller than 4 GiB");
    size_t position = 0;
    ByteSource fromMemory = [&](uint8_t* buffer, size_t capacity) {
        const size_t count = std::min(capacity, size - position);
        if (count)
            std::memcpy(buffer, data + position, count);
        position += count;
        return count;
    };
    return StoredStream(fromMemory, static_cast<uint32_t>(size));
}

// The full header must be present before IsStoredHeader reads it; a shorter stream counts as not
// stored.
bool IsStored(const ArchiveItem& item)
{
    return item.stream.size() >= archive::StreamHeaderSize && archive::IsStoredHeader(item.stream.data());
}

// Sums the block checksums in ChecksumBlockSize pieces, with the last piece possibly shorter. The
// unsigned sum wraps modulo 2^32. Empty data yields FinalChecksum(0).
uint32_t FileChecksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t at = 0; at < size; at += archive::ChecksumBlockSize)
        sum += archive::ChecksumOfBlock(data + at, std::min<size_t>(archive::ChecksumBlockSize, size - at));
    return archive::FinalChecksum(sum);
}

std::vector<uint8_t> BuildArchive(const std::vector<ArchiveItem>& items)
{
    // The whole size is computed and checked before any byte is built, so a bad name or an
    // oversized archive throws without doing partial work. Each name counts one extra byte for its
    // terminating zero.
    uint64_t total = archive::HeaderAreaSize + archive::TrailerSize;
    for (const ArchiveItem& item : items) {
        if (item.name.empty())
            throw std::invalid_argument("an item has an empty name");
        if (item.name.size() > archive::MaxItemNameLength)
            throw std::invalid_argument("item name longer than 254 characters: " + item.name);
        total += item.stream.size() + archive::EntryFixedSize + item.name.size() + 1;
    }
    // Offsets, lengths and the directory position are all stored as 32-bit values, so the archive
    // itself must fit that range.
    if (total > std::numeric_limits<uint32_t>::max())
        throw std::length_error("the archive would reach 4 GiB");

    std::vector<uint8_t> bytes(archive::HeaderAreaSize, 0);
    bytes.reserve(static_cast<size_t>(total));
    std::vector<uint32_t> offsets;
    for (const ArchiveItem& item : items) {
        // Each item's offset is where its stream starts, counted from the start of the zeroed
        // header area.
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), item.stream.begin(), item.stream.end());
    }

    const auto directoryOffset = static_cast<uint32_t>(bytes.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const ArchiveItem& item = items[i];
        // Each directory entry holds the offset, the stream length, the uncompressed size and the
        // stream sum, then a length byte that counts the terminating zero, then the name and the
        // zero. A name at the limit checked above still fits that one byte.
        Append32(bytes, offsets[i]);
        Append32(bytes, static_cast<uint32_t>(item.stream.size()));
        Append32(bytes, item.uncompressedSize);
        Append32(bytes, archive::StreamSum(item.stream.data(), item.stream.size()));
        bytes.push_back(static_cast<uint8_t>(item.name.size() + 1));
        bytes.insert(bytes.end(), item.name.begin(), item.name.end());
        bytes.push_back(0);
    }

    std::vector<uint8_t> trailer;
    // The file checksum covers everything before the trailer: the header area, the streams and the
    // directory.
    Append32(trailer, FileChecksum(bytes.data(), bytes.size()));
    Append32(trailer, 0); // the trailer sum, once the fields it covers are in place
    Append32(trailer, directoryOffset);
    Append32(trailer, static_cast<uint32_t>(items.size()));
    Append32(trailer, archive::FirstMagic);
    Append32(trailer, archive::SecondMagic);
    // The trailer sum is computed while its own slot still holds zero, then written into that slot
    // low byte first. For example, 0x12345678 is stored as 78 56 34 12.
    const uint32_t trailerSum = archive::TrailerSum(trailer.data());
    for (int i = 0; i < 4; ++i)
        trailer[archive::TrailerSumAt + i] = static_cast<uint8_t>(trailerSum >> (8 * i));
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

} // namespace pack
