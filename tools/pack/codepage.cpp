/*
 * Converts text between Windows-1252 bytes and UTF-8 in both directions. Going to UTF-8,
 * CharacterOf maps each byte to a code point: 0x80 to 0x9F go through the HighControls table, and
 * every other byte is the code point of the same number. AppendUtf8 then encodes that code point.
 * Going back, DecodeUtf8 reads one character at a time, and the table is searched for the
 * characters that bytes 0x80 to 0x9F stand for. LooksLikeUtf8 uses the same decoder to tell text
 * saved as UTF-8 from single-byte text.
 */
#include "codepage.h"

#include <cstdint>

namespace pack {

namespace {

// Windows-1252's bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
const char32_t HighControls[32] = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

// Example: 0x41 gives 0x41 and 0xE9 gives 0xE9, but 0x85 gives HighControls[5].
char32_t CharacterOf(uint8_t byte)
{
    return byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : byte;
}

// Encodes at most three bytes, so it handles code points below 0x10000 only; every value
// CharacterOf returns is below that, as every HighControls entry is.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character that starts at text[at], and the bytes it takes; false
// for a byte sequence that is no UTF-8 (overlong forms and surrogates
// included).
bool DecodeUtf8(const std::string& text, size_t at, char32_t& c, size_t& length)
{
    // The cast keeps bytes 0x80 and above positive where char is signed, so the masks below see
    // the real bits.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        c = lead;
        length = 1;
        return true;
    }
    // The lowest code point each length may carry; a smaller result is an overlong form, e.g. C0
    // 80 decodes to 0, which is below 0x80, so it is rejected.
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        c = lead & 0x1F, length = 2, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        c = lead & 0x0F, length = 3, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        c = lead & 0x07, length = 4, smallest = 0x10000;
    } else {
        return false;
    }
    // A lead byte whose continuation bytes run past the end of the text is invalid, not read
    // beyond it.
    if (at + length > text.size())
        return false;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return false;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    return c >= smallest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

} // namespace

std::string Windows1252ToUtf8(const std::string& text)
{
    std::string out;
    // Each input byte yields one to three output bytes, so the input size is a lower bound.
    out.reserve(text.size());
    for (const char byte : text)
        AppendUtf8(out, CharacterOf(static_cast<uint8_t>(byte)));
    return out;
}

bool Utf8ToWindows1252(const std::string& text, std::string& converted)
{
    converted.clear();
    for (size_t at = 0; at < text.size();) {
        char32_t c;
        size_t length;
        if (!DecodeUtf8(text, at, c, length))
            return false;
        at += length;
        // ASCII and 0xA0 to 0xFF map to the byte of the same number; code points 0x80 to 0x9F fall
        // through to the table search, e.g. U+0081 is found at index 1 and becomes byte 0x81.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            converted += static_cast<char>(c);
            continue;
        }
        size_t index = 0;
        while (index < 32 && HighControls[index] != c)
            ++index;
        if (index == 32)
            return false;
        // The table index is the byte's offset from 0x80.
        converted += static_cast<char>(0x80 + index);
    }
    return true;
}

bool LooksLikeUtf8(const std::string& text)
{
    bool beyondAscii = false;
    for (size_t at = 0; at < text.size();) {
        char32_t c;
        size_t length;
        if (!DecodeUtf8(text, at, c, length))
            return false;
        // Any character longer than one byte marks the text as beyond ASCII.
        beyondAscii = beyondAscii || length > 1;
        at += length;
    }
    // Pure ASCII, including the empty string, gives false, since it reads the same in both
    // encodings.
    return beyondAscii;
}

} // namespace pack
