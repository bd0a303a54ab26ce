// An item stream's 13-byte header and its decoding, as the installer
// reads them from the bytes of one item.
#include "archivekit.h"

#include "pack/archive_writer.h"
#include "payload/archivereading.h"
#include "payload/itemstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using archive::StreamKind;

// Builds a 13-byte header followed by dataLength filler bytes of 0x42: properties at 0, dictionary
// at 1, then the low and high size words at 5 and 9. The data length is set apart from the
// announced size, so a case can make the two disagree.
Bytes Header(uint8_t properties, uint32_t dictionary, uint32_t sizeLow, uint32_t sizeHigh, size_t dataLength)
{
    Bytes stream(archive::StreamHeaderSize + dataLength, 0x42);
    stream[0] = properties;
    PutU32(stream, 1, dictionary);
    PutU32(stream, 5, sizeLow);
    PutU32(stream, 9, sizeHigh);
    return stream;
}

// One header input with the kind and unpacked size ReadStreamHeader must report for it; every
// Unreadable case expects a size of 0.
struct HeaderCase {
    const char* what;
    Bytes stream;
    StreamKind kind;
    uint32_t unpackedSize;
};

TEST(ItemStreamHeader, TellsStoredCodedAndUnreadableStreamsApart)
{
    // By these cases, coded properties run up to 224, and a high size word other than 0 or a low
    // word of 0xFFFFFFFF is unreadable. A stored stream (0xFF) needs dictionary 0 and exactly its
    // announced bytes, so 40 announced with 41 or 39 bytes fails. Twelve bytes, one short of a
    // header, is unreadable.
    const HeaderCase cases[] = {
        {"coded, the packer's properties", Header(0x5D, 8u << 20, 1000, 0, 40), StreamKind::Coded, 1000},
        {"coded, the last properties LZMA knows", Header(224, 0, 7, 0, 1), StreamKind::Coded, 7},
        {"properties beyond LZMA's", Header(225, 8u << 20, 7, 0, 1), StreamKind::Unreadable, 0},
        {"unknown size", Header(0x5D, 8u << 20, 0xFFFFFFFF, 0, 40), StreamKind::Unreadable, 0},
        {"size of 4 GiB or more", Header(0x5D, 8u << 20, 5, 1, 40), StreamKind::Unreadable, 0},
        {"stored, exactly its bytes", Header(0xFF, 0, 40, 0, 40), StreamKind::Stored, 40},
        {"stored, empty", Header(0xFF, 0, 0, 0, 0), StreamKind::Stored, 0},
        {"stored, a byte more than announced", Header(0xFF, 0, 40, 0, 41), StreamKind::Unreadable, 0},
        {"stored, a byte less than announced", Header(0xFF, 0, 40, 0, 39), StreamKind::Unreadable, 0},
        {"stored properties with a dictionary", Header(0xFF, 1, 40, 0, 40), StreamKind::Unreadable, 0},
        {"shorter than a header", Bytes(12, 0), StreamKind::Unreadable, 0},
    };
    for (const HeaderCase& c : cases) {
        archive::StreamHeader header = archive::ReadStreamHeader(c.stream.data(), c.stream.size());
        EXPECT_EQ(static_cast<int>(header.kind), static_cast<int>(c.kind)) << c.what;
        EXPECT_EQ(header.unpackedSize, c.unpackedSize) << c.what;
    }
}

// Compresses with the packer's own LZMA-alone writer, so the tests decode exactly what the packer
// produces.
std::vector<uint8_t> Coded(const std::string& text)
{
    return pack::CompressLzmaAlone(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(ItemStreamDecoding, ACodedStreamDecodesToItsBytes)
{
    const std::string text = Filler(5000, 7);
    const std::vector<uint8_t> stream = Coded(text);
    std::string out(text.size(), '\0');
    size_t produced = 0;
    EXPECT_EQ(archive::DecodeCodedStream(stream.data(), stream.size(), reinterpret_cast<uint8_t*>(&out[0]), out.size(),
                  produced),
        archive::DecodeResult::Decoded);
    EXPECT_EQ(produced, text.size());
    EXPECT_EQ(out, text);
}

TEST(ItemStreamDecoding, ACodedStreamCutShortIsBadData)
{
    const std::string text = Filler(5000, 8);
    std::vector<uint8_t> stream = Coded(text);
    // Halving the stream leaves the decoder short of input before the 5000-byte output fills,
    // which must come out as BadData.
    stream.resize(stream.size() / 2);
    std::string out(text.size(), '\0');
    size_t produced = 0;
    EXPECT_EQ(archive::DecodeCodedStream(stream.data(), stream.size(), reinterpret_cast<uint8_t*>(&out[0]), out.size(),
                  produced),
        archive::DecodeResult::BadData);
    EXPECT_LT(produced, text.size());
}

// With room for only 1000 of the 5000 bytes, a full output counts as Decoded, not as an error, and
// holds the text's first 1000 bytes.
TEST(ItemStreamDecoding, DecodingStopsWhereTheOutputEnds)
{
    const std::string text = Filler(5000, 9);
    const std::vector<uint8_t> stream = Coded(text);
    std::string out(1000, '\0');
    size_t produced = 0;
    EXPECT_EQ(archive::DecodeCodedStream(stream.data(), stream.size(), reinterpret_cast<uint8_t*>(&out[0]), out.size(),
                  produced),
        archive::DecodeResult::Decoded);
    EXPECT_EQ(produced, out.size());
    EXPECT_EQ(out, text.substr(0, out.size()));
}

// A stream in memory, read as the runtime reads its archive: piece by
// piece, each piece readable until the next is asked for.
class MemoryReader : public archive::StreamReader {
public:
    explicit MemoryReader(const std::vector<uint8_t>& bytes)
        : bytes_(bytes)
    {
    }
    const uint8_t* Read(uint64_t at, size_t size) override
    {
        // Checking at first keeps bytes_.size() - at from wrapping, and comparing size against the
        // remainder avoids overflowing at + size. For example, with 100 bytes, at 90 and size 20,
        // 20 > 10 gives nullptr.
        if (at > bytes_.size() || size > bytes_.size() - at)
            return nullptr;
        // Copying into piece_ overwrites the previous piece, so a pointer from an earlier Read is
        // good only until the next one.
        piece_.assign(bytes_.begin() + at, bytes_.begin() + at + size);
        largestPiece = std::max(largestPiece, size);
        return piece_.data();
    }
    // Largest single request, checked against StreamPieceSize.
    size_t largestPiece = 0;

private:
    // Only a reference, so the vector must outlive the reader; each test's reader lives inside the
    // loop over cases that own their streams.
    const std::vector<uint8_t>& bytes_;
    std::vector<uint8_t> piece_;
};

// Collects what comes out, refusing bytes beyond `limit`.
class CollectingSink : public ByteSink {
public:
    bool Put(const uint8_t* bytes, size_t size) override
    {
        // A Put that would pass the limit appends nothing and returns false; with a limit of 100
        // 000 this is what makes unpacking end as Unwritable.
        if (bytes_.size() + size > limit)
            return false;
        bytes_.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    const std::string& Bytes() const { return bytes_; }
    size_t limit = SIZE_MAX;

private:
    std::string bytes_;
};

// The most the decoder's window took at once.
size_t largestWindow = 0;
// Records the largest single allocation in a global, which the test resets to 0 before use, then
// takes the memory from HeapMemory.
void* CountingAllocate(size_t size)
{
    largestWindow = std::max(largestWindow, size);
    return HeapMemory.allocate(size);
}
const LzmaMemory CountingMemory = {CountingAllocate, HeapMemory.release};

// An entry at offset 0 whose size and sum are those of the given stream, since MemoryReader serves
// the stream from its first byte; the name stays zeroed.
ArchiveEntry EntryFor(const std::vector<uint8_t>& stream)
{
    ArchiveEntry entry {};
    entry.compressedSize = static_cast<uint32_t>(stream.size());
    entry.entrySum = archive::StreamSum(stream.data(), stream.size());
    return entry;
}

std::vector<uint8_t> StoredStream(const std::string& text)
{
    // The header announces text.size() bytes with no filler data, then the text is appended, so
    // the data length equals the announced size, as a stored stream requires.
    std::vector<uint8_t> stream = Header(archive::StoredProperties, 0, static_cast<uint32_t>(text.size()), 0, 0);
    stream.insert(stream.end(), text.begin(), text.end());
    return stream;
}

// Items of several pieces, coded and stored, come out whole and in order,
// read a piece at a time, with a window no larger than the item or the
// coder's dictionary, whichever is smaller; one decoder serves item after
// item.
TEST(ItemStreamUnpacking, ItemsOfManyPiecesComeOutWholeThroughABoundedWindow)
{
    // Three full pieces plus 12345 bytes, so reading must go through several pieces and finish on
    // a partial one.
    const std::string large = Filler(3 * archive::StreamPieceSize + 12345, 21);
    const std::string small = Filler(3000, 22);
    struct Case {
        const char* what;
        std::string text;
        std::vector<uint8_t> stream;
        size_t window;
    };
    const Case cases[] = {
        {"coded, larger than a piece", large, Coded(large), large.size()},
        {"stored, larger than a piece", large, StoredStream(large), 0},
        {"coded, small", small, Coded(small), 4096},
        {"coded, empty", "", Coded(""), 0},
    };
    largestWindow = 0;
    // One decoder is reused for every case, showing that it serves item after item.
    LzmaStream decoder(CountingMemory);
    for (const Case& c : cases) {
        MemoryReader reader(c.stream);
        CollectingSink sink;
        EXPECT_EQ(archive::UnpackStream(reader, EntryFor(c.stream), sink, decoder), archive::UnpackResult::Done)
            << c.what;
        EXPECT_TRUE(sink.Bytes() == c.text) << c.what << ": the bytes differ";
        EXPECT_LE(reader.largestPiece, archive::StreamPieceSize) << c.what;
    }
    // Together with the next check this needs the window to equal large.size(), 3 pieces plus
    // 12345 bytes, and large.size() to be no more than StreamDictionarySize.
    EXPECT_LE(largestWindow, std::min<size_t>(large.size(), archive::StreamDictionarySize));
    EXPECT_GE(largestWindow, large.size()) << "the window was smaller than the item it must hold";
}

// What each kind of damage comes to: damage the sum catches is Damaged
// even where the data stopped decoding first; data that does not decode
// under a sound sum is Unreadable; a sink that refuses ends it.
TEST(ItemStreamUnpacking, EachKindOfDamageComesToItsResult)
{
    using archive::UnpackResult;
    const std::string text = RandomContent(2 * archive::StreamPieceSize, 23);
    const std::vector<uint8_t> coded = Coded(text);
    // The second-piece flip below needs the coded stream to reach past one piece plus 100 bytes.
    ASSERT_GT(coded.size(), archive::StreamPieceSize + 100) << "the stream must span two pieces";
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        bool resum; // the entry sum made to fit the damaged stream
        size_t sinkLimit;
        UnpackResult result;
    };
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> stream = coded;
        stream[at] ^= 0x55;
        return stream;
    };
    // A prefix of the intact coded stream, e.g. 13 bytes leaves the header alone.
    auto cut = [&](size_t size) { return std::vector<uint8_t>(coded.begin(), coded.begin() + size); };
    const Case cases[] = {
        {"intact", coded, false, SIZE_MAX, UnpackResult::Done},
        {"a byte changed in the second piece", flipped(archive::StreamPieceSize + 100), false, SIZE_MAX,
            UnpackResult::Damaged},
        {"the coded data's first byte changed, sum kept", flipped(archive::StreamHeaderSize), true, SIZE_MAX, UnpackResult::Unreadable},
        {"cut after the first piece, sum kept", cut(archive::StreamPieceSize + 10), true, SIZE_MAX,
            UnpackResult::Unreadable},
        {"cut to its header, sum kept", cut(archive::StreamHeaderSize), true, SIZE_MAX, UnpackResult::Unreadable},
        {"shorter than a header, sum kept", cut(7), true, SIZE_MAX, UnpackResult::Unreadable},
        {"properties byte 225, sum kept", Header(225, 8u << 20, 7, 0, 40), true, SIZE_MAX, UnpackResult::Unreadable},
        {"the sink refuses after 100 000 bytes", coded, false, 100000, UnpackResult::Unwritable},
    };
    LzmaStream decoder(HeapMemory);
    for (const Case& c : cases) {
        // Without resum the sum is the intact stream's, so any damaged stream fails its sum and
        // comes out Damaged. With resum the sum fits, and the data itself must decide. The size
        // always follows the damaged stream.
        ArchiveEntry entry = EntryFor(c.resum ? c.stream : coded);
        entry.compressedSize = static_cast<uint32_t>(c.stream.size());
        MemoryReader reader(c.stream);
        CollectingSink sink;
        sink.limit = c.sinkLimit;
        EXPECT_EQ(static_cast<int>(archive::UnpackStream(reader, entry, sink, decoder)), static_cast<int>(c.result))
            << c.what;
    }
}

} // namespace

