/*
 * Three fuzz readers check rules that must hold for any input, and Require aborts as soon as one
 * breaks. Archive inputs are listed and unpacked, then resealed so their magics and sums fit, then
 * listed and unpacked again. Coded streams are decoded whole into a bounded buffer, then streamed
 * through UnpackStream, and the two results must agree. Script inputs are split into lines, and
 * the value lines after each header are widened and macro-expanded with OddFolder's folders.
 */
#include "fuzzinputs.h"

#include "itemunpacking.h"
#include "payload/archivereading.h"
#include "payload/itemstream.h"
#include "macrotext.h"
#include "script/scripttext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The most a coded item may unpack to here: a damaged header may announce
// up to 4 GiB.
const uint32_t LargestUnpacked = 1u << 20;

// Require prints the broken rule and aborts, which makes libFuzzer keep the input as a crash.
void Require(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", rule);
        std::abort();
    }
}

// PutU32 writes the low byte first. For example, 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// UnpackItem is capped at LargestUnpacked, and items that were not unpacked are skipped. A coded
// entry with compressedSize 0 has no header to compare against.
void UnpackEvery(const std::vector<uint8_t>& bytes, const ArchiveListing& listing)
{
    for (const ArchiveEntry& entry : listing.entries) {
        Require(std::strlen(entry.name) <= entry.nameLength, "a name ends within its length");
        UnpackedItem item = UnpackItem(bytes.data(), bytes.size(), entry, LargestUnpacked);
        if (item.fate != ItemFate::Unpacked)
            continue;
        if (item.stored)
            Require(item.bytes.size() + archive::StreamHeaderSize == entry.compressedSize,
                "a stored item is its stream without the header");
        else if (entry.compressedSize > 0)
            Require(item.bytes.size()
                    <= archive::ReadStreamHeader(bytes.data() + entry.offset, entry.compressedSize).unpackedSize,
                "a coded item unpacks to no more than its header says");
    }
}

// Magic numbers, entry sums, trailer sum and file checksum made to fit.
void Reseal(std::vector<uint8_t>& bytes)
{
    // The trailer is the last TrailerSize bytes. ReadArchiveInput calls Reseal only when the input
    // is at least that long.
    uint8_t* trailer = bytes.data() + bytes.size() - archive::TrailerSize;
    archive::Trailer fields = archive::ParseTrailer(trailer);
    size_t at = fields.directoryOffset;
    // The loop stops after entryCount entries or when an entry's fixed part would pass the end.
    // Entries are read with offset at 0, size at 4, sum at 12 and a name length byte at 16.
    for (uint32_t i = 0; i < fields.entryCount && at + archive::EntryFixedSize <= bytes.size(); ++i) {
        uint32_t offset = archive::LoadU32(&bytes[at]);
        uint32_t size = archive::LoadU32(&bytes[at + 4]);
        // The sum is taken in 64 bits, so an offset of 0xFFFFFFF0 with size 0x20 is 0x100000010
        // and out of range, not 0x10.
        if (static_cast<uint64_t>(offset) + size <= bytes.size())
            PutU32(&bytes[at + 12], archive::StreamSum(bytes.data() + offset, size));
        // Entries vary in length, so the next one begins after the fixed part and this entry's
        // name.
        at += archive::EntryFixedSize + bytes[at + 16];
    }
    // Last, as an entry may lie over the trailer.
    PutU32(trailer + archive::TrailerFirstMagicAt, archive::FirstMagic);
    PutU32(trailer + archive::TrailerSecondMagicAt, archive::SecondMagic);
    PutU32(trailer + archive::TrailerSumAt, archive::TrailerSum(trailer));
    // The file checksum covers every byte before the trailer, including the entry sums just
    // written, in ChecksumBlockSize blocks with a shorter last block.
    uint32_t sum = 0;
    size_t covered = bytes.size() - archive::TrailerSize;
    for (size_t from = 0; from < covered; from += archive::ChecksumBlockSize)
        sum += archive::ChecksumOfBlock(bytes.data() + from,
            covered - from < archive::ChecksumBlockSize ? covered - from : archive::ChecksumBlockSize);
    PutU32(trailer + archive::TrailerChecksumAt, archive::FinalChecksum(sum));
}

std::u16string Widened(std::string_view line)
{
    // Going through unsigned char maps byte 0xE9 to U+00E9 and not to a sign-extended value.
    std::u16string text;
    for (char byte : line)
        text += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return text;
}

// Folders as odd as a machine may have them: holding later macros,
// doubled backslashes, a network path, nothing, or missing.
std::optional<std::u16string> OddFolder(PathMacro macro)
{
    switch (macro) {
    case PathMacro::Destination:
        return u"<program files><SOURCE>\\\\App\\";
    case PathMacro::Source:
        return u"\\\\server\\share\\";
    case PathMacro::StartPrograms:
        return std::nullopt;
    case PathMacro::Desktop:
        return u"";
    default:
        return u"C:\\Folder\\";
    }
}

// The stream in memory, read piece by piece as the runtime reads it.
class WholeStream : public archive::StreamReader {
public:
    // The whole stream must already be in memory at bytes.
    explicit WholeStream(const uint8_t* bytes)
        : bytes_(bytes)
    {
    }
    // Read returns a pointer to offset at and ignores the size, because no piece needs copying.
    const uint8_t* Read(uint64_t at, size_t) override { return bytes_ + at; }

private:
    const uint8_t* bytes_;
};

// Collected appends every piece in order and never refuses one.
class Collected : public ByteSink {
public:
    bool Put(const uint8_t* bytes, size_t size) override
    {
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return true;
    }
    std::vector<uint8_t> bytes_;
};

} // namespace

void ReadArchiveInput(const uint8_t* data, size_t size)
{
    // The input is copied because Reseal rewrites the bytes in place.
    std::vector<uint8_t> bytes(data, data + size);
    ArchiveListing listing = ListArchive(bytes.data(), bytes.size());
    if (listing.state != archive::ArchiveState::Listed)
        Require(listing.entries.empty(), "an archive that is not listed has no entries");
    UnpackEvery(bytes, listing);
    // An input shorter than a trailer has nothing to reseal.
    if (bytes.size() < archive::TrailerSize)
        return;
    Reseal(bytes);
    listing = ListArchive(bytes.data(), bytes.size());
    // After resealing, every check that ListArchive makes beyond the magics and sums must pass.
    Require(listing.state == archive::ArchiveState::Listed, "a resealed archive is listed");
    UnpackEvery(bytes, listing);
}

void ReadStreamInput(const uint8_t* data, size_t size)
{
    archive::StreamHeader header = archive::ReadStreamHeader(data, size);
    // A stored header must announce exactly the bytes that follow it.
    if (header.kind == archive::StreamKind::Stored)
        Require(header.unpackedSize + archive::StreamHeaderSize == size, "a stored header announces what follows");
    if (header.kind != archive::StreamKind::Coded)
        return;
    // The output buffer is capped. A header announcing 4 GiB gets a 1 MiB buffer.
    std::vector<uint8_t> output(header.unpackedSize < LargestUnpacked ? header.unpackedSize : LargestUnpacked);
    size_t produced = 0;
    archive::DecodeResult whole = archive::DecodeCodedStream(data, size, output.data(), output.size(), produced);
    Require(produced <= output.size(), "decoding stops where the output ends");
    // The streamed comparison needs the whole output to fit and the size to fit in
    // entry.compressedSize.
    if (header.unpackedSize > LargestUnpacked || size > UINT32_MAX)
        return;
    // Streamed through a bounded window, the item comes out as decoded whole.
    ArchiveEntry entry {};
    entry.compressedSize = static_cast<uint32_t>(size);
    // The entry sum is computed from the data itself, so the sum check inside UnpackStream passes.
    entry.entrySum = archive::StreamSum(data, size);
    WholeStream reader(data);
    Collected sink;
    LzmaStream decoder(HeapMemory);
    archive::UnpackResult streamed = archive::UnpackStream(reader, entry, sink, decoder);
    // Decoding whole and streaming must succeed or fail together.
    Require((whole == archive::DecodeResult::Decoded) == (streamed == archive::UnpackResult::Done),
        "streaming succeeds where decoding whole does");
    if (streamed == archive::UnpackResult::Done)
        Require(sink.bytes_.size() == produced
                && (produced == 0 || std::memcmp(sink.bytes_.data(), output.data(), produced) == 0),
            "streaming gives the bytes decoding whole gives");
}

void ReadScriptInput(const uint8_t* data, size_t size)
{
    ScriptText text(reinterpret_cast<const char*>(data), size);
    std::string_view line;
    while (text.NextLine(line)) {
        // NextLine returns lines without their terminators.
        Require(line.find_first_of("\r\n") == std::string_view::npos, "a line holds no line end");
        const ScriptSection* section = SectionHeadedBy(line);
        if (!section)
            continue;
        // Each section's valueLines lines after its header are expanded. Lines missing at the end
        // of the input are taken as empty.
        for (int i = 0; i < section->valueLines; ++i) {
            if (!text.NextLine(line))
                line = std::string_view();
            std::u16string value = Widened(line);
            std::u16string expanded = ExpandPathMacros(value, OddFolder);
            // For a value with no '<', the expanded text may be at most one character longer than
            // the value.
            if (value.find(u'<') == std::u16string::npos)
                Require(expanded.size() <= value.size() + 1, "text without macros only loses backslashes");
        }
    }
}
