// An item stream's 13-byte header and its decoding, as the installer
// reads them from the bytes of one item.
#include "archivekit.h"

#include "pack/archive_writer.h"
#include "payload/archivereading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using archive::StreamKind;

Bytes Header(uint8_t properties, uint32_t dictionary, uint32_t sizeLow, uint32_t sizeHigh, size_t dataLength)
{
    Bytes stream(archive::StreamHeaderSize + dataLength, 0x42);
    stream[0] = properties;
    PutU32(stream, 1, dictionary);
    PutU32(stream, 5, sizeLow);
    PutU32(stream, 9, sizeHigh);
    return stream;
}

struct HeaderCase {
    const char* what;
    Bytes stream;
    StreamKind kind;
    uint32_t unpackedSize;
};

TEST(ItemStreamHeader, TellsStoredCodedAndUnreadableStreamsApart)
{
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
    stream.resize(stream.size() / 2);
    std::string out(text.size(), '\0');
    size_t produced = 0;
    EXPECT_EQ(archive::DecodeCodedStream(stream.data(), stream.size(), reinterpret_cast<uint8_t*>(&out[0]), out.size(),
                  produced),
        archive::DecodeResult::BadData);
    EXPECT_LT(produced, text.size());
}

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

} // namespace
