/*
 * Parses an icon file's 6-byte header and its 16-byte directory entries into IconImage values,
 * copying each entry's fields and the image bytes it points to. Any defect throws IconFileError,
 * naming the image by its 1-based position where it concerns one. IsPng and IsDib look only at the
 * first bytes of an image, either for the PNG signature or for a known bitmap header size.
 */
#include "icon_file.h"

#include <algorithm>
#include <string>

#include "little_endian.h"

namespace pack {

namespace {

constexpr size_t HeaderSize = 6;
constexpr size_t EntrySize = 16;
constexpr uint16_t IconType = 1;
constexpr uint16_t CursorType = 2;
const uint8_t PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// BITMAPINFOHEADER and its two later, longer forms.
constexpr uint32_t BitmapHeaderSizes[] = {40, 108, 124};

bool IsPng(const std::vector<uint8_t>& data)
{
    return data.size() >= sizeof PngSignature
        && std::equal(std::begin(PngSignature), std::end(PngSignature), data.begin());
}

bool IsDib(const std::vector<uint8_t>& data)
{
    // 40 is the smallest accepted header size, and the check also keeps the 4-byte Load32 within
    // the data.
    if (data.size() < 40)
        return false;
    const uint32_t headerSize = Load32(data.data());
    return std::find(std::begin(BitmapHeaderSizes), std::end(BitmapHeaderSizes), headerSize)
        != std::end(BitmapHeaderSizes);
}

} // namespace

std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& bytes)
{
    // The first header word must be 0 before the type is even looked at.
    if (bytes.size() < HeaderSize || Load16(bytes.data()) != 0)
        throw IconFileError("not an icon file");
    const uint16_t type = Load16(bytes.data() + 2);
    if (type == CursorType)
        throw IconFileError("a cursor file, not an icon");
    if (type != IconType)
        throw IconFileError("not an icon file");
    // The count is a 16-bit word, so count * EntrySize cannot overflow size_t.
    const size_t count = Load16(bytes.data() + 4);
    if (count == 0)
        throw IconFileError("the icon file holds no images");
    // The whole directory must be present before any entry is read; e.g. a count of 3 needs 6 + 3
    // * 16 = 54 bytes.
    if (bytes.size() < HeaderSize + count * EntrySize)
        throw IconFileError("the icon file is cut short: its directory names " + std::to_string(count) + " images");

    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = HeaderSize + i * EntrySize;
        const std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
        const uint32_t size = Load32(bytes.data() + at + 8);
        const uint32_t offset = Load32(bytes.data() + at + 12);
        // The offset is checked before the subtraction, so bytes.size() - offset cannot wrap; an
        // entry of size 0 is refused as well.
        if (size == 0 || offset > bytes.size() || bytes.size() - offset < size)
            throw IconFileError("the icon file is cut short: " + which + " lies beyond its end");
        IconImage image;
        // Kept as the directory stores them, without reading the image data to correct them.
        image.width = bytes[at];
        image.height = bytes[at + 1];
        image.colourCount = bytes[at + 2];
        image.reserved = bytes[at + 3];
        image.planes = Load16(bytes.data() + at + 4);
        image.bitCount = Load16(bytes.data() + at + 6);
        image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
        if (!IsPng(image.data) && !IsDib(image.data))
            throw IconFileError(which + " is neither a bitmap nor a PNG image");
        images.push_back(std::move(image));
    }
    return images;
}

} // namespace pack
