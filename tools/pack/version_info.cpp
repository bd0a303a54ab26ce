/*
 * Turns the vendor's "key = value" text into a VersionInfo, and a VersionInfo into the bytes of a
 * VS_VERSIONINFO resource. ParseVersionInfo reads the text line by line and matches keys against
 * StringKeys in any letter case. It records every mistake with its line instead of stopping at the
 * first, then fills in the defaults and puts the strings in StringKeys order. BuildVersionResource
 * nests Block calls from the inside out: each string goes into the 040904B0 table, that table into
 * StringFileInfo, the translation into VarFileInfo, and both of those beside the fixed part under
 * VS_VERSION_INFO. A Block measures itself only after its children are appended, so children must
 * be finished first.
 */
#include "version_info.h"

#include <algorithm>
#include <map>

#include "little_endian.h"

namespace pack {

namespace {

// The names Windows shows, in the order they are written to the table.
const char* const StringKeys[] = {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};
constexpr const char* FileVersion = "FileVersion";
constexpr const char* ProductVersion = "ProductVersion";

// Keeps every block within the 16-bit lengths of the format.
constexpr size_t MaxValueLength = 1000;
constexpr uint32_t FixedSignature = 0xFEEF04BD;
constexpr uint32_t FixedStructVersion = 0x00010000;
constexpr uint32_t FileFlagsMask = 0x3F;
constexpr uint32_t WindowsNt32 = 0x00040004;
constexpr uint32_t Application = 1;
constexpr uint16_t BinaryValue = 0;
constexpr uint16_t TextValue = 1;
// US English, Unicode.
constexpr uint16_t Language = 0x0409;
constexpr uint16_t CodePage = 1200;

// Strips only spaces and tabs at both ends: "  a b\t" gives "a b", and a line of nothing else
// gives "".
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Folds only A to Z, so bytes outside ASCII must match exactly; "fileversion" equals
// "FileVersion".
bool SameIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

// Returns the table's own pointer, so later code stores and compares the key in its canonical
// spelling whatever case the line used; nullptr marks an unknown key.
const char* KnownKey(const std::string& key)
{
    for (const char* known : StringKeys)
        if (SameIgnoringAsciiCase(key, known))
            return known;
    return nullptr;
}

std::string KnownKeyList()
{
    std::string list;
    for (const char* known : StringKeys)
        list += (list.empty() ? "" : ", ") + std::string(known);
    return list;
}

bool ParseVersion(const std::string& text, std::array<uint16_t, 4>& version)
{
    size_t at = 0;
    for (size_t part = 0; part < 4; ++part) {
        if (part && (at >= text.size() || text[at++] != '.'))
            return false;
        const size_t start = at;
        uint32_t value = 0;
        // The six-digit cap keeps value far from uint32 overflow; a seventh digit then stops the
        // loop on a digit, which fails the dot test of the next part or the final end test.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
            value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
        if (at == start || value > 0xFFFF)
            return false;
        version[part] = static_cast<uint16_t>(value);
    }
    return at == text.size();
}

std::string VersionText(const std::array<uint16_t, 4>& v)
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Utf16FromUtf8(const std::string& text, std::u16string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4. A continuation byte or a byte from 0xF8 up as lead gives 0 and fails.
        const size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6          ? 2
            : (lead >> 4) == 0xE          ? 3
            : (lead >> 3) == 0x1E         ? 4
                                          : 0;
        if (!length || i + length > text.size())
            return false;
        // 0x7F >> length keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
        // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        static const uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and
        // encoded surrogates.
        if (code < Smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // Above 0xFFFF a surrogate pair is written. U+1F600 minus 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return true;
}

// Writes each UTF-16 unit and then a terminating zero unit, both through Append16.
void AppendText(std::vector<uint8_t>& out, const std::u16string& text)
{
    for (char16_t unit : text)
        Append16(out, unit);
    Append16(out, 0);
}

// Pads with zero bytes up to the next multiple of 4: 38 becomes 40, and 40 stays 40.
void AlignTo4(std::vector<uint8_t>& out)
{
    out.resize((out.size() + 3) / 4 * 4, 0);
}

// One block of the version information: length, value length, type, key,
// value and the child blocks, each starting on a 4-byte boundary.
std::vector<uint8_t> Block(const std::u16string& key, uint16_t type, uint16_t valueLength,
    const std::vector<uint8_t>& value, const std::vector<std::vector<uint8_t>>& children)
{
    // The six header bytes stay zero until the end, because the length covers the key, the
    // padding, the value and the children.
    std::vector<uint8_t> out(6, 0);
    AppendText(out, key);
    AlignTo4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const std::vector<uint8_t>& child : children) {
        AlignTo4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    // The total counts the padding before each child but none after the last. For
    // "VS_VERSION_INFO" the key ends at 6 + 32 = 38, which is padded to 40, and the 52-byte fixed
    // part follows.
    Put16(out, 0, static_cast<uint16_t>(out.size()));
    Put16(out, 2, valueLength);
    Put16(out, 4, type);
    return out;
}

std::vector<uint8_t> FixedFileInfo(const VersionInfo& info)
{
    auto high = [](const std::array<uint16_t, 4>& v) { return static_cast<uint32_t>(v[0]) << 16 | v[1]; };
    auto low = [](const std::array<uint16_t, 4>& v) { return static_cast<uint32_t>(v[2]) << 16 | v[3]; };
    std::vector<uint8_t> fixed;
    // Thirteen fields, 52 bytes: signature, structure version, the file and product version
    // halves, flags mask, flags 0, OS, type, subtype 0 and a zero date.
    for (uint32_t field :
        {FixedSignature, FixedStructVersion, high(info.fileVersion), low(info.fileVersion), high(info.productVersion),
            low(info.productVersion), FileFlagsMask, 0u, WindowsNt32, Application, 0u, 0u, 0u})
        Append32(fixed, field);
    return fixed;
}

} // namespace

VersionInfoText ParseVersionInfo(const std::vector<uint8_t>& bytes, const std::string& outputName)
{
    VersionInfoText result;
    std::string text(bytes.begin(), bytes.end());
    // Drops a UTF-8 byte order mark so that the first key is not read with it in front.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);

    std::map<std::string, std::string> values;
    std::map<std::string, size_t> lineOf;
    size_t lineNumber = 0;
    // Using <= lets a last line without '\n' be read. When the text ends in '\n', one extra empty
    // line is read and skipped, so line numbers still match the file.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;

        const size_t equals = trimmed.find('=');
        if (equals == std::string::npos) {
            result.mistakes.push_back({lineNumber, "expected a line \"Key = value\""});
            continue;
        }
        const std::string key = Trim(trimmed.substr(0, equals));
        const std::string value = Trim(trimmed.substr(equals + 1));
        const char* known = KnownKey(key);
        if (!known) {
            result.mistakes.push_back({lineNumber, "unknown key \"" + key + "\"; the keys are " + KnownKeyList()});
            continue;
        }
        // Duplicates are judged by canonical key, so "productname" after "ProductName" is reported
        // with the first line's number. The first line is recorded before its value is checked, so
        // even a rejected first value makes a later line a duplicate.
        if (lineOf.count(known)) {
            result.mistakes.push_back({lineNumber,
                std::string(known) + " is given twice (first on line " + std::to_string(lineOf[known]) + ")"});
            continue;
        }
        lineOf[known] = lineNumber;
        std::u16string units;
        if (!Utf16FromUtf8(value, units)) {
            result.mistakes.push_back({lineNumber, "the value of " + std::string(known) + " is not UTF-8 text"});
            continue;
        }
        // Counts UTF-16 units, so a character above 0xFFFF counts twice.
        if (units.size() > MaxValueLength) {
            result.mistakes.push_back({lineNumber,
                "the value of " + std::string(known) + " is longer than " + std::to_string(MaxValueLength)
                    + " characters"});
            continue;
        }
        // Both version keys must parse; an empty version value fails here as not being four
        // numbers.
        if (known == std::string(FileVersion) || known == std::string(ProductVersion)) {
            std::array<uint16_t, 4>& version =
                known == std::string(FileVersion) ? result.info.fileVersion : result.info.productVersion;
            if (!ParseVersion(value, version)) {
                result.mistakes.push_back({lineNumber,
                    std::string(known) + " \"" + value
                        + "\" is not four numbers from 0 to 65535 separated by "
                          "dots, as in 1.2.0.0"});
                continue;
            }
        }
        // An empty value leaves the key out, yet the key still counts against a later repeat.
        if (!value.empty())
            values[known] = value;
    }

    const bool hasFile = values.count(FileVersion) != 0;
    const bool hasProduct = values.count(ProductVersion) != 0;
    if (!hasFile && hasProduct)
        result.info.fileVersion = result.info.productVersion;
    if (hasFile && !hasProduct)
        result.info.productVersion = result.info.fileVersion;
    values[FileVersion] = VersionText(result.info.fileVersion);
    values[ProductVersion] = VersionText(result.info.productVersion);
    // With ProductName "Road Map" and no FileDescription, the description becomes "Road Map
    // Setup".
    if (!values.count("FileDescription"))
        values["FileDescription"] = values.count("ProductName") ? values["ProductName"] + " Setup" : "Setup";
    if (!values.count("OriginalFilename") && !outputName.empty())
        values["OriginalFilename"] = outputName;

    // The written order follows StringKeys, not the order of the lines in the file.
    for (const char* key : StringKeys)
        if (values.count(key))
            result.info.strings.emplace_back(key, values[key]);
    return result;
}

std::vector<uint8_t> BuildVersionResource(const VersionInfo& info)
{
    std::vector<std::vector<uint8_t>> strings;
    for (const auto& [key, value] : info.strings) {
        std::u16string name, text;
        Utf16FromUtf8(key, name);
        Utf16FromUtf8(value, text);
        std::vector<uint8_t> bytes;
        AppendText(bytes, text);
        // A text value's length counts UTF-16 units including the terminating zero, not bytes:
        // "Setup" gives 6.
        strings.push_back(Block(name, TextValue, static_cast<uint16_t>(text.size() + 1), bytes, {}));
    }
    // The table name pairs language 0409 with code page 04B0, which is 1200, the same pair the
    // Translation value holds.
    const std::vector<uint8_t> table = Block(u"040904B0", TextValue, 0, {}, strings);
    const std::vector<uint8_t> stringInfo = Block(u"StringFileInfo", TextValue, 0, {}, {table});

    std::vector<uint8_t> translation;
    Append16(translation, Language);
    Append16(translation, CodePage);
    // The binary Translation value is 4 bytes long: the language, then the code page, each 16
    // bits.
    const std::vector<uint8_t> var = Block(u"Translation", BinaryValue, 4, translation, {});
    const std::vector<uint8_t> varInfo = Block(u"VarFileInfo", TextValue, 0, {}, {var});

    const std::vector<uint8_t> fixed = FixedFileInfo(info);
    // The root is binary, with the 52-byte fixed part as its value and the two info blocks as its
    // children.
    return Block(u"VS_VERSION_INFO", BinaryValue, static_cast<uint16_t>(fixed.size()), fixed, {stringInfo, varInfo});
}

} // namespace pack
