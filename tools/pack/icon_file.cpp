#include "icon_file.h"

#include <algorithm>
#include <string>

namespace pack {

namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kCursorType = 2;
const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// BITMAPINFOHEADER and its two later, longer forms.
constexpr uint32_t kBitmapHeaderSizes[] = {40, 108, 124};

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool IsPng(const std::vector<uint8_t>& data) {
    return data.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin());
}

bool IsDib(const std::vector<uint8_t>& data) {
    if (data.size() < 40) return false;
    const uint32_t headerSize = U32(data, 0);
    return std::find(std::begin(kBitmapHeaderSizes), std::end(kBitmapHeaderSizes), headerSize) !=
           std::end(kBitmapHeaderSizes);
}

}  // namespace

std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kHeaderSize || U16(bytes, 0) != 0) throw IconFileError("not an icon file");
    const uint16_t type = U16(bytes, 2);
    if (type == kCursorType) throw IconFileError("a cursor file, not an icon");
    if (type != kIconType) throw IconFileError("not an icon file");
    const size_t count = U16(bytes, 4);
    if (count == 0) throw IconFileError("the icon file holds no images");
    if (bytes.size() < kHeaderSize + count * kEntrySize)
        throw IconFileError("the icon file is cut short: its directory names " + std::to_string(count) + " images");

    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kHeaderSize + i * kEntrySize;
        const std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
        const uint32_t size = U32(bytes, at + 8);
        const uint32_t offset = U32(bytes, at + 12);
        if (size == 0 || offset > bytes.size() || bytes.size() - offset < size)
            throw IconFileError("the icon file is cut short: " + which + " lies beyond its end");
        IconImage image;
        image.width = bytes[at];
        image.height = bytes[at + 1];
        image.colourCount = bytes[at + 2];
        image.reserved = bytes[at + 3];
        image.planes = U16(bytes, at + 4);
        image.bitCount = U16(bytes, at + 6);
        image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
        if (!IsPng(image.data) && !IsDib(image.data))
            throw IconFileError(which + " is neither a bitmap nor a PNG image");
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace pack
