/*
 * Reads a setup executable made by the packer. It takes the payload archive from an RCDATA
 * resource and the runtime version from the version resource, then checks the archive's trailer
 * and block checksum and parses its directory into items. ReadSetup must run first: UnpackItem
 * takes its result and one of its items and returns that item's bytes, either copied from a stored
 * stream or decoded with LZMA. Checksum results are recorded rather than thrown, so a damaged
 * archive can still be listed. IdentityOf pulls the project name and version out of a script's
 * text, and RelativePathOf turns an item name into a relative path or refuses it.
 */
#include "setup_reader.h"

#include "archiveformat.h"
#include "codepage.h"
#include "pe_resources.h"

#include "LzmaDec.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace pack {

namespace {

constexpr uint32_t RtRcData = 10;
constexpr uint32_t RtVersion = 16;
constexpr uint32_t VersionInfoId = 1;
// The signature that opens the VS_FIXEDFILEINFO block inside a version resource.
constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;
// Property bytes from here on name no LZMA coder (lc, lp, pb out of range).
constexpr uint8_t LzmaPropertiesLimit = 9 * 5 * 5;

std::string Hex(uint32_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The name as a message shows it: control characters as \xNN, so that
// the message stays one line.
std::string Printable(const std::string& name)
{
    std::string shown;
    // Converting first means UTF-8 bytes are all 0x80 or above and pass through, so only bytes
    // 0x00 to 0x1F are escaped; a line feed, for example, shows as \x0a.
    for (const char c : Windows1252ToUtf8(name)) {
        if (static_cast<unsigned char>(c) >= 0x20) {
            shown += c;
            continue;
        }
        const char digits[] = "0123456789abcdef";
        shown += std::string("\\x") + digits[(c >> 4) & 0xF] + digits[c & 0xF];
    }
    return shown;
}

std::string RuntimeVersionOf(const std::vector<uint8_t>& executable)
{
    std::vector<uint8_t> info;
    if (!ReadResource(executable, RtVersion, VersionInfoId, info))
        return "";
    for (size_t at = 0; at + 52 <= info.size(); at += 4) {
        if (archive::LoadU32(info.data() + at) != FixedFileInfoSignature)
            continue;
        const uint32_t high = archive::LoadU32(info.data() + at + 8);
        const uint32_t low = archive::LoadU32(info.data() + at + 12);
        return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "."
            + std::to_string(low & 0xFFFF);
    }
    return "";
}

std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& executable, bool& isSigned)
{
    std::vector<uint8_t> payload;
    try {
        // A StubError from either call becomes a SetupError that keeps its reason.
        isSigned = CarriesSignature(executable);
        if (!ReadResource(executable, RtRcData, archive::PayloadResourceId, payload))
            throw SetupError("no setup payload (RCDATA resource " + std::to_string(archive::PayloadResourceId)
                + "): not a setup made by zelto-pack");
    } catch (const StubError& e) {
        throw SetupError(std::string("not a readable Windows executable: ") + e.what());
    }
    return payload;
}

// The directory's entries, each checked to lie before the trailer.
std::vector<SetupItem> ReadDirectory(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t count)
{
    // ReadSetup has already checked that the payload holds a header area and a trailer, so this
    // cannot underflow; end is where the trailer starts.
    const size_t end = bytes.size() - archive::TrailerSize;
    if (at < archive::HeaderAreaSize || at > end)
        throw SetupError("the directory offset " + Hex(at) + " lies outside the payload");
    std::vector<SetupItem> items;
    for (uint32_t i = 0; i < count; ++i) {
        // The remaining length is compared instead of adding to at, because at never passes end
        // and the subtraction cannot wrap.
        if (end - at < archive::EntryFixedSize)
            throw SetupError(
                "the directory ends after " + std::to_string(i) + " of its " + std::to_string(count) + " entries");
        const uint8_t* fixed = bytes.data() + at;
        SetupItem item;
        item.offset = archive::LoadU32(fixed);
        item.streamSize = archive::LoadU32(fixed + 4);
        item.size = archive::LoadU32(fixed + 8);
        item.entrySum = archive::LoadU32(fixed + 12);
        const uint8_t nameLength = fixed[16];
        at += archive::EntryFixedSize;
        // nameLength counts a final zero byte. A length of 9 means 8 name bytes followed by zero,
        // and a zero inside the name is refused too.
        if (nameLength == 0 || end - at < nameLength || bytes[at + nameLength - 1] != 0)
            throw SetupError("the name of directory entry " + std::to_string(i + 1) + " is damaged");
        item.name.assign(reinterpret_cast<const char*>(bytes.data() + at), nameLength - 1u);
        if (item.name.find('\0') != std::string::npos)
            throw SetupError("the name of directory entry " + std::to_string(i + 1) + " is damaged");
        at += nameLength;
        // The sum is taken in 64 bits so that offset plus size cannot wrap. An entry whose stream
        // runs past end is not refused here: sumHolds and stored stay false, and UnpackItem
        // refuses it.
        const bool inside = uint64_t {item.offset} + item.streamSize <= end;
        item.sumHolds = inside && archive::StreamSum(bytes.data() + item.offset, item.streamSize) == item.entrySum;
        item.stored = inside && item.streamSize >= archive::StreamHeaderSize
            && archive::IsStoredHeader(bytes.data() + item.offset);
        items.push_back(std::move(item));
    }
    return items;
}

void* AllocForLzma(void*, size_t size)
{
    return std::malloc(size);
}
void FreeForLzma(void*, void* address)
{
    std::free(address);
}

std::vector<uint8_t> Decode(const uint8_t* stream, const SetupItem& item)
{
    // Output is sized to the directory's size. LZMA_FINISH_ANY lets decoding stop once that is
    // full, and outLength then confirms every byte was produced.
    std::vector<uint8_t> out(item.size);
    SizeT outLength = out.size();
    SizeT inLength = item.streamSize - archive::StreamHeaderSize;
    ELzmaStatus status;
    ISzAlloc alloc = {AllocForLzma, FreeForLzma};
    const SRes result = LzmaDecode(out.data(), &outLength, stream + archive::StreamHeaderSize, &inLength, stream,
        archive::StreamPropertiesSize, LZMA_FINISH_ANY, &status, &alloc);
    if (result == SZ_ERROR_MEM)
        throw SetupError(Printable(item.name) + ": out of memory");
    if (result != SZ_OK || outLength != item.size)
        throw SetupError("the stream of " + Printable(item.name) + " does not decode to its "
            + std::to_string(item.size) + " bytes");
    return out;
}

} // namespace

bool SetupContents::AllHold() const
{
    // With no items, this rests only on the trailer sum and the checksum.
    return checksumHolds && trailerHolds
        && std::all_of(items.begin(), items.end(), [](const SetupItem& item) { return item.sumHolds; });
}

SetupContents ReadSetup(const std::vector<uint8_t>& executable)
{
    SetupContents setup;
    setup.archive = PayloadOf(executable, setup.isSigned);
    setup.runtimeVersion = RuntimeVersionOf(executable);
    const std::vector<uint8_t>& bytes = setup.archive;
    // This guard must come before the trailer pointer is formed, because ReadDirectory relies on
    // it too.
    if (bytes.size() < archive::HeaderAreaSize + archive::TrailerSize)
        throw SetupError("the payload is " + std::to_string(bytes.size()) + " bytes, too short for an archive");
    const uint8_t* trailer = bytes.data() + bytes.size() - archive::TrailerSize;
    if (archive::LoadU32(trailer + archive::TrailerFirstMagicAt) != archive::FirstMagic
        || archive::LoadU32(trailer + archive::TrailerSecondMagicAt) != archive::SecondMagic)
        throw SetupError("the payload's trailer is damaged: its magic numbers are wrong");
    // Only wrong magic numbers throw; a bad trailer sum or checksum is recorded so that the caller
    // can still list the items.
    setup.trailerHolds = archive::LoadU32(trailer + archive::TrailerSumAt) == archive::TrailerSum(trailer);
    const size_t covered = bytes.size() - archive::TrailerSize;
    uint32_t sum = 0;
    // The checksum covers every byte before the trailer, block by block; the last block may be
    // shorter.
    for (size_t at = 0; at < covered; at += archive::ChecksumBlockSize)
        sum += archive::ChecksumOfBlock(bytes.data() + at, std::min<size_t>(archive::ChecksumBlockSize, covered - at));
    setup.checksumHolds = archive::FinalChecksum(sum) == archive::LoadU32(trailer + archive::TrailerChecksumAt);
    setup.items = ReadDirectory(bytes, archive::LoadU32(trailer + archive::TrailerDirectoryAt),
        archive::LoadU32(trailer + archive::TrailerCountAt));
    return setup;
}

std::vector<uint8_t> UnpackItem(const SetupContents& setup, const SetupItem& item)
{
    if (!item.sumHolds)
        throw SetupError("the stream of " + Printable(item.name) + " is damaged: its byte sum does not match");
    // An empty stream has no header, so it is accepted before any header is read, and only for an
    // item of size 0.
    if (item.streamSize == 0) {
        if (item.size != 0)
            throw SetupError("the stream of " + Printable(item.name) + " is empty, but its size is not 0");
        return {};
    }
    const uint8_t* stream = setup.archive.data() + item.offset;
    if (item.streamSize < archive::StreamHeaderSize)
        throw SetupError("the stream of " + Printable(item.name) + " is shorter than its header");
    // The properties byte comes first, followed by the 32-bit dictionary size; the 64-bit unpacked
    // size comes after the properties and must fit in 32 bits.
    const uint32_t dictionary = archive::LoadU32(stream + 1);
    const uint32_t size = archive::LoadU32(stream + archive::StreamPropertiesSize);
    const uint32_t sizeHigh = archive::LoadU32(stream + archive::StreamPropertiesSize + 4);
    if (sizeHigh != 0 || size != item.size)
        throw SetupError(
            "the stream header of " + Printable(item.name) + " gives another size than its directory entry");
    // A stored stream must carry dictionary 0 and exactly size bytes after its header; those bytes
    // are returned as they are.
    if (item.stored) {
        if (dictionary != 0 || item.streamSize - archive::StreamHeaderSize != item.size)
            throw SetupError("the stored stream of " + Printable(item.name) + " does not hold its "
                + std::to_string(item.size) + " bytes");
        return std::vector<uint8_t>(stream + archive::StreamHeaderSize, stream + item.streamSize);
    }
    // The properties byte encodes (pb*5+lp)*9+lc, so lc=3, lp=0, pb=2 gives 93 (0x5D); anything
    // from 225 up is refused before decoding.
    if (stream[0] >= LzmaPropertiesLimit)
        throw SetupError("the stream of " + Printable(item.name) + " has unknown coder properties " + Hex(stream[0]));
    return Decode(stream, item);
}

ScriptIdentity IdentityOf(const std::string& setupDat)
{
    ScriptIdentity identity;
    std::istringstream lines(setupDat);
    std::string line;
    // Consumes the line after a header as its value, so a value line is never tested as a header
    // itself. Dropping the CR lets CR LF scripts match too.
    auto valueAfter = [&](std::string& value) {
        if (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            value = Windows1252ToUtf8(line);
        }
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first header sets each field, as long as that field is still empty.
        if (line == "[Project Name]" && identity.projectName.empty())
            valueAfter(identity.projectName);
        else if (line == "[ProgramVersion]" && identity.version.empty())
            valueAfter(identity.version);
    }
    return identity;
}

std::string RelativePathOf(const std::string& itemName)
{
    const std::string refused = "the item name \"" + Printable(itemName) + "\" ";
    std::string path;
    std::string part;
    // Each part ends at a separator. An empty part refuses a leading, doubled or trailing
    // separator, and "." or ".." refuses a climb. "bin\tool.exe" becomes "bin/tool.exe", while
    // "a\..\b" is refused.
    auto endPart = [&]() {
        if (part.empty())
            throw SetupError(refused + "has an empty folder part or starts at the root");
        if (part == "." || part == "..")
            throw SetupError(refused + "would leave the folder (\"" + part + "\")");
        path += (path.empty() ? "" : "/") + Windows1252ToUtf8(part);
        part.clear();
    };
    for (const char c : itemName) {
        if (c == '\\' || c == '/') {
            endPart();
        } else if (c == ':') {
            throw SetupError(refused + "names a drive or a stream (\":\")");
        } else if (static_cast<unsigned char>(c) < 0x20) {
            throw SetupError(refused + "holds a control character");
        } else {
            part += c;
        }
    }
    // Closes the last part. A trailing separator or an empty name leaves it empty and is refused.
    endPart();
    return path;
}

} // namespace pack
