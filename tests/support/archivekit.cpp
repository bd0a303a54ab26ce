/*
 * Builds test archives through the pack writer and then reads and patches their raw bytes. An item
 * can be LZMA-coded content, stored content, or a large run of zeros, and its stream can be padded
 * with zero bytes to a set length. The reading helpers find the directory and entry count from
 * fields in the trailer at the end of the file, then walk the entries. The reseal helpers
 * recompute an entry's stream sum and the trailer's sums after bytes change. Damager reads entry
 * positions from an intact archive once, then applies one random kind of damage to a copy per
 * call.
 */
#include "archivekit.h"

#include "pack/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>

namespace {

// The source hands out zero bytes in chunks of at most capacity, until size bytes have been
// produced.
std::vector<uint8_t> CodeZeros(uint32_t size)
{
    uint32_t produced = 0;
    pack::ByteSource zeros = [&](uint8_t* buffer, size_t capacity) {
        size_t count = std::min<size_t>(capacity, size - produced);
        std::memset(buffer, 0, count);
        produced += static_cast<uint32_t>(count);
        return count;
    };
    return pack::CompressLzmaAlone(zeros, size, pack::SettingsForLevel(pack::FastestLevel));
}

// Large runs of zeros take a while to code under emulation; each size is
// coded once.
const std::vector<uint8_t>& ZerosStream(uint32_t size)
{
    // Coded streams are kept for the life of the process. Map nodes do not move on insertion, so
    // the returned reference stays valid.
    static std::map<uint32_t, std::vector<uint8_t>> coded;
    auto found = coded.find(size);
    if (found == coded.end())
        found = coded.emplace(size, CodeZeros(size)).first;
    return found->second;
}

} // namespace

// Zeros take precedence over stored, and stored over coded. Empty content is left with an empty
// stream unless codeEmpty is set. A stream shorter than streamLength is padded with zero bytes,
// and a longer one is never cut.
Bytes MakeArchive(const std::vector<TestItem>& items)
{
    std::vector<pack::ArchiveItem> packed;
    for (const TestItem& item : items) {
        pack::ArchiveItem archived;
        archived.name = item.name;
        archived.uncompressedSize = static_cast<uint32_t>(item.content.size());
        if (item.zeros) {
            archived.uncompressedSize = item.zeros;
            archived.stream = ZerosStream(item.zeros);
        } else if (item.stored) {
            archived.stream =
                pack::StoredStream(reinterpret_cast<const uint8_t*>(item.content.data()), item.content.size());
        } else if (!item.content.empty() || item.codeEmpty) {
            archived.stream = pack::CompressLzmaAlone(reinterpret_cast<const uint8_t*>(item.content.data()),
                item.content.size(),
                item.incompressible ? pack::SettingsForIncompressible() : pack::SettingsForLevel(pack::StrongestLevel));
        }
        if (archived.stream.size() < item.streamLength)
            archived.stream.resize(item.streamLength, 0);
        packed.push_back(std::move(archived));
    }
    return pack::BuildArchive(packed);
}

// The name comes with empty content. The size comes from zeros, not from the content.
TestItem Zeros(const std::string& name, uint32_t size, uint32_t streamLength)
{
    TestItem item {name, ""};
    item.zeros = size;
    item.streamLength = streamLength;
    return item;
}

std::string RandomContent(size_t size, uint32_t seed)
{
    // A seeded mt19937 gives the same bytes for the same seed. Each byte keeps the low 8 bits of
    // one draw.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

TestItem Noise(const std::string& name, size_t size, uint32_t seed)
{
    TestItem item {name, RandomContent(size, seed)};
    item.incompressible = true;
    return item;
}

TestItem Stored(const std::string& name, const std::string& content)
{
    TestItem item {name, content};
    item.stored = true;
    return item;
}

// The header is inspected only if the entry's stream is at least as long as one.
bool IsStoredEntry(const Bytes& archive, const EntryView& entry)
{
    return entry.compressedSize >= archive::StreamHeaderSize && archive::IsStoredHeader(archive.data() + entry.offset);
}

// Little-endian, and at() throws past the end. For example, bytes 01 02 00 00 give 0x201 = 513.
uint32_t U32At(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8
        | static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

void PutU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// The trailer is the last TrailerSize bytes of the archive.
size_t TrailerAt(const Bytes& bytes)
{
    return bytes.size() - archive::TrailerSize;
}

size_t DirectoryAt(const Bytes& bytes)
{
    return U32At(bytes, TrailerAt(bytes) + 8);
}

// Each entry holds four 32-bit fields, then a name length at +16 that counts one terminating byte,
// then the name at +17. The next entry starts EntryFixedSize plus that length further on.
std::vector<EntryView> Entries(const Bytes& bytes)
{
    std::vector<EntryView> entries;
    size_t at = DirectoryAt(bytes);
    uint32_t count = U32At(bytes, TrailerAt(bytes) + 12);
    for (uint32_t i = 0; i < count; ++i) {
        EntryView entry {at, U32At(bytes, at), U32At(bytes, at + 4), U32At(bytes, at + 8), U32At(bytes, at + 12), ""};
        size_t nameLength = bytes.at(at + 16);
        entry.name.assign(reinterpret_cast<const char*>(&bytes.at(at + 17)), nameLength - 1);
        entries.push_back(entry);
        at += archive::EntryFixedSize + nameLength;
    }
    return entries;
}

EntryView EntryNamed(const Bytes& bytes, const std::string& name)
{
    for (const EntryView& entry : Entries(bytes)) {
        if (entry.name == name)
            return entry;
    }
    throw std::logic_error("no entry named " + name);
}

// The trailer's own sum is written before the file checksum, which covers only the bytes before
// the trailer and is stored at its start.
void ResealTrailer(Bytes& bytes)
{
    size_t trailer = TrailerAt(bytes);
    PutU32(bytes, trailer + archive::TrailerSumAt, archive::TrailerSum(bytes.data() + trailer));
    PutU32(bytes, trailer, pack::FileChecksum(bytes.data(), trailer));
}

void ResealEntry(Bytes& bytes, size_t entryAt)
{
    uint32_t offset = U32At(bytes, entryAt);
    uint32_t size = U32At(bytes, entryAt + 4);
    // The sum is recomputed only when the stream lies inside the bytes. The 64-bit addition keeps
    // offset 0xFFFFFFF0 plus size 0x20 from wrapping to a small value.
    if (static_cast<uint64_t>(offset) + size <= bytes.size())
        PutU32(bytes, entryAt + 12, archive::StreamSum(bytes.data() + offset, size));
}

// Mixes text lines with runs of one repeated byte, so the content compresses but not trivially,
// then cuts it to exactly size bytes.
std::string Filler(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes;
    while (bytes.size() < size)
        bytes += generator() % 2 ? "setup line " + std::to_string(generator() % 100) + "\r\n"
                                 : std::string(1 + generator() % 40, static_cast<char>(generator()));
    bytes.resize(size);
    return bytes;
}

// Covers an empty item, a name with a subfolder, a mixed-case name and two stored items, one of
// them random.
std::vector<TestItem> SweepItems()
{
    return {{"setup.dat", Filler(700, 1)}, {"tool.exe", Filler(3000, 2)}, {"empty.txt", ""},
        {"Readme.TXT", Filler(1500, 3)}, {"sub\\data.bin", Filler(400, 4)}, Stored("media.bin", RandomContent(2500, 5)),
        Stored("stored.txt", Filler(600, 6))};
}

Bytes SweepArchive()
{
    return MakeArchive(SweepItems());
}

namespace {

uint32_t HugeOrRandom(std::mt19937& random, uint32_t size)
{
    // Boundary values, the archive size and one past it, a random value, and a random value no
    // larger than size.
    const uint32_t choices[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x10000000, size, size + 1,
        static_cast<uint32_t>(random()), static_cast<uint32_t>(random() % (size + 1))};
    return choices[random() % (sizeof choices / sizeof choices[0])];
}

void FlipBytes(Bytes& b, size_t from, size_t count, std::mt19937& random)
{
    // Makes one to eight XORs with a nonzero mask inside [from, from + count).
    for (int n = 1 + random() % 8; n > 0; --n)
        b[from + random() % count] ^= static_cast<uint8_t>(1 + random() % 255);
}

} // namespace

Damager::Damager(const Bytes& intact)
    : entries_(Entries(intact))
{
}

void Damager::ResealAll(Bytes& b) const
{
    for (const EntryView& entry : entries_)
        ResealEntry(b, entry.at);
    ResealTrailer(b);
}

void Damager::Apply(Bytes& b, std::mt19937& random) const
{
    const uint32_t size = static_cast<uint32_t>(b.size());
    // The entry is drawn before the kind of damage, so every case uses the same number of draws up
    // to this point.
    const EntryView& entry = entries_[random() % entries_.size()];
    switch (random() % 8) {
    case 0: // bytes flipped anywhere
        FlipBytes(b, 0, b.size(), random);
        break;
    case 1: // bytes flipped, then every sum made to fit again
        FlipBytes(b, 0, b.size(), random);
        ResealAll(b);
        break;
    // The trailer is resealed only when at least 24 bytes remain.
    case 2: // cut short, sometimes with the last bytes passed off as a trailer
        b.resize(random() % b.size());
        if (b.size() >= 24 && random() % 2)
            ResealTrailer(b);
        break;
    case 3:
        // Sets the entry count to an extreme or random value.
        PutU32(b, TrailerAt(b) + 12, HugeOrRandom(random, size));
        ResealTrailer(b);
        break;
    case 4:
        // Sets the directory offset to an extreme or random value.
        PutU32(b, TrailerAt(b) + 8, HugeOrRandom(random, size));
        ResealTrailer(b);
        break;
    case 5: { // one field of one directory entry
        // Fields 0 to 3 are the entry's 32-bit fields, and 4 is its name length byte. The entry
        // sum is resealed only half the time.
        size_t field = random() % 5;
        if (field < 4)
            PutU32(b, entry.at + 4 * field, HugeOrRandom(random, size));
        else
            b[entry.at + 16] = static_cast<uint8_t>(random());
        if (random() % 2)
            ResealEntry(b, entry.at);
        ResealTrailer(b);
        break;
    }
    case 6: // the stream header of one item
        // The first 13 bytes of the stream are taken as its header, so the sums are resealed and
        // only the header damage remains.
        if (entry.compressedSize >= 13) {
            FlipBytes(b, entry.offset, 13, random);
            ResealEntry(b, entry.at);
            ResealTrailer(b);
        }
        break;
    default: // the coded or stored data of one item, sums made to fit
        if (entry.compressedSize > 13) {
            FlipBytes(b, entry.offset + 13, entry.compressedSize - 13, random);
            ResealEntry(b, entry.at);
            ResealTrailer(b);
        }
        break;
    }
}
