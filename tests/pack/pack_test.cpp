// Black-box tests of zelto-pack: the packer is run as a program on project
// folders made here, and its output is read back with wrestool (icoutils)
// and an LZMA decoder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LzmaDec.h"
#include "pack/archive_writer.h"
#include "pack/pe_resources.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// These paths are set by the build: the packer under test, the folder of stubs and helper programs
// built for these tests, and probe.exe, the stub that most tests pack into.
const fs::path kPacker = ZELTO_PACK_EXE;
const fs::path kStubDir = ZELTO_TEST_STUB_DIR;
const fs::path kProbe = kStubDir / "probe.exe";

// A file that cannot be opened reads as empty rather than failing. RunCommand relies on this for
// output files a command never created, and several tests use it to compare files that are absent.
Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path)
{
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Parent folders are made first, so a test can write data/blob.bin into a fresh scratch folder in
// one call. The content is written as raw bytes, zero bytes included.
void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The same size and seed always give the same bytes. A test can therefore rebuild a file's
// content, as RandomText(70000, 3) rebuilds data/blob.bin, and compare it with what was packed.
std::string RandomText(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text(size, 0);
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

// Single quotes keep the shell from interpreting anything in the path. Each embedded quote becomes
// '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const fs::path& path)
{
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A trailing newline adds no empty last line: "a\nb\n" gives two lines, and an empty text gives
// none.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A folder of its own under the temporary folder, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        // A random number in the name keeps test processes running at the same time out of each
        // other's folders.
        root_ = fs::temp_directory_path() / ("zelto-pack-test-" + std::to_string(std::random_device()()));
        fs::create_directories(root_);
    }
    ~Scratch()
    {
        // The error_code overload keeps removal from throwing out of a destructor. Whatever cannot
        // be removed is left in place.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

struct RunResult {
    int exitCode;
    std::string out;
    std::string err;
};

RunResult RunCommand(const std::string& command, const fs::path& scratch)
{
    const fs::path out = scratch / "run.out", err = scratch / "run.err";
    // Standard output and error go to files in the scratch folder, and standard input comes from
    // /dev/null, so a program that waits for input ends at once. A run ended by a signal reports
    // -1 as its exit code. Both files are removed afterwards, so one scratch folder serves any
    // number of runs, one after another.
    const int status = std::system((command + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null").c_str());
    RunResult result {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
    fs::remove(out);
    fs::remove(err);
    return result;
}

RunResult Pack(const fs::path& project, const fs::path& output, const fs::path& stub, const fs::path& scratch,
    const std::string& options = "")
{
    // The stub and output are always named. Options are pasted in unquoted, so a caller must quote
    // any path inside them with Quote.
    return RunCommand(Quote(kPacker) + " --stub " + Quote(stub) + " -o " + Quote(output) + " " + options + " "
            + Quote(project),
        scratch);
}

// The payload as an independent reader of PE resources finds it.
Bytes PayloadOf(const fs::path& exe, const fs::path& scratch)
{
    const fs::path extracted = scratch / "payload.bin";
    // wrestool writes the raw resource of type 10 (RT_RCDATA) named 24356 to a file. If the
    // command fails the test fails, but whatever was read, possibly nothing, is still returned.
    const std::string command =
        "wrestool -x --raw --type=10 --name=24356 " + Quote(exe) + " >" + Quote(extracted) + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Bytes payload = ReadFile(extracted);
    fs::remove(extracted);
    return payload;
}

// wrestool's listing without the file offsets, which packing moves.
std::vector<std::string> ResourceList(const fs::path& exe, const fs::path& scratch)
{
    const RunResult listed = RunCommand("wrestool -l " + Quote(exe), scratch);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<std::string> lines;
    for (const std::string& line : Lines(listed.out))
        lines.push_back(std::regex_replace(line, std::regex(" ?offset=0x[0-9a-f]+"), ""));
    std::sort(lines.begin(), lines.end());
    return lines;
}

uint16_t U16(const Bytes& bytes, size_t at)
{
    // Little-endian reads, the byte order of every PE and archive field these tests read.
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t U32(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8
        | static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The archive checksum as the runtime computes it: 64 KiB blocks, in each
// the whole 32-bit words and then the bytes left over.
uint32_t ChecksumInBlocks(const Bytes& bytes, size_t size)
{
    uint32_t sum = 0;
    // The sum wraps at 32 bits. A 65537-byte input adds 16384 words in its first block and its
    // last byte alone in the second. A 6-byte input adds one word, then bytes 4 and 5 singly.
    for (size_t block = 0; block < size; block += 65536) {
        const size_t end = std::min(size, block + 65536);
        size_t i = block;
        for (; i + 4 <= end; i += 4)
            sum += U32(bytes, i);
        for (; i < end; ++i)
            sum += bytes[i];
    }
    // A sum of 0 is reported as 1, so a stored checksum is never zero.
    return sum == 0 ? 1 : sum;
}

struct Entry {
    // Where the stream lies in the archive, its coded and unpacked sizes, and the plain byte sum
    // of its bytes, as the directory holds them.
    uint32_t offset, compressedSize, uncompressedSize, sum;
    std::string name;
};

// Reads the archive as the runtime does and checks every rule a writer must
// keep on the way; failures are reported through GoogleTest.
std::vector<Entry> ParseArchive(const Bytes& archive)
{
    std::vector<Entry> entries;
    // An archive holds at least 128 leading zero bytes and the 24-byte trailer. Anything shorter
    // fails at once and yields no entries, so no read below goes out of range.
    if (archive.size() < 128 + 24) {
        ADD_FAILURE() << "archive of " << archive.size() << " bytes";
        return entries;
    }
    const size_t trailer = archive.size() - 24;
    // The trailer is the last 24 bytes: the file checksum at 0, the trailer sum at 4, the
    // directory offset at 8, the entry count at 12, and two fixed words at 16 and 20.
    EXPECT_EQ(U32(archive, trailer + 16), 0x03345283u);
    EXPECT_EQ(U32(archive, trailer + 20), 0x0EFFF343u);
    int32_t trailerSum = 0;
    // Each of the 16 bytes from offset 8 is added as a signed char, so 0xFF counts as -1. The
    // total is compared as its 32-bit pattern, so a negative sum appears in two's complement.
    for (size_t i = trailer + 8; i < trailer + 24; ++i)
        trailerSum += static_cast<int8_t>(archive[i]);
    EXPECT_EQ(U32(archive, trailer + 4), static_cast<uint32_t>(trailerSum));
    // The file checksum covers everything before the trailer, added in the blocked way
    // ChecksumInBlocks uses.
    EXPECT_EQ(U32(archive, trailer), ChecksumInBlocks(archive, trailer));
    EXPECT_TRUE(std::all_of(archive.begin(), archive.begin() + 128, [](uint8_t b) { return b == 0; }));

    size_t at = U32(archive, trailer + 8);
    const uint32_t count = U32(archive, trailer + 12);
    size_t expectedOffset = 128;
    // The loop also stops when a 17-byte entry header would reach the trailer, so a count larger
    // than the directory cannot read past it. The count check after the loop then fails.
    for (uint32_t i = 0; i < count && at + 17 <= trailer; ++i) {
        Entry entry {U32(archive, at), U32(archive, at + 4), U32(archive, at + 8), U32(archive, at + 12), {}};
        const uint8_t nameLength = archive[at + 16];
        // The length byte includes the name's terminating zero, so a one-character name has length
        // 2, the least allowed.
        EXPECT_GE(nameLength, 2);
        EXPECT_EQ(archive[at + 17 + nameLength - 1], 0) << "name not zero-terminated";
        entry.name.assign(archive.begin() + at + 17, archive.begin() + at + 17 + nameLength - 1);
        at += 17 + nameLength;
        // Items lie back to back in directory order, starting at offset 128: a first stream of 500
        // bytes puts the second one at 628.
        EXPECT_EQ(entry.offset, expectedOffset) << entry.name << ": items must follow each other from offset 128";
        expectedOffset = entry.offset + entry.compressedSize;
        uint32_t sum = 0;
        // The stored sum is the plain byte sum of the stream. The loop is clipped at the trailer,
        // so a bad size cannot read past the archive.
        for (size_t b = entry.offset; b < expectedOffset && b < trailer; ++b)
            sum += archive[b];
        EXPECT_EQ(entry.sum, sum) << entry.name;
        entries.push_back(entry);
    }
    EXPECT_EQ(entries.size(), count);
    // The directory comes right after the last item and the trailer right after the directory: no
    // gaps and nothing extra.
    EXPECT_EQ(U32(archive, trailer + 8), expectedOffset) << "the directory follows the last item";
    EXPECT_EQ(at, trailer) << "the trailer follows the directory";
    return entries;
}

void* AllocForLzma(void*, size_t size)
{
    // LzmaDecode allocates through ISzAlloc callbacks. These forward to malloc and free and ignore
    // their first argument.
    return std::malloc(size);
}
void FreeForLzma(void*, void* address)
{
    std::free(address);
}

Bytes Decode(const uint8_t* stream, size_t size)
{
    // The header is the 13 bytes of LZMA-alone: properties byte 0x5D, a 32-bit dictionary size of
    // 8 MiB, and a 64-bit unpacked size whose upper four bytes are zero. An empty stream stands
    // for an empty item and has no header at all.
    if (size == 0)
        return {};
    EXPECT_GE(size, 13u);
    EXPECT_EQ(stream[0], 0x5D);
    EXPECT_EQ(stream[1] | stream[2] << 8 | stream[3] << 16 | stream[4] << 24, 8 << 20);
    for (int i = 9; i < 13; ++i)
        EXPECT_EQ(stream[i], 0) << "size must be below 4 GiB";
    // The unpacked size is the low 32 bits of the field. The cast on the top byte keeps the shift
    // out of signed int.
    const uint32_t outSize = stream[5] | stream[6] << 8 | stream[7] << 16 | static_cast<uint32_t>(stream[8]) << 24;
    Bytes out(outSize);
    SizeT outLength = outSize, inLength = size - 13;
    ELzmaStatus status;
    ISzAlloc alloc = {AllocForLzma, FreeForLzma};
    const SRes result =
        LzmaDecode(out.data(), &outLength, stream + 13, &inLength, stream, 5, LZMA_FINISH_END, &status, &alloc);
    EXPECT_EQ(result, SZ_OK);
    EXPECT_EQ(outLength, outSize);
    EXPECT_EQ(inLength, size - 13) << "stream has bytes after its end";
    return out;
}

// A stored item's bytes follow its header, which announces exactly their
// number; every other stream is LZMA and decodes.
Bytes Unpack(const uint8_t* stream, size_t size)
{
    // A stream of 13 bytes or more that starts with 0xFF is stored; everything else, short streams
    // included, is LZMA. As a stored stream, 40000 bytes take 40013.
    if (size < 13 || stream[0] != 0xFF)
        return Decode(stream, size);
    EXPECT_EQ(stream[1] | stream[2] << 8 | stream[3] << 16 | stream[4] << 24, 0) << "a stored item's dictionary size";
    // U32 reads from a vector, so the 4-byte size field is copied into one.
    EXPECT_EQ(U32(Bytes(stream + 5, stream + 9), 0), size - 13) << "a stored item's size";
    for (int i = 9; i < 13; ++i)
        EXPECT_EQ(stream[i], 0) << "size must be below 4 GiB";
    return Bytes(stream + 13, stream + size);
}

bool IsStoredStream(const Bytes& archive, const Entry& entry)
{
    // The same rule Unpack applies, used on an item where it lies in the archive.
    return entry.compressedSize >= 13 && archive[entry.offset] == 0xFF;
}

// The samples the packer judges a file by, as docs/packer.md describes
// them: a file of up to 256 KiB whole, a larger one 64 KiB from its start,
// a third of the way, two thirds and its end.
std::vector<Bytes> StoreSamples(const Bytes& data)
{
    constexpr size_t kSample = 64 << 10;
    // Up to 256 KiB, the whole file is the one sample. Beyond that, four 64 KiB samples start at
    // (size - 64 KiB) × i / 3: for a 1 MiB file at 0, 320, 640 and 960 KiB, the last one ending at
    // the file's end.
    if (data.size() <= 4 * kSample)
        return {data};
    std::vector<Bytes> samples;
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = (data.size() - kSample) * i / 3;
        samples.emplace_back(data.begin() + at, data.begin() + at + kSample);
    }
    return samples;
}

// The item under which every setup but a container carries the runtime
// alone, which the install writes as the uninstaller.
const char kUninstallerItem[] = "setup.uninstall.exe";

// That runtime as the packer makes it of `stub` for a setup without the
// vendor's icon and version information: the stub with an empty payload.
Bytes UninstallerImage(const fs::path& stub)
{
    std::ostringstream image;
    // The stub rebuilt in memory with an empty payload resource, as the packer makes the
    // uninstaller when neither --icon nor --version-info is given.
    pack::WriteStubWithResource(ReadFile(stub), archive::PayloadResourceId, {}, {}, image);
    const std::string bytes = image.str();
    return Bytes(bytes.begin(), bytes.end());
}

// The uninstaller's item, coded at `level` whatever it holds.
pack::ArchiveItem UninstallerItem(const fs::path& stub, int level)
{
    const Bytes image = UninstallerImage(stub);
    // Coded at the same level as the files, so the expected archive equals the packer's byte for
    // byte.
    return {kUninstallerItem, pack::CompressLzmaAlone(image.data(), image.size(), pack::SettingsForLevel(level)),
        static_cast<uint32_t>(image.size())};
}

// What the item `name` of a setup packed from `project` into `stub` gives
// back: the project's file, or for the uninstaller the runtime alone.
Bytes ItemBytes(const fs::path& project, const std::string& name, const fs::path& stub = kProbe)
{
    if (name == kUninstallerItem)
        return UninstallerImage(stub);
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return ReadFile(project / path);
}

// The items the packer should make of the files of `project`, in the
// packer's order (by name), made here in process (for files below 1 MB,
// which are coded without sampling).
std::vector<pack::ArchiveItem> ExpectedFileItems(const fs::path& project, int level = pack::StrongestLevel)
{
    std::vector<pack::ArchiveItem> items;
    // Takes every regular file at any depth and names it by its relative path, joining the parts
    // with backslashes as the archive stores names. Because it takes every file, it fits only
    // projects whose script uses them all, as MakeProject's does.
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
        if (!entry.is_regular_file())
            continue;
        std::string name;
        for (const fs::path& part : entry.path().lexically_relative(project))
            name += (name.empty() ? "" : "\\") + part.string();
        const Bytes data = ReadFile(entry.path());
        // Empty files get an empty stream. Other files are coded when WorthCoding accepts their
        // samples and stored otherwise, which is the choice the packer makes.
        const Bytes stream = data.empty() ? Bytes()
            : pack::WorthCoding(StoreSamples(data))
            ? pack::CompressLzmaAlone(data.data(), data.size(), pack::SettingsForLevel(level))
            : pack::StoredStream(data.data(), data.size());
        items.push_back({name, stream, static_cast<uint32_t>(data.size())});
    }
    // Sorting by name gives the packer's order, whatever order the directory walk returned.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return items;
}

// The archive of a setup that is no container: the files' items, then the
// uninstaller made of `stub`.
Bytes ArchiveWithUninstaller(std::vector<pack::ArchiveItem> items, const fs::path& stub,
    int level = pack::StrongestLevel)
{
    // The uninstaller always follows the sorted files.
    items.push_back(UninstallerItem(stub, level));
    return pack::BuildArchive(items);
}

// The archive the packer should make of `project` packed into `stub`.
Bytes ExpectedArchive(const fs::path& project, int level = pack::StrongestLevel, const fs::path& stub = kProbe)
{
    // The level and the stub also reach the uninstaller item, so a test that packs at another
    // level or into another stub passes both here.
    return ArchiveWithUninstaller(ExpectedFileItems(project, level), stub, level);
}

// Uses every file MakeProject writes. APP.EXE names app.exe in other letter case, blob.bin is
// BINARY registry data, and tool.exe runs from the temporary install folder. setup.dat and
// setup.lic need no reference.
const char kScript[] = "[Project Name]\r\nPack Test\r\n[Install To]\r\n<Program Files>Pack Test\\\r\n"
                       "[CopyFile]\r\nAPP.EXE\r\n<Destination>app.exe\r\n"
                       "[CopyFile]\r\nempty.txt\r\n<Destination>empty.txt\r\n"
                       "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\r\nBINARY\r\nBlob\r\ndata\\blob.bin\r\n"
                       "[RunAndWaitFile]\r\n<TempInstall>\\sub\\tool.exe\r\n/quiet\r\nHelper\r\n";

// A setup the packer writes names its application and its install folder:
// scripts of the cases below end with it, so that line numbers count from
// the case's text.
const std::string kNamed = "[Project Name]\r\nPack Test\r\n[Install To]\r\n<Program Files>Pack Test\\\r\n";

// A project whose script names every file it holds.
void MakeProject(const fs::path& dir)
{
    WriteFile(dir / "setup.dat", kScript);
    WriteFile(dir / "setup.lic", "Terms.\r\n");
    // About 800 KB: 200000 random bytes, 600000 bytes of 'z' and 1000 more random bytes. It
    // compresses, and it stays under the 1 MB below which ExpectedFileItems codes without
    // sampling.
    WriteFile(dir / "app.exe", RandomText(200000, 1) + std::string(600000, 'z') + RandomText(1000, 2));
    WriteFile(dir / "empty.txt", "");
    WriteFile(dir / "data" / "blob.bin", RandomText(70000, 3));
    WriteFile(dir / "sub" / "tool.exe", "tool");
}

// Adds a "[CopyFile]" of the item to the project's script: the setup
// carries only the files the script uses.
void AlsoCopy(const fs::path& project, const std::string& item)
{
    WriteFile(project / "setup.dat",
        ReadText(project / "setup.dat") + "[CopyFile]\r\n" + item + "\r\n<Destination>"
            + item.substr(item.rfind('\\') + 1) + "\r\n");
}

void Append16(Bytes& out, uint32_t value)
{
    // Little-endian appends, used for icon and bitmap fields and for the deflate block lengths.
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(Bytes& out, uint32_t value)
{
    Append16(out, value & 0xFFFF);
    Append16(out, value >> 16);
}

void AppendBigEndian32(Bytes& out, uint32_t value)
{
    // PNG writes lengths, sizes and checksums with the most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t Crc32(const uint8_t* data, size_t size)
{
    // Bit-by-bit CRC-32 with the reflected polynomial, an all-ones start and a final inversion, as
    // PNG chunks carry it.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

struct Colour {
    uint8_t red, green, blue;
};

// The vendor's colour, as the tests expect to read it back.
constexpr Colour kVendorColour {0x20, 0x80, 0xC0};

// A square PNG file of one opaque colour, its pixels in stored deflate blocks.
Bytes PngImage(uint32_t size, Colour colour)
{
    Bytes raw;
    // Each row is filter byte 0 (none) followed by RGBA pixels, 1 + 4 × size bytes in all.
    for (uint32_t y = 0; y < size; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < size; ++x)
            raw.insert(raw.end(), {colour.red, colour.green, colour.blue, 0xFF});
    }
    // A zlib header for deflate data stored without compression. Blocks of at most 65535 bytes
    // follow, each made of a final-block flag, its length and the length's ones' complement.
    Bytes zlib = {0x78, 0x01};
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t length = std::min<size_t>(65535, raw.size() - at);
        // Only the block that reaches the end sets the final flag. 256 pixels give 256 × 1025 =
        // 262400 bytes: four full blocks and a fifth of 260 bytes.
        zlib.push_back(at + length == raw.size() ? 1 : 0);
        Append16(zlib, static_cast<uint32_t>(length));
        Append16(zlib, static_cast<uint32_t>(~length & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + length);
    }
    // Adler-32 of the uncompressed bytes, modulo 65521, appended big-endian as zlib ends its
    // stream.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    AppendBigEndian32(zlib, b << 16 | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* kind, const Bytes& data) {
        // Each chunk is the data length, four type letters, the data, then a CRC over the type and
        // data but not the length.
        AppendBigEndian32(png, static_cast<uint32_t>(data.size()));
        const size_t typeAt = png.size();
        png.insert(png.end(), kind, kind + 4);
        png.insert(png.end(), data.begin(), data.end());
        AppendBigEndian32(png, Crc32(png.data() + typeAt, png.size() - typeAt));
    };
    Bytes header;
    AppendBigEndian32(header, size);
    AppendBigEndian32(header, size);
    // Bit depth 8 and colour type 6 (RGBA), then compression 0, filter 0 and no interlace.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", zlib);
    chunk("IEND", {});
    return png;
}

// A square 32-bit icon bitmap of one opaque colour: header, pixels, mask.
Bytes DibImage(uint32_t size, Colour colour)
{
    Bytes dib;
    // A 40-byte BITMAPINFOHEADER whose height is twice the width, because icon bitmaps count the
    // colour image and the mask together. One plane, 32 bits per pixel, no compression.
    for (uint32_t field : {40u, size, 2 * size})
        Append32(dib, field);
    Append16(dib, 1);
    Append16(dib, 32);
    for (uint32_t field : {0u, size * size * 4, 0u, 0u, 0u, 0u})
        Append32(dib, field);
    for (uint32_t i = 0; i < size * size; ++i)
        dib.insert(dib.end(), {colour.blue, colour.green, colour.red, 0xFF});
    dib.resize(dib.size() + size * ((size + 31) / 32 * 4), 0);
    return dib;
}

// An .ico file with 16 and 32 pixel bitmaps and a 256 pixel PNG image,
// laid out as icon editors write it: directory, then the images in order.
Bytes VendorIcon()
{
    // Two bitmaps and a PNG, the way icon files carry large images, all three in kVendorColour.
    const std::vector<std::pair<uint32_t, Bytes>> images = {{16, DibImage(16, kVendorColour)},
        {32, DibImage(32, kVendorColour)}, {256, PngImage(256, kVendorColour)}};
    Bytes icon;
    Append16(icon, 0);
    Append16(icon, 1);
    Append16(icon, static_cast<uint32_t>(images.size()));
    // The images follow the 6-byte header and one 16-byte entry each: 6 + 48 = 54 for three. Each
    // next image lies at the previous offset plus that image's size.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const auto& [size, data] : images) {
        // Width and height of 256 are written as 0, the format's way of writing 256.
        icon.insert(icon.end(), {static_cast<uint8_t>(size % 256), static_cast<uint8_t>(size % 256), 0, 0});
        Append16(icon, 1);
        Append16(icon, 32);
        Append32(icon, static_cast<uint32_t>(data.size()));
        Append32(icon, offset);
        offset += static_cast<uint32_t>(data.size());
    }
    for (const auto& image : images)
        icon.insert(icon.end(), image.second.begin(), image.second.end());
    return icon;
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Has a comment line, a blank line and non-ASCII UTF-8 in LegalCopyright, so the reader's skipping
// and the conversion into the resource's UTF-16 are both exercised.
const char kVendorVersion[] = "# The setup's version information\n"
                              "ProductName = Example Viewer\n"
                              "CompanyName = Example Software Ltd.\n"
                              "FileDescription = Example Viewer installer\n"
                              "LegalCopyright = \xC2\xA9 2026 Example Software Ltd. \xE2\x80\x94 \xCE\xA9mega\n"
                              "\n"
                              "FileVersion = 2.1.0.7\n"
                              "ProductVersion = 2.1.0.0\n";

// The optional header's checksum, computed here on its own: 16-bit words
// of the whole file but the field itself, folded, plus the file length.
uint32_t PeChecksumOf(const Bytes& file)
{
    // The field lies 64 bytes into the optional header, which starts 24 bytes after e_lfanew: 4
    // for the signature, 20 for the file header. Stepping by 2 skips the field's two words. The
    // carry is folded into 16 bits after every add, and an odd last byte counts as a word with a
    // zero high byte.
    const size_t field = U32(file, 0x3C) + 24 + 64;
    uint64_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        if (i >= field && i < field + 4)
            continue;
        sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The file's length is added last: a 4096-byte file adds 4096 to its folded word sum.
    return static_cast<uint32_t>(sum + file.size());
}

uint32_t StoredPeChecksum(const Bytes& file)
{
    // Reads the value at the place PeChecksumOf skips, to compare the two.
    return U32(file, U32(file, 0x3C) + 24 + 64);
}

// A self-signed code-signing certificate, made for the test by openssl.
struct TestCertificate {
    // Paths of the PEM files openssl writes.
    fs::path key;
    fs::path certificate;
};

TestCertificate MakeCertificate(const fs::path& folder)
{
    const TestCertificate made {folder / "key.pem", folder / "cert.pem"};
    // A 2048-bit RSA key with no passphrase (-nodes) and a self-signed certificate for code
    // signing, valid for 30 days. A failure fails the test, but the paths are still returned.
    const RunResult run = RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Zelto Test Vendor'"
                                     " -addext extendedKeyUsage=codeSigning -keyout "
            + Quote(made.key) + " -out " + Quote(made.certificate),
        folder);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return made;
}

RunResult Sign(const fs::path& in, const fs::path& out, const TestCertificate& with, const fs::path& scratch)
{
    // osslsigncode writes a signed copy to out and leaves in as it was.
    return RunCommand("osslsigncode sign -certs " + Quote(with.certificate) + " -key " + Quote(with.key)
            + " -n 'Example Viewer' -in " + Quote(in) + " -out " + Quote(out),
        scratch);
}

RunResult Verify(const fs::path& file, const TestCertificate& with, const fs::path& scratch)
{
    // The test certificate serves as its own trust anchor. Callers read the verdict from the
    // output text.
    return RunCommand("osslsigncode verify -CAfile " + Quote(with.certificate) + " " + Quote(file), scratch);
}

TEST(Pack, ArchiveHoldsEveryFileUnderItsBackslashNameAndDecodesBack)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    MakeProject(project);

    // Packed with the default level and probe, the same inputs ExpectedArchive assumes.
    const RunResult run = Pack(project, output, kProbe, scratch.Root());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A successful pack in which every file is used writes no warning and no note.
    EXPECT_EQ(run.err, "");

    const Bytes archive = PayloadOf(output, scratch.Root());
    const std::vector<Entry> entries = ParseArchive(archive);
    std::vector<std::string> names;
    for (const Entry& entry : entries) {
        names.push_back(entry.name);
        // Each item must have its file's size and decode to its bytes. The uninstaller is compared
        // with the bare runtime.
        const Bytes original = ItemBytes(project, entry.name);
        EXPECT_EQ(entry.uncompressedSize, original.size()) << entry.name;
        const Bytes decoded = Unpack(archive.data() + entry.offset, entry.compressedSize);
        EXPECT_TRUE(decoded == original) << entry.name << " does not decode to the bytes it carries";
    }
    // The uninstaller follows the files.
    const std::vector<std::string> expected = {"app.exe", "data\\blob.bin", "empty.txt", "setup.dat", "setup.lic",
        "sub\\tool.exe", kUninstallerItem};
    // Names in archive order: the sorted files with their backslashes, then the uninstaller.
    EXPECT_EQ(names, expected);
    // Byte equality with the archive built in process also pins the level, the coding settings and
    // every choice between storing and coding.
    EXPECT_TRUE(archive == ExpectedArchive(project)) << "differs from the archive built in process";
}

TEST(Pack, CompressedStreamsDecodeToTheirInput)
{
    // The edges of the coder: nothing, one byte, noise, and 10 MiB, more than the 8 MiB dictionary
    // Decode demands in the header.
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"random", RandomText(100000, 7)},
        {"longer than the dictionary", std::string(5 << 20, 'a') + RandomText(5 << 20, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        // Coded with the default settings, which are the ones Decode's header checks hold to.
        const Bytes stream = pack::CompressLzmaAlone(data, c.data.size());
        const Bytes decoded = Decode(stream.data(), stream.size());
        EXPECT_TRUE(decoded == Bytes(data, data + c.data.size()));
    }
}

TEST(Pack, SameInputsGiveIdenticalSetups)
{
    Scratch scratch;
    const fs::path first = scratch.Root() / "one", second = scratch.Root() / "two";
    MakeProject(first);
    // The same files written in the opposite order, with other times.
    std::vector<fs::path> files;
    // The second project gets the first one's files in reverse order, each set 1000 hours in the
    // past, so neither the order nor the times may reach the setup.
    for (const auto& entry : fs::recursive_directory_iterator(first))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(first));
    std::reverse(files.begin(), files.end());
    for (const fs::path& file : files) {
        WriteFile(second / file, ReadText(first / file));
        fs::last_write_time(second / file, fs::file_time_type::clock::now() - std::chrono::hours(1000));
    }

    const fs::path a = scratch.Root() / "a.exe", b = scratch.Root() / "b.exe", c = scratch.Root() / "c.exe";
    const fs::path d = scratch.Root() / "d.exe";
    ASSERT_EQ(Pack(first, a, kProbe, scratch.Root()).exitCode, 0);
    // --jobs 1 codes one file at a time. The setup must equal the one coded in parallel.
    ASSERT_EQ(Pack(first, d, kProbe, scratch.Root(), "--jobs 1").exitCode, 0);
    ASSERT_EQ(Pack(second, b, kProbe, scratch.Root()).exitCode, 0);
    // The first project's files are set to now again before it is packed a second time.
    for (const fs::path& file : files)
        fs::last_write_time(first / file, fs::file_time_type::clock::now());
    ASSERT_EQ(Pack(first, c, kProbe, scratch.Root()).exitCode, 0);

    const Bytes setup = ReadFile(a);
    EXPECT_TRUE(setup == ReadFile(b)) << "file order or times changed the setup";
    EXPECT_TRUE(setup == ReadFile(c)) << "packing again changed the setup";
    EXPECT_TRUE(setup == ReadFile(d)) << "compressing one file at a time changed the setup";

    // The vendor's icon and version information, packed twice with other file times.
    const fs::path icon = scratch.Root() / "vendor.ico", version = scratch.Root() / "version.txt";
    // Icon and version files, to be packed twice with their times changed in between.
    WriteBytes(icon, VendorIcon());
    WriteFile(version, kVendorVersion);
    const std::string identity = "--icon " + Quote(icon) + " --version-info " + Quote(version);
    // The setup's file name is part of its version information.
    const fs::path e = scratch.Root() / "e" / "setup.exe", f = scratch.Root() / "f" / "setup.exe";
    // Each output has a folder of its own, so both can be named setup.exe.
    fs::create_directories(e.parent_path());
    fs::create_directories(f.parent_path());
    ASSERT_EQ(Pack(first, e, kProbe, scratch.Root(), identity).exitCode, 0);
    fs::last_write_time(icon, fs::file_time_type::clock::now() - std::chrono::hours(50));
    fs::last_write_time(version, fs::file_time_type::clock::now() - std::chrono::hours(50));
    ASSERT_EQ(Pack(first, f, kProbe, scratch.Root(), identity).exitCode, 0);
    EXPECT_TRUE(ReadFile(e) == ReadFile(f)) << "the same icon and version information gave another setup";
    // The identity must change the file, or the equality above would prove nothing.
    EXPECT_FALSE(ReadFile(e) == setup) << "the icon and version information changed nothing";
}

// Each stub once as it is and once after it has been packed already: its
// other resources come through byte for byte, the payload is the new one.
// Where the section that holds the resource directory starts in the file.
uint32_t ResourceSectionStart(const Bytes& image)
{
    // The COFF header follows the 4-byte signature at e_lfanew, and the optional header starts 20
    // bytes later. The data directories begin 96 bytes into it, or 112 for PE32+ (magic 0x20B).
    // The resource directory is the third entry, 8 bytes each.
    const size_t coff = U32(image, 0x3C) + 4;
    const size_t optional = coff + 20;
    const size_t directories = optional + (U16(image, optional) == 0x20B ? 112 : 96);
    const uint32_t resourceRva = U32(image, directories + 2 * 8);
    const size_t sectionTable = optional + U16(image, coff + 16);
    for (size_t i = 0; i < U16(image, coff + 2); ++i) {
        const size_t section = sectionTable + i * 40;
        // The section whose virtual address equals the resource directory's RVA gives that
        // directory's start in the file.
        if (U32(image, section + 12) == resourceRva)
            return U32(image, section + 20);
    }
    return 1; // no section starts with the directory: never on a page boundary
}

// The payload is read where the image holds it: its section starts on a
// page boundary in the file, so that a loader can map it rather than read
// all of it when the program starts.
TEST(Pack, StubResourcesSurviveAndCarryThePayload)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project";
    MakeProject(project);
    const std::vector<pack::ArchiveItem> fileItems = ExpectedFileItems(project);

    // A setup packed earlier serves as a stub, so packing must replace its payload, not add a
    // second one.
    const fs::path repackStub = scratch.Root() / "packed-before.exe";
    WriteFile(scratch.Root() / "old" / "setup.dat", "[Project Name]\r\nOld\r\n");
    ASSERT_EQ(Pack(scratch.Root() / "old", repackStub, kProbe, scratch.Root()).exitCode, 0);

    std::vector<fs::path> stubs = {kProbe, kStubDir / "probe-stripped.exe", kStubDir / "probe-norelocs.exe",
        repackStub};
    // The product's own runtime is added only when the environment names it.
    if (const char* runtime = std::getenv("ZELTO_TEST_RUNTIME_STUB"))
        stubs.push_back(runtime);

    for (const fs::path& stub : stubs) {
        SCOPED_TRACE(stub.filename().string());
        const fs::path output = scratch.Root() / ("out-" + stub.filename().string());
        const RunResult run = Pack(project, output, stub, scratch.Root());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The uninstaller is made of each stub: an earlier payload goes.
        const Bytes expectedArchive = ArchiveWithUninstaller(fileItems, stub);

        std::vector<std::string> before = ResourceList(stub, scratch.Root());
        // The stub's own payload line, if it has one, is dropped from what must survive. The new
        // line carries the expected archive's size and language 0.
        before.erase(std::remove_if(before.begin(), before.end(),
                         [](const std::string& line) { return line.find("--name=24356 ") != std::string::npos; }),
            before.end());
        std::vector<std::string> expected = before;
        expected.push_back(
            "--type=10 --name=24356 --language=0 [type=rcdata size=" + std::to_string(expectedArchive.size()) + "]");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ResourceList(output, scratch.Root()), expected);

        for (const std::string& line : before) {
            // The selector is the line up to " [", without the type and size in brackets.
            const std::string selector = line.substr(0, line.find(" ["));
            const RunResult old = RunCommand("wrestool -x --raw " + selector + " " + Quote(stub), scratch.Root());
            const RunResult now = RunCommand("wrestool -x --raw " + selector + " " + Quote(output), scratch.Root());
            EXPECT_TRUE(old.out == now.out) << selector << " changed";
        }
        EXPECT_TRUE(PayloadOf(output, scratch.Root()) == expectedArchive);
        const Bytes written = ReadFile(output);
        // Checked on the file as written, with pages of 4096 bytes.
        EXPECT_EQ(ResourceSectionStart(written) % 4096, 0u)
            << "the resource section starts at " << ResourceSectionStart(written) << " in the file";
        // Packing changes bytes that the checksum covers, so the packer must recompute it.
        EXPECT_EQ(StoredPeChecksum(written), PeChecksumOf(written)) << "the header's checksum is not the file's";
    }
}

// wrestool's "--type=T --name=N" selectors of the resources of one type.
std::vector<std::string> SelectorsOfType(const fs::path& exe, int type, const fs::path& scratch)
{
    std::vector<std::string> selectors;
    // Lines starting with "--type=T ", cut before " --language", give selectors such as "--type=14
    // --name=1". The list comes sorted, so the first one is the least in text order.
    const std::string prefix = "--type=" + std::to_string(type) + " ";
    for (const std::string& line : ResourceList(exe, scratch))
        if (line.rfind(prefix, 0) == 0)
            selectors.push_back(line.substr(0, line.find(" --language")));
    return selectors;
}

std::string Extracted(const fs::path& exe, const std::string& selector, const fs::path& scratch)
{
    // The raw bytes of one resource from wrestool's standard output; empty when the file has no
    // such resource.
    return RunCommand("wrestool -x --raw " + selector + " " + Quote(exe), scratch).out;
}

// An icon group and its images as an .ico file: directory, then the
// images in order. (wrestool's own .ico output has stray bytes at its end.)
Bytes IconFileOf(const fs::path& exe, const std::string& groupSelector, const fs::path& scratch)
{
    const std::string text = Extracted(exe, groupSelector, scratch);
    // Rebuilds the .ico layout from a group. Each 14-byte entry becomes its first 12 bytes plus a
    // 4-byte offset counted from 6 + 16 × count, and its image is fetched as type 3 by the id in
    // the entry's last two bytes. Built this way, it equals VendorIcon() byte for byte when the
    // images are the vendor's. A group under 6 bytes is returned as it is.
    const Bytes group(text.begin(), text.end());
    if (group.size() < 6)
        return group;
    const size_t count = group[4] | group[5] << 8;
    Bytes icon(group.begin(), group.begin() + 6);
    Bytes images;
    // The loop also stops at a group that is shorter than its count claims.
    for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
        const size_t at = 6 + 14 * i;
        icon.insert(icon.end(), group.begin() + at, group.begin() + at + 12);
        Append32(icon, static_cast<uint32_t>(6 + 16 * count + images.size()));
        const std::string image =
            Extracted(exe, "--type=3 --name=" + std::to_string(group[at + 12] | group[at + 13] << 8), scratch);
        images.insert(images.end(), image.begin(), image.end());
    }
    icon.insert(icon.end(), images.begin(), images.end());
    return icon;
}

// The vendor's icon takes the place of the first icon group; every other
// group keeps its images, and every other resource its bytes.
TEST(Pack, VendorIconReplacesOnlyTheMainIcon)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", icon = scratch.Root() / "vendor.ico";
    MakeProject(project);
    WriteBytes(icon, VendorIcon());
    const Bytes vendorIcon = VendorIcon();

    std::vector<fs::path> stubs = {kStubDir / "probe-stripped.exe"};
    if (const char* runtime = std::getenv("ZELTO_TEST_RUNTIME_STUB"))
        stubs.push_back(runtime);
    for (const fs::path& stub : stubs) {
        SCOPED_TRACE(stub.filename().string());
        const fs::path output = scratch.Root() / ("icon-" + stub.filename().string());
        const RunResult run = Pack(project, output, stub, scratch.Root(), "--icon " + Quote(icon));
        ASSERT_EQ(run.exitCode, 0) << run.err;

        const std::vector<std::string> groupsBefore = SelectorsOfType(stub, 14, scratch.Root());
        const std::vector<std::string> groupsAfter = SelectorsOfType(output, 14, scratch.Root());
        // The main icon is the first group in sorted order. A stub without groups gets one as type
        // 14, name 1, so at least one group is expected afterwards.
        const std::string main = groupsBefore.empty() ? "--type=14 --name=1" : groupsBefore.front();
        EXPECT_TRUE(std::find(groupsAfter.begin(), groupsAfter.end(), main) != groupsAfter.end()) << main;
        EXPECT_EQ(groupsAfter.size(), std::max<size_t>(groupsBefore.size(), 1));
        EXPECT_TRUE(IconFileOf(output, main, scratch.Root()) == vendorIcon) << "the main icon is not the vendor's";

        size_t imagesOfMain = 0;
        for (const std::string& group : groupsBefore) {
            const Bytes before = IconFileOf(stub, group, scratch.Root());
            if (group == main) {
                // How many images the main group had, to know how many RT_ICON entries the
                // vendor's three replaced.
                imagesOfMain = before[4] | before[5] << 8;
                continue;
            }
            EXPECT_TRUE(IconFileOf(output, group, scratch.Root()) == before) << group << " changed";
        }
        // The count afterwards is the stub's images, less the main group's, plus the vendor's
        // three. A stub with 5 images, 2 of them the main group's, must end with 6.
        EXPECT_EQ(SelectorsOfType(output, 3, scratch.Root()).size(),
            SelectorsOfType(stub, 3, scratch.Root()).size() - imagesOfMain + 3)
            << "the runtime's own images of its icon are still there";

        for (const std::string& line : ResourceList(stub, scratch.Root())) {
            // Icons, icon groups and the payload are skipped; every other resource must extract to
            // the same bytes.
            if (line.rfind("--type=3 ", 0) == 0 || line.rfind("--type=14 ", 0) == 0)
                continue;
            if (line.find("--name=24356 ") != std::string::npos)
                continue;
            const std::string selector = line.substr(0, line.find(" ["));
            EXPECT_EQ(Extracted(output, selector, scratch.Root()), Extracted(stub, selector, scratch.Root()))
                << selector << " changed";
        }
    }
}

struct Case {
    // The paths of one failing run. A case's arrange may point any of them elsewhere before the
    // run.
    fs::path root;
    fs::path project;
    fs::path output;
    fs::path stub;
};

// A case: its name, what it breaks in a fresh project, and what the one message must contain.
struct ErrorCase {
    const char* name;
    std::function<void(Case&)> arrange;
    std::string named; // the file the message must name
    std::vector<std::string> mentions = {}; // and what else it must say
};

// "LOCATION: error: TEXT", as compilers write it; the location is a file,
// a file and a line, or the packer's name when no file is to blame.
bool IsErrorLine(const std::string& line)
{
    // Anything that does not start with a space, then ": error: ", then text that does not start
    // with a space. "/p/setup.dat:3: error: unknown" matches; an indented continuation does not.
    return std::regex_search(line, std::regex("^[^ ].*: error: [^ ]"));
}

TEST(Pack, BadInputFailsWithOneLineNamingTheFileAndWritesNothing)
{
    const ErrorCase cases[] = {
        {"no setup script", [](Case& s) { fs::remove(s.project / "setup.dat"); }, "setup.dat"},
        {"missing project folder", [](Case& s) { s.project = s.root / "nowhere"; }, "nowhere"},
        {"CopyFile item missing",
            [](Case& s) {
                WriteFile(s.project / "setup.dat", "[CopyFile]\r\nmissing.exe\r\n<Destination>m.exe\r\n" + kNamed);
            },
            "missing.exe"},
        {"BINARY registry item missing",
            [](Case& s) {
                WriteFile(s.project / "setup.dat",
                    std::string(kScript) + "[Registry]\r\nHKCU\r\nSoftware\\X\r\nBINARY\r\nV\r\nnot-there.bin\r\n");
            },
            "not-there.bin"},
        {"TempInstall run item missing",
            [](Case& s) {
                WriteFile(s.project / "setup.dat",
                    std::string(kScript) + "[RunFile]\r\n<TempInstall>\\sub\\helper.exe\r\n\r\n\r\n");
            },
            "sub\\helper.exe"},
        {"item name over 254 characters",
            [](Case& s) {
                // 200 'd's, a backslash and a 54-character file name make 255 characters, one more
                // than an item name may have.
                WriteFile(s.project / std::string(200, 'd') / (std::string(50, 'f') + ".dll"), "x");
                AlsoCopy(s.project, std::string(200, 'd') + "\\" + std::string(50, 'f') + ".dll");
            },
            std::string(50, 'f') + ".dll"},
        {"file of 4 GiB",
            [](Case& s) {
                WriteFile(s.project / "huge.bin", "");
                // resize_file makes a sparse 4 GiB file without writing its bytes, so the case
                // runs in moments.
                fs::resize_file(s.project / "huge.bin", uint64_t {4} << 30);
                AlsoCopy(s.project, "huge.bin");
            },
            "huge.bin", {"4294967296 bytes", std::to_string(archive::MaxItemSize) + " bytes"}},
        {"file one byte short of 4 GiB, the size that stands for an unknown one",
            [](Case& s) {
                WriteFile(s.project / "large.bin", "");
                // MaxItemSize + 1 is 4294967295, all ones in 32 bits, which the expected message
                // calls the size that stands for an unknown one.
                fs::resize_file(s.project / "large.bin", uint64_t {archive::MaxItemSize} + 1);
                AlsoCopy(s.project, "large.bin");
            },
            "large.bin", {"4294967295 bytes", "smaller than 4 GiB (at most 4294967294 bytes)"}},
        {"unreadable file",
            [](Case& s) {
                // A link to a path that does not exist: it is listed in the folder but cannot be
                // opened.
                fs::create_symlink(s.root / "gone.dll", s.project / "broken.dll");
                AlsoCopy(s.project, "broken.dll");
            },
            "broken.dll", {"cannot read the file (it is a link to nothing)"}},
        {"symbolic link to a file outside the folder, which nothing refers to",
            [](Case& s) {
                WriteFile(s.root / "keys" / "signing.key", "secret");
                // An absolute link out of the project, although the script never names it.
                fs::create_symlink(s.root / "keys" / "signing.key", s.project / "signing.key");
            },
            "signing.key", {"a symbolic link to ", "/keys/signing.key, outside the project folder"}},
        {"stub that is not an executable",
            [](Case& s) {
                s.stub = s.root / "notpe.exe";
                // Starts like an executable but holds nothing else.
                WriteFile(s.stub, "MZ but nothing else");
            },
            "notpe.exe"},
        {"stub cut short",
            [](Case& s) {
                s.stub = s.root / "cut.exe";
                // Keeps only the first 512 bytes of probe.
                WriteFile(s.stub, ReadText(kProbe).substr(0, 0x200));
            },
            "cut.exe"},
        {"missing stub", [](Case& s) { s.stub = s.root / "absent.exe"; }, "absent.exe"},
        {"output folder missing", [](Case& s) { s.output = s.root / "out" / "nofolder" / "setup.exe"; },
            "out/nofolder/setup.exe: error: ", {": error: the folder ", "/out/nofolder does not exist"}},
        {"output folder is a file",
            [](Case& s) {
                WriteFile(s.root / "out" / "plain", "a file");
                // The output's folder is a plain file.
                s.output = s.root / "out" / "plain" / "setup.exe";
            },
            "out/plain/setup.exe: error: ", {"/out/plain is not a folder"}},
        {"output is a folder",
            [](Case& s) {
                s.output = s.root / "taken";
                // The output path is a folder, and not an empty one.
                fs::create_directories(s.output / "inside");
            },
            "taken"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        // Each case starts from MakeProject in a fresh scratch folder, with out/setup.exe as
        // output (its folder already made) and probe as stub; arrange then changes one thing.
        Case setup {scratch.Root(), scratch.Root() / "project", scratch.Root() / "out" / "setup.exe", kProbe};
        MakeProject(setup.project);
        fs::create_directories(setup.output.parent_path());
        c.arrange(setup);
        // What existed before the run is noted. Afterwards the output, its folder and the folder's
        // files must be as they were, so neither a partial setup nor a temporary file is left.
        const bool outputExisted = fs::exists(setup.output);
        const fs::path folder = setup.output.parent_path();
        const bool folderExisted = fs::exists(folder);
        std::set<fs::path> filesBefore;
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                filesBefore.insert(entry.path());

        const RunResult run = Pack(setup.project, setup.output, setup.stub, scratch.Root());

        // Exit status 1 with exactly one line, in the error form, naming the file and containing
        // every mention.
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(IsErrorLine(lines[0])) << lines[0];
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        for (const std::string& mention : c.mentions)
            EXPECT_NE(lines[0].find(mention), std::string::npos) << lines[0];
        EXPECT_EQ(fs::exists(setup.output), outputExisted);
        EXPECT_EQ(fs::exists(folder), folderExisted) << "the output's folder was made or removed";
        std::set<fs::path> filesAfter;
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                filesAfter.insert(entry.path());
        EXPECT_EQ(filesAfter, filesBefore) << "a temporary file was left behind";
    }
}

TEST(Pack, FailedPackLeavesEarlierSetupUntouched)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    MakeProject(project);
    WriteFile(output, "earlier setup");
    // The script's APP.EXE now names nothing, which stops packing before anything is written. The
    // earlier file's text must stay.
    fs::remove(project / "app.exe");

    const RunResult run = Pack(project, output, kProbe, scratch.Root());

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("APP.EXE"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(output), "earlier setup");
}

RunResult CheckOnly(const fs::path& project, const fs::path& scratch, const std::string& options = "")
{
    // --check reads and validates but writes no setup. -q leaves standard output empty, so only
    // the messages on standard error remain.
    return RunCommand(Quote(kPacker) + " --check -q " + options + " " + Quote(project), scratch);
}

struct ScriptCase {
    const char* name;
    std::string script; // the bytes of setup.dat
    std::vector<std::string> extraFiles; // below the project folder, beside app.exe
    // Every line --check writes, after the project folder's path: the
    // file, the line and the message, or the start of the message.
    std::vector<std::string> expected;
};

// Lines that start with the expected texts, in order, and nothing else.
void ExpectLines(const std::string& written, const fs::path& project, const std::vector<std::string>& expected)
{
    const std::vector<std::string> lines = Lines(written);
    // Each line must start with the project's path and the expected text, which may stop short of
    // a long message. The counts must match too, so an extra line fails.
    EXPECT_EQ(lines.size(), expected.size()) << written;
    for (size_t i = 0; i < std::min(lines.size(), expected.size()); ++i) {
        const std::string start = project.string() + expected[i];
        EXPECT_EQ(lines[i].rfind(start, 0), 0u) << "expected: " << start << "...\nfound:    " << lines[i];
    }
}

// Mistakes in a script that would break the install on the user's machine,
// or make it do what the vendor did not write: each is an error that names
// the line, the mistake and the fix, and packing refuses the project.
TEST(Pack, ScriptMistakesThatBreakTheInstallAreErrorsWithTheFix)
{
    // copyApp gives each case a use of the app.exe its project always holds, so no note about an
    // unreferenced file joins the expected lines.
    const std::string copyApp = "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n";
    // The first three lines of a registry entry. A case adds the type, name and data, or leaves
    // them out to cut the entry short.
    const std::string registry = "[Registry]\r\nHKLM\r\nSoftware\\Test\r\n";
    const ScriptCase cases[] = {
        {"misspelt section headers",
            "[CopyFiles]\r\napp.exe\r\n<Destination>app.exe\r\n[CreatIcon]\r\n[ProjectName]\r\nTest\r\n" + copyApp
                + kNamed,
            {},
            {"/setup.dat:1: error: unknown section \"[CopyFiles]\"; did you mean \"[CopyFile]\"?",
                "/setup.dat:4: error: unknown section \"[CreatIcon]\"; did you mean \"[CreateIcon]\"?",
                "/setup.dat:5: error: unknown section \"[ProjectName]\"; did you mean \"[Project Name]\"?"}},
        {"header in other letter case or with spaces", copyApp + "[copyfile]\r\n\r\n  [Registry] \r\n" + kNamed, {},
            {"/setup.dat:4: error: unknown section \"[copyfile]\"; did you mean \"[CopyFile]\"? (headers are matched "
             "exactly: letter case and spaces count)",
                "/setup.dat:6: error: unknown section \"  [Registry] \"; did you mean \"[Registry]\"?"}},
        {"a bracketed line that is no section", copyApp + "[Files]\r\n" + kNamed, {},
            {"/setup.dat:4: error: unknown section \"[Files]\"; the installer passes over it"}},
        {"misspelt macros",
            "[Install To]\r\n<ProgramFiles>Test\\\r\n[CopyFile]\r\napp.exe\r\n<Destinaton>app.exe\r\n"
            "[CreateIcon]\r\n<Destination>app.exe\r\n<StartMenu>Test.lnk\r\n\r\n\r\n"
            "[CreateIcon]\r\n<Destination>app.exe\r\n<Desktop>Test.lnk\r\n--dir <MyDocumnets>\r\n\r\n"
            "[CreateIcon]\r\n<Destination>app.exe\r\n<QuickLaunch>Test.lnk\r\n--page <html>\r\n\r\n"
                + copyApp + kNamed,
            {},
            {"/setup.dat:2: error: unknown macro \"<ProgramFiles>\"; did you mean \"<Program Files>\"?",
                "/setup.dat:5: error: unknown macro \"<Destinaton>\"; did you mean \"<Destination>\"?",
                "/setup.dat:8: error: unknown macro \"<StartMenu>\"; did you mean \"<Start Programs>\"?",
                "/setup.dat:14: error: unknown macro \"<MyDocumnets>\"; did you mean \"<MyDocuments>\"?"}},
        {"a macro nothing resembles, in a path", "[CopyFile]\r\napp.exe\r\n<AppDataLocal>app.exe\r\n" + kNamed, {},
            {"/setup.dat:3: error: unknown macro \"<AppDataLocal>\"; the installer leaves it in the path"}},
        {"a line missing in the middle of an entry",
            "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>Test.lnk\r\n\r\n" + copyApp + registry
                + "STRING\r\n" + registry + "STRING\r\nName\r\ndata\r\n" + kNamed,
            {},
            {"/setup.dat:5: error: section header \"[CopyFile]\" where the \"[CreateIcon]\" of line 1 expects the "
             "description (its line 4 of 4); a line of that entry is missing",
                "/setup.dat:12: error: section header \"[Registry]\" where the \"[Registry]\" of line 8 expects the "
                "value "
                "name (its line 4 of 5)"}},
        {"registry root, type and DWORD data",
            "[Registry]\r\nHKEY_LOCAL_MACHINE\r\nSoftware\\Test\r\nSTRING\r\nA\r\ntext\r\n" + registry
                + "REG_DWORD\r\nB\r\n1\r\n" + registry + "DWORD\r\nC\r\nyes\r\n" + registry + "DWORD\r\nD\r\n0x10\r\n"
                + registry + "DWORD\r\nE\r\n4294967296\r\n" + registry + "DWORD\r\nF\r\n-2147483649\r\n" + registry
                + "DWORD\r\nG\r\n\r\n" + registry + "DWORD\r\nH\r\n4294967295\r\n" + registry + "DWORD\r\nI\r\n-1\r\n"
                + copyApp + kNamed,
            {},
            {"/setup.dat:2: error: unknown registry root \"HKEY_LOCAL_MACHINE\"; did you mean \"HKLM\"? (the roots are "
             "HKCR, HKCU, HKLM, HKCC and HKU; under any other nothing is written)",
                "/setup.dat:10: warning: unknown registry type \"REG_DWORD\", which the installer writes as "
                "\"STRING\"; "
                "did you mean \"DWORD\"?",
                "/setup.dat:18: error: DWORD data \"yes\" is not a decimal number",
                "/setup.dat:24: error: DWORD data \"0x10\" is not a decimal number; write it in decimal: 16",
                "/setup.dat:30: error: DWORD data \"4294967296\" is outside the range of a DWORD (-2147483648 to "
                "4294967295)",
                "/setup.dat:36: error: DWORD data \"-2147483649\" is outside the range",
                "/setup.dat:42: error: DWORD data \"\" is not a decimal number"}},
        {"'/' in a destination and in the install folder",
            "[Install To]\r\n<Program Files>Test/App\\\r\n[CopyFile]\r\napp.exe\r\n<Destination>bin/app.exe\r\n"
                + kNamed,
            {},
            {"/setup.dat:2: error: the install folder \"<Program Files>Test/App\\\" has '/' in it; Windows paths use "
             "'\\': "
             "\"<Program Files>Test\\App\\\"",
                "/setup.dat:5: error: the destination \"<Destination>bin/app.exe\" has '/' in it; Windows paths use "
                "'\\': "
                "\"<Destination>bin\\app.exe\""}},
        {"names Windows cannot hold",
            "[Install To]\r\n<Program Files>Test\\\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>a:b.txt\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>con.txt\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>sub\\AUX.dll\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>trail.\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>trail \\app.exe\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>tab\there.exe\r\n"
            "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>Test\\lpt1.lnk\r\n\r\n\r\n"
            "[CopyFile]\r\nwhat?.txt\r\n<Destination>what.txt\r\n"
                + copyApp + kNamed,
            {},
            {"/setup.dat:5: error: the destination \"<Destination>a:b.txt\": \"a:b.txt\" has ':', which Windows "
             "forbids in file names (\\ / : * ? \" < > |); name it as Windows can, such as \"a_b.txt\"",
                "/setup.dat:8: error: the destination \"<Destination>con.txt\": \"con.txt\" is a name Windows keeps "
                "for a device (con), with or without an extension; name it as Windows can, such as \"con_.txt\"",
                "/setup.dat:11: error: the destination \"<Destination>sub\\AUX.dll\": \"AUX.dll\" is a name Windows "
                "keeps for a device (aux)",
                "/setup.dat:14: error: the destination \"<Destination>trail.\": \"trail.\" ends in a dot or a space, "
                "which Windows drops from file names; name it as Windows can, such as \"trail\"",
                "/setup.dat:17: error: the destination \"<Destination>trail \\app.exe\": \"trail \" ends in a dot or a "
                "space",
                "/setup.dat:20: error: the destination \"<Destination>tab\there.exe\": \"tab\there.exe\" has a "
                "control character",
                "/setup.dat:23: error: the shortcut file \"<Start Programs>Test\\lpt1.lnk\": \"lpt1.lnk\" is a name "
                "Windows keeps for a device (lpt1)",
                "/setup.dat:27: error: the item \"what?.txt\": \"what?.txt\" has '?'",
                "/setup.dat:27: error: \"[CopyFile]\" names the item \"what?.txt\", which is not in "}},
        {"two items to one destination, keys that start with '\\' or a root",
            "[Install To]\r\n<Program Files>Test\\\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n[CopyFile]\r\nother.exe\r\n<Destination>APP.exe\r\n"
            "[Registry]\r\nHKLM\r\n\\Software\\Test\r\nSTRING\r\nA\r\nx\r\n"
            "[Registry]\r\nHKLM\r\nHKEY_LOCAL_MACHINE\\Software\\Test\r\nSTRING\r\nB\r\nx\r\n"
                + kNamed,
            {"other.exe"},
            {"/setup.dat:8: error: the destination \"<Destination>APP.exe\" is also that of \"app.exe\" (line 5): "
             "\"other.exe\" would replace it; give each item a destination of its own",
                "/setup.dat:11: error: the key \"\\Software\\Test\" starts with '\\'; the installer would write "
                "nothing there: \"Software\\Test\"",
                "/setup.dat:17: error: the key \"HKEY_LOCAL_MACHINE\\Software\\Test\" names a root; the root is the "
                "line before, and this would make a key of that name below it: \"Software\\Test\""}},
        {"links that are no web addresses",
            "[URLInfoAbout]\r\nwww.example.com\r\n[HelpLink]\r\nhttps://\r\n[HelpLink]\r\nfile://C:/help.html\r\n"
            "[URLInfoAbout]\r\nhttps://example.com/a b\r\n[HelpLink]\r\nHTTPS://example.com/help\r\n"
                + copyApp + kNamed,
            {},
            {"/setup.dat:2: error: the address \"www.example.com\" is not a web address: give it whole, as "
             "\"https://...\"",
                "/setup.dat:4: error: the address \"https://\" is not a web address",
                "/setup.dat:6: error: the address \"file://C:/help.html\" is not a web address",
                "/setup.dat:8: error: the address \"https://example.com/a b\" is not a web address"}},
        {"an unknown scope", "[Install For]\r\neveryone\r\n" + copyApp + kNamed, {},
            {"/setup.dat:2: error: unknown scope \"everyone\" (\"machine\", \"user\" or \"either\"); the installer "
             "installs for the machine"}},
        {"a script for the user alone that writes the machine's",
            "[Install For]\r\nUser\r\n[Install To]\r\n<Program Files>Test\\\r\n" + copyApp
                + "[CopyFile]\r\napp.exe\r\n<System>app.dll\r\n" + registry + "STRING\r\nA\r\ntext\r\n"
                + "[Registry]\r\nHKU\r\n.DEFAULT\\T\r\nSTRING\r\nB\r\ntext\r\n"
                + "[CreateIcon]\r\n<Destination>app.exe\r\n<Windows>Test.lnk\r\n\r\n\r\n" + kNamed,
            {},
            {"/setup.dat:10: error: the destination \"<System>app.dll\" lies in Windows' own folders, which belong to "
             "the machine; a script \"[Install For]\" user installs only into the user's folders",
                "/setup.dat:12: error: the root \"HKLM\" is the machine's; a script \"[Install For]\" user writes "
                "under HKCU (HKCR goes to the user's own classes)",
                "/setup.dat:18: error: the root \"HKU\" is the machine's",
                "/setup.dat:25: error: the shortcut file \"<Windows>Test.lnk\" lies in Windows' own folders"}},
        {"an item named with '/'", "[CopyFile]\r\nbin/app.exe\r\n<Destination>app.exe\r\n" + kNamed, {"bin/app.exe"},
            {"/setup.dat:2: error: \"[CopyFile]\" names the item \"bin/app.exe\", which is not in ",
                ": note: left out 2 files that nothing in setup.dat refers to: app.exe, bin\\app.exe"}},
        {"a project name that is no file name",
            "[Project Name]\r\n..\\..\\..\\esc_proj\r\n[Install To]\r\n<Program Files>T\\\r\n[Project Name]\r\n\r\n"
            "[Project Name]\r\nA: B\r\n"
                + copyApp,
            {},
            {"/setup.dat:2: error: the project name \"..\\..\\..\\esc_proj\" has a character Windows forbids in a file "
             "name "
             "(\\ / : * ? \" < > |); it names the uninstall record's file and the application's Uninstall key, so it "
             "must "
             "be a name that Windows allows for a file",
                "/setup.dat:6: error: the project name \"\" is empty",
                "/setup.dat:8: error: the project name \"A: B\" has a character Windows forbids"}},
        {"<Destination> without an install folder", "[Project Name]\r\nT\r\n" + copyApp, {},
            {"/setup.dat:5: error: \"<Destination>\" is the install folder, and no \"[Install To]\" gives one: the "
             "install "
             "would have no folder; add \"[Install To]\" with the default folder, such as \"<Program Files>My "
             "App\\\""}},
        {"an empty destination", "[CopyFile]\r\napp.exe\r\n\r\n" + kNamed, {},
            {"/setup.dat:3: error: the destination is empty"}},
        {"an empty script", "", {}, {"/setup.dat: error: the script is empty; a setup made from it installs nothing"}},
        {"a script of comments alone", "Copies the application.\r\n", {},
            {"/setup.dat: error: the script has no section; a setup made from it installs nothing"}},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + kNamed + copyApp, {},
            {"/setup.dat:1: error: the script starts with a UTF-8 byte-order mark, which the installer reads as the "
             "characters \"\xC3\xAF\xC2\xBB\xC2\xBF\" in front of the first line; save it as Windows-1252 (ANSI)"}},
        {"UTF-8 without a byte-order mark",
            kNamed
                + "[Action]\r\nKopiere \xC3\x9C"
                  "bersicht\r\n"
                + copyApp,
            {},
            {"/setup.dat:6: error: the script is UTF-8; the installer reads it as Windows-1252, where this line reads "
             "\"Kopiere \xC3\x83\xC5\x93"
             "bersicht\"; save the script as Windows-1252 (ANSI)"}},
        {"UTF-16 with a byte-order mark", std::string("\xFF\xFE[\0P\0]\0\r\0\n\0", 12), {},
            {"/setup.dat: error: the script is UTF-16, which the installer does not read; save it as Windows-1252"}},
        {"UTF-16 without a byte-order mark", std::string("[\0C\0o\0p\0y\0]\0\r\0\n\0", 16), {},
            {"/setup.dat: error: the script is UTF-16"}},
        {"a file name that Windows-1252 cannot hold, in a container, which carries every file",
            "[InstallContainer]\r\n" + kNamed,
            {"\xCE\xA9"
             "mega.txt"},
            {"/\xCE\xA9"
             "mega.txt: error: the name has characters that Windows-1252 lacks",
                "/app.exe: error: a container setup runs each of its files as a setup, and this one is no Windows "
                "program"}},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
        // Every case's project holds setup.dat, app.exe and the case's extra files, and nothing
        // else.
        WriteFile(project / "setup.dat", c.script);
        WriteFile(project / "app.exe", "app");
        for (const std::string& extra : c.extraFiles)
            WriteFile(project / extra, "extra");

        // The same project is checked and then packed. --check must fail and list every expected
        // line; packing must fail after one line and write no setup.
        const RunResult checked = CheckOnly(project, scratch.Root());
        const RunResult packed = Pack(project, output, kProbe, scratch.Root());

        EXPECT_EQ(checked.exitCode, 1) << checked.err;
        ExpectLines(checked.err, project, c.expected);
        EXPECT_EQ(packed.exitCode, 1) << packed.err;
        EXPECT_EQ(Lines(packed.err).size(), 1u) << "packing stops at the first error: " << packed.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

// What installs, but not as the vendor may think: warnings, which
// packing writes as --check does, and which --strict makes errors.
TEST(Pack, ScriptMistakesTheInstallerPassesOverAreWarnings)
{
    const std::string copyApp = "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n";
    // Not const, because the notInstalled entries are appended below.
    std::vector<ScriptCase> cases = {
        {"section cut short at the end",
            copyApp + kNamed + "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>T.lnk\r\n", {},
            {"/setup.dat:8: warning: section \"[CreateIcon]\" ends after 2 of its 4 lines"}},
        {"no project name", "[Install To]\r\n<Program Files>T\\\r\n" + copyApp, {},
            {"/setup.dat: warning: no \"[Project Name]\": the setup calls the application \"Setup\", in its windows "
             "and "
             "in the Uninstall entry it registers"}},
        {"setup.bmp, which no window shows", copyApp + kNamed, {"setup.bmp"},
            {"/setup.bmp: warning: no window of the installer shows setup.bmp"}},
        {"a destination that is no full path", "[CopyFile]\r\napp.exe\r\nrel.exe\r\n" + kNamed, {},
            {"/setup.dat:3: warning: the destination \"rel.exe\" is neither a full path nor starts with a macro; the "
             "installer would take it relative to the folder it happens to run in"}},
        {"\"..\" out of a folder",
            "[Install To]\r\n<Program Files>..\\..\\esc_install\\\r\n[Project Name]\r\nT\r\n"
            "[CopyFile]\r\napp.exe\r\n<Destination>..\\..\\..\\escaped.txt\r\n",
            {},
            {"/setup.dat:2: warning: the install folder \"<Program Files>..\\..\\esc_install\\\" climbs out of its "
             "folder "
             "with \"..\"; on a typical machine it is \"C:\\esc_install\\\"",
                "/setup.dat:7: warning: the destination \"<Destination>..\\..\\..\\escaped.txt\" climbs out of its "
                "folder with "
                "\"..\"; on a typical machine it is \"C:\\escaped.txt\""}},
        {"the default folder after the remembered one",
            "[SaveInstallPath]\r\nTest\r\n[Install To]\r\n<Program Files>Test\\\r\n" + copyApp
                + "[Project Name]\r\nT\r\n",
            {},
            {"/setup.dat:3: warning: \"[Install To]\" after the \"[SaveInstallPath]\" of line 1 replaces the "
             "remembered "
             "folder on every install; put \"[Install To]\" first"}},
        {"a message kind in other letter case", copyApp + kNamed + "[Message]\r\nDone\r\nwarning\r\n", {},
            {"/setup.dat:10: warning: unknown message kind \"warning\", shown as a plain message; did you mean "
             "\"Warning\"?"}},
        {"a program run before the \"[CopyFile]\" that installs it",
            "[RunFile]\r\n<Destination>app.exe\r\n\r\n\r\n" + copyApp + kNamed, {},
            {"/setup.dat:2: warning: \"[RunFile]\" runs \"<Destination>app.exe\" before the \"[CopyFile]\" of line 5 "
             "installs it: the installer would find nothing to run; move the \"[CopyFile]\" before it"}},
    };
    // Shortcuts and programs in the install folder that no "[CopyFile]"
    // places there: each entry follows the copy of app.exe, so that its
    // target is line 5.
    const struct {
        const char* name;
        std::string entry;
        std::string warning; // after "setup.dat:5: warning: "
    } notInstalled[] = {
        {"a shortcut to a file", "[CreateIcon]\r\n<Destination>bin\\app.exe\r\n<Start Programs>T.lnk\r\n\r\n\r\n",
            "\"[CreateIcon]\" makes a shortcut to \"<Destination>bin\\app.exe\", which no \"[CopyFile]\" installs: the "
            "shortcut would lead nowhere; copy the file there, or correct the path"},
        {"a shortcut to a folder", "[CreateIcon]\r\n<Destination>docs\\\r\n<Start Programs>Docs.lnk\r\n\r\n\r\n",
            "\"[CreateIcon]\" makes a shortcut to \"<Destination>docs\\\", a folder no \"[CopyFile]\" installs a file "
            "in: the shortcut would lead nowhere; copy the files there"},
        {"a program run", "[RunFile]\r\n<Destination>helper.exe\r\n\r\n\r\n",
            "\"[RunFile]\" runs \"<Destination>helper.exe\", which no \"[CopyFile]\" installs: the installer would "
            "find nothing to run"},
        {"a program waited for, offered on the finish page",
            "[RunAndWaitFile]\r\n<Destination>tools\\setup.exe\r\n/quiet\r\nOptional - Set up now\r\n",
            "\"[RunAndWaitFile]\" runs \"<Destination>tools\\setup.exe\", which no"},
        {"an uninstall program", "[UninstallAction]\r\n<Destination>stop.exe\r\n--now\r\n",
            "\"[UninstallAction]\" runs \"<Destination>stop.exe\", which no \"[CopyFile]\" installs: the uninstaller "
            "would find nothing to run"},
        {"arguments on the program's line", "[RunAndWaitFile]\r\n<Destination>app.exe /register\r\n\r\n\r\n",
            "\"[RunAndWaitFile]\" runs \"<Destination>app.exe /register\", which no \"[CopyFile]\" installs: the "
            "installer would find nothing to run; \"<Destination>app.exe\" is installed, and the installer reads the "
            "whole line as the path: put \"/register\" on the arguments line"},
    };
    for (const auto& c : notInstalled)
        cases.push_back({c.name, copyApp + c.entry + kNamed, {}, {"/setup.dat:5: warning: " + c.warning}});
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
        WriteFile(project / "setup.dat", c.script);
        WriteFile(project / "app.exe", "app");
        for (const std::string& extra : c.extraFiles)
            WriteFile(project / extra, "extra");

        // Each project is checked, checked again with --strict, and packed.
        const RunResult checked = CheckOnly(project, scratch.Root());
        const RunResult strict = CheckOnly(project, scratch.Root(), "--strict");
        const RunResult packed = Pack(project, output, kProbe, scratch.Root());

        // Warnings leave --check at exit status 0 and --strict at 1. Packing writes the setup and
        // warns in the very words --check uses.
        EXPECT_EQ(checked.exitCode, 0) << checked.err;
        ExpectLines(checked.err, project, c.expected);
        EXPECT_EQ(strict.exitCode, 1) << strict.err;
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        EXPECT_EQ(packed.err, checked.err) << "packing and --check warn alike";
        EXPECT_TRUE(fs::exists(output));
    }
}

// What installs as written draws no message: the forms the installer reads
// as the vendor means them.
TEST(Pack, ScriptsThatInstallAsWrittenPassWithoutAWord)
{
    const std::string copyApp = "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n";
    const ScriptCase cases[] = {
        {"line ends LF and lone CR", "[CopyFile]\napp.exe\r<Destination>app.exe\n" + kNamed, {}, {}},
        {"header text in other case as a value line is a value", copyApp + "[Action]\r\n[copyfile]\r\n" + kNamed, {},
            {}},
        {"macros in any letter case, with or without a backslash after them",
            "[Install To]\r\n<program files>\\Test\\\r\n" + copyApp
                + "[CreateIcon]\r\n<DESTINATION>app.exe\r\n"
                  "<Desktop>Test.lnk\r\n--page <html> <b>\r\n\r\n[RunFile]\r\n<TempInstall>app.exe\r\n\r\n\r\n"
                + kNamed,
            {}, {}},
        {"registry values of every type and root",
            "[Registry]\r\nHKCU\r\nSoftware\\T\r\nDWORD\r\nA\r\n 42\r\n[Registry]\r\nHKU\r\n.DEFAULT\\T\r\n"
            "BINARY\r\nB\r\napp.exe\r\n[Registry]\r\nHKCR\r\n.test\r\nSTRING\r\n\r\n<Destination>app.exe "
            "\"%1\"\r\n"
                + kNamed,
            {}, {}},
        {"a Windows-1252 script naming a file with an accent",
            "[CopyFile]\r\n\xDC"
            "bersicht.txt\r\n<Destination>\xDC"
            "bersicht.txt\r\n"
                + copyApp + kNamed,
            {"\xC3\x9C"
             "bersicht.txt"},
            {}},
        {"setup.lic needs no reference", copyApp + kNamed, {"setup.lic"}, {}},
        {"each scope, in any letter case; a script for the user alone in the user's folders and classes",
            "[Install For]\r\nuser\r\n[Install To]\r\n<Program Files>Test\\\r\n" + copyApp
                + "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>Test.lnk\r\n\r\n\r\n"
                  "[Registry]\r\nHKCU\r\nSoftware\\T\r\nSTRING\r\nA\r\n<Destination>\r\n"
                  "[Registry]\r\nHKCR\r\n.test\r\nSTRING\r\n\r\ntest\r\n"
                + kNamed,
            {}, {}},
        {"a script for either scope may name the machine's places", "[Install For]\r\nEither\r\n" + copyApp
                + "[Registry]\r\nHKLM\r\nSoftware\\T\r\nSTRING\r\nA\r\ntext\r\n" + kNamed,
            {}, {}},
        {"the machine named", "[Install For]\r\nMACHINE\r\n" + copyApp + kNamed, {}, {}},
        {"one item to two destinations, each a shortcut's target",
            copyApp + "[CopyFile]\r\napp.exe\r\n<Destination>bin\\app.exe\r\n"
                + "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>A.lnk\r\n\r\n\r\n"
                + "[CreateIcon]\r\n<Destination>bin\\app.exe\r\n<Start Programs>B.lnk\r\n\r\n\r\n" + kNamed,
            {}, {}},
        {"targets in other letter case, with a backslash after the macro, or a variant's destination",
            "[CopyFile]\r\napp.exe\r\n<Destination>Bin\\App__ZTO_WIN64.exe\r\n"
            "[CopyFile]\r\napp.exe\r\n<destination>\\bin\\tool.exe\r\n"
            "[RunFile]\r\n<DESTINATION>bin\\APP.EXE\r\n\r\n\r\n"
            "[UninstallAction]\r\n<Destination>\\bin\\Tool.exe\r\n--stop\r\n"
                + kNamed,
            {}, {}},
        {"shortcuts to the install folder and to a folder the install fills",
            "[CopyFile]\r\napp.exe\r\n<Destination>bin\\app.exe\r\n"
            "[CreateIcon]\r\n<Destination>\r\n<Start Programs>Folder.lnk\r\n\r\n\r\n"
            "[CreateIcon]\r\n<Destination>bin\r\n<Start Programs>Bin.lnk\r\n\r\n\r\n"
            "[CreateIcon]\r\n<Destination>bin\\\r\n<Start Programs>Bin too.lnk\r\n\r\n\r\n"
                + kNamed,
            {}, {}},
        {"shortcuts, finish-page programs and uninstall programs written before the \"[CopyFile]\"",
            "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>A.lnk\r\n\r\n\r\n"
            "[RunFile]\r\n<Destination>app.exe\r\n\r\nOptional - Start it\r\n"
            "[UninstallAction]\r\n<Destination>app.exe\r\n--stop\r\n"
                + copyApp + kNamed,
            {}, {}},
        {"programs of the machine's folders",
            copyApp + "[RunAndWaitFile]\r\n<System>cmd.exe\r\n/c echo\r\n\r\n"
                + "[CreateIcon]\r\n<Program Files>Common Files\\Vendor\\tool.exe\r\n<Start Programs>T.lnk\r\n\r\n\r\n"
                + kNamed,
            {}, {}},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
        WriteFile(project / "setup.dat", c.script);
        WriteFile(project / "app.exe", "app");
        for (const std::string& extra : c.extraFiles)
            WriteFile(project / extra, "extra");

        // --strict turns any warning into an error, so exit status 0 with nothing on standard
        // error means no message of any kind, not even a note.
        const RunResult checked = CheckOnly(project, scratch.Root(), "--strict");
        const RunResult packed = Pack(project, output, kProbe, scratch.Root(), "--strict");

        EXPECT_EQ(checked.exitCode, 0) << checked.err;
        EXPECT_EQ(checked.err, "");
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
    }
}

// Item names reach the archive in Windows-1252, the code page in which the
// installer reads them and the script: a name from the Linux file system
// (UTF-8) is converted, so that the script's bytes find it.
TEST(Pack, ItemNamesAreStoredInTheCodePageTheInstallerReads)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    // The script names the file in Windows-1252 bytes and the file system holds it in UTF-8 bytes;
    // packing must match the two.
    WriteFile(project / "setup.dat",
        kNamed
            + "[CopyFile]\r\nsub\\\xDC"
              "bersicht \x80.txt\r\n"
              "<Destination>\xDC"
              "bersicht \x80.txt\r\n");
    WriteFile(project / "sub"
            / "\xC3\x9C"
              "bersicht \xE2\x82\xAC.txt",
        "notes");

    const RunResult packed = Pack(project, output, kProbe, scratch.Root(), "--strict");

    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::vector<std::string> names;
    for (const Entry& entry : ParseArchive(PayloadOf(output, scratch.Root())))
        names.push_back(entry.name);
    // The archive holds the script's byte form of the name, not the file system's. Nothing but
    // setup.dat, the file and the uninstaller is carried.
    EXPECT_EQ(names,
        (std::vector<std::string> {"setup.dat",
            "sub\\\xDC"
            "bersicht \x80.txt",
            kUninstallerItem}));
}

// A container's files are the setups it runs: one that is no Windows
// program is refused, one that is no setup of ours is warned of.
TEST(Pack, AContainersFilesMustBeSetups)
{
    Scratch scratch;
    const fs::path inner = scratch.Root() / "inner", project = scratch.Root() / "project";
    MakeProject(inner);
    WriteFile(project / "setup.dat", "[InstallContainer]\r\n" + kNamed);
    // Two setups are packed into the container's folder, one under a variant name. setup.lic is
    // added beside them.
    ASSERT_EQ(Pack(inner, project / "inner.exe", kProbe, scratch.Root()).exitCode, 0);
    ASSERT_EQ(Pack(inner, project / "inner__ZTO_WIN64.exe", kProbe, scratch.Root()).exitCode, 0);
    WriteFile(project / "setup.lic", "Terms.\r\n");

    // Only setups in the folder: even --strict says nothing.
    const RunResult setups = CheckOnly(project, scratch.Root(), "--strict");
    // A copy of probe is a Windows program but no setup made by this packer: a warning, and the
    // exit status stays 0.
    fs::copy_file(kProbe, project / "tool.exe");
    const RunResult program = CheckOnly(project, scratch.Root());
    // A text file is no program at all: an error, listed before the earlier warning.
    WriteFile(project / "readme.txt", "Read me.\r\n");
    const RunResult text = CheckOnly(project, scratch.Root());

    EXPECT_EQ(setups.exitCode, 0) << setups.err;
    EXPECT_EQ(setups.err, "");
    EXPECT_EQ(program.exitCode, 0) << program.err;
    ExpectLines(program.err, project,
        {"/tool.exe: warning: a container setup runs each of its files as a setup (with --silent and --exitcode "
         "in a silent install) and waits for it; this program is no setup packed by zelto-pack"});
    EXPECT_EQ(text.exitCode, 1) << text.err;
    ExpectLines(text.err, project,
        {"/readme.txt: error: a container setup runs each of its files as a setup, and this one is no Windows "
         "program",
            "/tool.exe: warning: a container setup runs each of its files as a setup"});
}

// An earlier setup packed from the folder is no part of the application:
// packing and --check leave it out alike, whatever the output is now.
TEST(Pack, AnEarlierSetupInTheProjectIsLeftOutByPackingAndCheckAlike)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project";
    MakeProject(project);
    const Bytes expectedArchive = ExpectedArchive(project);
    // The first setup is written into the project folder itself and then copied under another
    // name, so two earlier outputs lie among the files.
    const RunResult first = Pack(project, project / "setup.exe", kProbe, scratch.Root(), "--strict");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    fs::copy_file(project / "setup.exe", project / "old-setup.exe");

    const RunResult checked = CheckOnly(project, scratch.Root(), "--strict");
    const RunResult packed = Pack(project, scratch.Root() / "new.exe", kProbe, scratch.Root(), "--strict");

    const std::string note = ": note: a setup packed by zelto-pack that nothing in setup.dat refers to, as an earlier "
                             "output; left out of the archive";
    // One note for each earlier setup, the same from --check and from packing. The new archive
    // must equal one made without them.
    const std::vector<std::string> expected = {(project / "old-setup.exe").string() + note,
        (project / "setup.exe").string() + note};
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(Lines(checked.err), expected);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(Lines(packed.err), expected);
    EXPECT_TRUE(PayloadOf(scratch.Root() / "new.exe", scratch.Root()) == expectedArchive);

    // Any other executable is the vendor's: named by nothing, it is left
    // out with the other files nothing refers to.
    fs::copy_file(kProbe, project / "tool.exe");
    // A copy of probe is no setup, so it joins the files nothing refers to.
    const RunResult other = CheckOnly(project, scratch.Root());
    EXPECT_NE(
        other.err.find(project.string() + ": note: left out 1 file that nothing in setup.dat refers to: tool.exe"),
        std::string::npos)
        << other.err;
}

// A case on the project of MakeProject: what it adds, the lines --check must write, the extra
// items the setup must carry with their bytes, and the names --list must not show.
struct FolderCase {
    const char* name;
    std::function<void(const fs::path& project, const fs::path& root)> arrange; // on a project of MakeProject
    // Every line --check writes; "{project}" stands for the project folder,
    // "{root}" for the scratch folder as a canonical path.
    std::vector<std::string> messages;
    std::map<std::string, std::string> carried = {}; // items beyond the project's own, with their bytes
    std::vector<std::string> leftOut = {}; // names --list of the setup must not show
};

std::string WithPaths(std::string text, const fs::path& project, const fs::path& root)
{
    // {root} is made canonical because the packer reports link targets resolved; {project} is used
    // as given. Each search resumes where the replacement starts.
    for (const auto& [placeholder, path] : {std::pair {std::string("{project}"), project.string()},
             std::pair {std::string("{root}"), fs::canonical(root).string()}})
        for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
            text.replace(at, placeholder.size(), path);
    return text;
}

// The names --list shows in its rows of items.
std::set<std::string> ListedItems(const fs::path& setup, const fs::path& scratch)
{
    std::set<std::string> names;
    std::smatch row;
    // Rows of --list: unpacked size, stream size, two spaces, coding, sum verdict and name. Other
    // lines are skipped.
    for (const std::string& line : Lines(RunCommand(Quote(kPacker) + " --list " + Quote(setup), scratch).out))
        if (std::regex_match(line, row, std::regex(" *[0-9]+ +[0-9]+  (lzma|empty|stored) +(ok|BAD) +(.+)")))
            names.insert(row[3]);
    return names;
}

// The setup carries setup.dat, setup.lic, setup.bmp and the items the
// script names. Files nothing refers to are left out with one note, and
// what would keep them from being items does not matter then. A symbolic
// link out of the folder is an error whether the script names it or not;
// one inside reads as the file it leads to. A file refused for its own
// reason is reported once, on the file, and so is one under the name of
// the uninstaller, which the setup carries beside the files: the runtime
// alone, whatever the folder holds.
TEST(Pack, TheSetupCarriesWhatTheScriptUsesAndLeavesOutTheRest)
{
    const std::string tooLong = std::string(200, 'd') + "\\" + std::string(50, 'f') + ".dll";
    const FolderCase cases[] = {
        {"files nothing refers to",
            [](const fs::path& project, const fs::path&) {
                WriteFile(project / ".env", "TOKEN=secret\n");
                WriteFile(project / ".git" / "config", "[core]\n");
                WriteFile(project / "notes.txt", "to do\n");
            },
            {"{project}: note: left out 3 files that nothing in setup.dat refers to: .env, .git\\config, notes.txt"},
            {}, {".env", ".git\\config", "notes.txt"}},
        {"more than ten files nothing refers to",
            [](const fs::path& project, const fs::path&) {
                // Twelve unreferenced files: the note names the first ten and adds "and 2 more".
                for (int i = 1; i <= 12; ++i)
                    WriteFile(project / "old" / ("v" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt"),
                        "");
            },
            {"{project}: note: left out 12 files that nothing in setup.dat refers to: old\\v01.txt, old\\v02.txt, "
             "old\\v03.txt, old\\v04.txt, old\\v05.txt, old\\v06.txt, old\\v07.txt, old\\v08.txt, old\\v09.txt, "
             "old\\v10.txt and 2 more"},
            {}, {"old\\v01.txt", "old\\v12.txt"}},
        {"a file too large to be an item, which nothing refers to",
            [](const fs::path& project, const fs::path&) {
                WriteFile(project / "video.mp4", "");
                // Too large to be an item, yet unreferenced, so it draws only the note; its size
                // is never checked.
                fs::resize_file(project / "video.mp4", uint64_t {archive::MaxItemSize} + 1);
            },
            {"{project}: note: left out 1 file that nothing in setup.dat refers to: video.mp4"}, {}, {"video.mp4"}},
        {"a name Windows-1252 lacks, on a file nothing refers to",
            [](const fs::path& project, const fs::path&) { WriteFile(project / "\xCE\xA9mega.txt", "notes"); },
            {"{project}: note: left out 1 file that nothing in setup.dat refers to: \xCE\xA9mega.txt"}, {},
            {"\xCE\xA9mega.txt"}},
        {"an unreadable file nothing refers to",
            [](const fs::path& project, const fs::path&) { fs::create_symlink("gone.dll", project / "broken.dll"); },
            {"{project}: note: left out 1 file that nothing in setup.dat refers to: broken.dll"}, {}, {"broken.dll"}},
        {"two names that differ only in letter case, which nothing refers to",
            [](const fs::path& project, const fs::path&) {
                WriteFile(project / "Notes.txt", "1");
                // Two names that differ only in letter case are no clash while nothing refers to
                // them.
                WriteFile(project / "notes.txt", "2");
            },
            {"{project}: note: left out 2 files that nothing in setup.dat refers to: Notes.txt, notes.txt"}, {},
            {"Notes.txt", "notes.txt"}},
        {"a symbolic link to a file outside the folder, which nothing refers to",
            [](const fs::path& project, const fs::path& root) {
                WriteFile(root / "keys" / "signing.key", "secret");
                // A link out of the folder is an error even when unreferenced, unlike the files of
                // the cases above.
                fs::create_symlink(root / "keys" / "signing.key", project / "signing.key");
            },
            {"{project}/signing.key: error: a symbolic link to {root}/keys/signing.key, outside the project folder: "
             "the setup would carry that file for anyone to extract; copy the file into the folder"}},
        {"a symbolic link to a folder outside the folder",
            [](const fs::path& project, const fs::path& root) {
                WriteFile(root / "assets" / "logo.png", "png");
                // A link to a folder outside is reported too, with a reason of its own.
                fs::create_directory_symlink(root / "assets", project / "assets");
            },
            {"{project}/assets: error: a symbolic link to {root}/assets, outside the project folder: the packer "
             "follows no link to a folder, so the setup would carry none of its files; copy the folder into the "
             "project folder"}},
        {"a relative symbolic link out of the folder that the script names",
            [](const fs::path& project, const fs::path& root) {
                WriteFile(root / "keys" / "signing.key", "secret");
                fs::create_symlink("../keys/signing.key", project / "signing.key");
                AlsoCopy(project, "signing.key");
            },
            {"{project}/signing.key: error: a symbolic link to {root}/keys/signing.key, outside the project folder: "
             "the setup would carry that file for anyone to extract; copy the file into the folder"}},
        {"a symbolic link to a file inside the folder",
            [](const fs::path& project, const fs::path&) {
                // A relative link to a file inside the project reads as that file: the item
                // carries the bytes of data/blob.bin, which RandomText(70000, 3) rebuilds.
                fs::create_symlink("data/blob.bin", project / "blob-link.bin");
                AlsoCopy(project, "blob-link.bin");
            },
            {}, {{"blob-link.bin", RandomText(70000, 3)}}},
        {"a symbolic link to a folder inside the folder, which is not followed",
            [](const fs::path& project, const fs::path&) {
                // The link is not followed, so data-link\blob.bin never becomes a name.
                fs::create_directory_symlink("data", project / "data-link");
            },
            {}, {}, {"data-link\\blob.bin"}},
        {"an item name too long, which the script names",
            [&](const fs::path& project, const fs::path&) {
                WriteFile(project / std::string(200, 'd') / (std::string(50, 'f') + ".dll"), "x");
                AlsoCopy(project, tooLong);
            },
            {"{project}/" + std::string(200, 'd') + "/" + std::string(50, 'f')
                + ".dll: error: the item name has 255 characters; at most 254 are allowed"}},
        {"an unreadable file the script names",
            [](const fs::path& project, const fs::path&) {
                fs::create_symlink("gone.dll", project / "broken.dll");
                AlsoCopy(project, "broken.dll");
            },
            {"{project}/broken.dll: error: cannot read the file (it is a link to nothing)"}},
        {"two names that differ only in letter case, which the script names",
            [](const fs::path& project, const fs::path&) { WriteFile(project / "App.exe", "other"); },
            {"{project}/app.exe: error: same item name as {project}/App.exe but for letter case; the setup could only "
             "ever unpack one of them"}},
        {"a file named as the uninstaller, which the script names",
            [](const fs::path& project, const fs::path&) {
                // At the top of the project, this name clashes with the uninstaller's item in any
                // letter case. Inside a folder, as old\setup.uninstall.exe, it is a plain item.
                WriteFile(project / "setup.uninstall.exe", "the vendor's own");
                AlsoCopy(project, "setup.uninstall.exe");
            },
            {"{project}/setup.uninstall.exe: error: the setup carries the uninstaller under this name; rename the "
             "file"}},
        {"a file named as the uninstaller in other letter case, which the script names",
            [](const fs::path& project, const fs::path&) {
                WriteFile(project / "SETUP.UNINSTALL.EXE", "the vendor's own");
                AlsoCopy(project, "SETUP.UNINSTALL.EXE");
            },
            {"{project}/SETUP.UNINSTALL.EXE: error: the setup carries the uninstaller under this name; rename the "
             "file"}},
        {"a file named as the uninstaller, which nothing refers to",
            [](const fs::path& project, const fs::path&) {
                WriteFile(project / "SETUP.UNINSTALL.EXE", "the vendor's own");
            },
            {"{project}: note: left out 1 file that nothing in setup.dat refers to: SETUP.UNINSTALL.EXE"}, {},
            {"SETUP.UNINSTALL.EXE"}},
        {"a file of the uninstaller's name in a folder, which the script names",
            [](const fs::path& project, const fs::path&) {
                WriteFile(project / "old" / "setup.uninstall.exe", "the vendor's own");
                AlsoCopy(project, "old\\setup.uninstall.exe");
            },
            {}, {{"old\\setup.uninstall.exe", "the vendor's own"}}},
    };
    // What MakeProject's script makes the setup carry, before a case adds its own items.
    const std::set<std::string> ownItems = {"app.exe", "data\\blob.bin", "empty.txt", "setup.dat", "setup.lic",
        "sub\\tool.exe", kUninstallerItem};
    // The bare runtime, which the uninstaller item must unpack to in every case.
    const Bytes uninstaller = UninstallerImage(kProbe);
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
        MakeProject(project);
        c.arrange(project, scratch.Root());
        std::vector<std::string> expected;
        for (const std::string& message : c.messages)
            expected.push_back(WithPaths(message, project, scratch.Root()));
        // A case with an error must fail both runs, and packing writes only the first expected
        // line.
        const bool errors =
            std::any_of(expected.begin(), expected.end(), [](const std::string& line) { return IsErrorLine(line); });

        const RunResult checked = CheckOnly(project, scratch.Root());
        // -q keeps the summary off standard output, and packing's standard error must equal
        // --check's.
        const RunResult packed = Pack(project, output, kProbe, scratch.Root(), "-q");

        EXPECT_EQ(Lines(checked.err), expected);
        EXPECT_EQ(checked.exitCode, errors ? 1 : 0) << checked.err;
        if (errors) {
            EXPECT_EQ(packed.exitCode, 1) << packed.err;
            EXPECT_EQ(Lines(packed.err), std::vector<std::string> {expected[0]}) << "packing stops at the first error";
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        EXPECT_EQ(packed.err, checked.err) << "packing and --check say alike";
        const std::set<std::string> listed = ListedItems(output, scratch.Root());
        // The listed items must be exactly the project's own plus the case's carried ones.
        std::set<std::string> carried = ownItems;
        for (const auto& item : c.carried)
            carried.insert(item.first);
        EXPECT_EQ(listed, carried) << "--list shows other items than the setup should carry";
        for (const std::string& name : c.leftOut)
            EXPECT_EQ(listed.count(name), 0u) << name << " was packed";
        const Bytes archive = PayloadOf(output, scratch.Root());
        for (const Entry& entry : ParseArchive(archive)) {
            const Bytes unpacked = Unpack(archive.data() + entry.offset, entry.compressedSize);
            // Carried items must unpack to their given bytes, and the uninstaller always to the
            // bare runtime.
            if (c.carried.count(entry.name)) {
                const std::string& bytes = c.carried.at(entry.name);
                EXPECT_TRUE(unpacked == Bytes(bytes.begin(), bytes.end()))
                    << entry.name << " does not unpack to the bytes of the file it was packed from";
            }
            if (entry.name == kUninstallerItem) {
                EXPECT_TRUE(unpacked == uninstaller) << "the uninstaller is not the runtime alone";
            }
        }
    }
}

// The sections of an image but the one that holds its resource directory,
// by name, with their bytes in the file: the program itself.
std::vector<std::pair<std::string, Bytes>> ProgramSections(const Bytes& image)
{
    const size_t coff = U32(image, 0x3C) + 4;
    const size_t optional = coff + 20;
    // The same header walk as ResourceSectionStart. A section is skipped when the resource RVA
    // falls inside it, measured by the larger of its virtual and raw sizes.
    const size_t directories = optional + (U16(image, optional) == 0x20B ? 112 : 96);
    const uint32_t resourceRva = U32(image, directories + 2 * 8);
    const size_t sectionTable = optional + U16(image, coff + 16);
    std::vector<std::pair<std::string, Bytes>> sections;
    for (size_t i = 0; i < U16(image, coff + 2); ++i) {
        const size_t section = sectionTable + i * 40;
        const uint32_t address = U32(image, section + 12), rawSize = U32(image, section + 16);
        if (resourceRva >= address && resourceRva - address < std::max(U32(image, section + 8), rawSize))
            continue;
        // Raw bytes are clipped to the file, and the name is cut at the first zero of its 8-byte
        // field.
        const size_t from = std::min<size_t>(U32(image, section + 20), image.size());
        const size_t to = std::min<size_t>(from + rawSize, image.size());
        const std::string name(reinterpret_cast<const char*>(image.data() + section),
            strnlen(reinterpret_cast<const char*>(image.data() + section), 8));
        sections.emplace_back(name, Bytes(image.begin() + from, image.begin() + to));
    }
    return sections;
}

uint32_t EntryPoint(const Bytes& image)
{
    // AddressOfEntryPoint, 16 bytes into the optional header, which starts at e_lfanew + 24.
    return U32(image, U32(image, 0x3C) + 24 + 16);
}

std::string Utf16(const std::string& ascii)
{
    // ASCII widened to UTF-16LE, each byte followed by a zero, to search the version resource.
    std::string text;
    for (char c : ascii)
        text += std::string {c, '\0'};
    return text;
}

struct UninstallerCase {
    const char* name;
    bool icon; // packed with the vendor's --icon
    bool versionInfo; // and --version-info
};

// The uninstaller a setup carries is the runtime it was packed into, with
// the setup's resources but for the payload, which is empty: the vendor's
// icon and version information, and nothing of what the setup installs.
// It stays the runtime's size, at most 512 KB.
TEST(Pack, TheUninstallerIsTheRuntimeWithTheSetupsResourcesAndAnEmptyPayload)
{
    // Four combinations of --icon and --version-info, each packed into every stub.
    const UninstallerCase cases[] = {
        {"the runtime's own icon and version", false, false},
        {"the vendor's icon", true, false},
        {"the vendor's version information", false, true},
        {"the vendor's icon and version information", true, true},
    };
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", icon = scratch.Root() / "vendor.ico",
                   version = scratch.Root() / "version.txt";
    WriteFile(project / "setup.dat", kNamed + "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n");
    WriteFile(project / "app.exe", RandomText(20000, 50));
    WriteBytes(icon, VendorIcon());
    WriteFile(version, kVendorVersion);
    const std::string payloadLine = "--type=10 --name=24356 --language=0 [type=rcdata size=";

    std::vector<fs::path> stubs = {kProbe, kStubDir / "probe-stripped.exe", kStubDir / "probe-norelocs.exe"};
    if (const char* runtime = std::getenv("ZELTO_TEST_RUNTIME_STUB"))
        stubs.push_back(runtime);
    for (const fs::path& stub : stubs) {
        SCOPED_TRACE(stub.filename().string());
        const Bytes stubBytes = ReadFile(stub);
        const std::vector<std::string> groups = SelectorsOfType(stub, 14, scratch.Root());
        const std::string mainIcon = groups.empty() ? "--type=14 --name=1" : groups.front();
        // Type 16, name 1 is the stub's version resource. It must exist, or replacing it could not
        // be told from keeping it.
        const std::string stubVersion = Extracted(stub, "--type=16 --name=1", scratch.Root());
        ASSERT_FALSE(stubVersion.empty()) << "the stub has no version information to be replaced";
        for (const UninstallerCase& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path setup = scratch.Root() / "setup.exe", uninstaller = scratch.Root() / "uninstall.exe";
            // Neither option is added when neither flag is set; -q is always given.
            const std::string options = std::string(c.icon ? "--icon " + Quote(icon) : "")
                + (c.versionInfo ? " --version-info " + Quote(version) : "");
            const RunResult run = Pack(project, setup, stub, scratch.Root(), "-q " + options);
            ASSERT_EQ(run.exitCode, 0) << run.err;

            const Bytes archive = PayloadOf(setup, scratch.Root());
            const std::vector<Entry> entries = ParseArchive(archive);
            const auto item = std::find_if(
                entries.begin(), entries.end(), [](const Entry& entry) { return entry.name == kUninstallerItem; });
            ASSERT_NE(item, entries.end()) << "the setup carries no " << kUninstallerItem;
            // The uninstaller must be coded, never stored.
            EXPECT_FALSE(IsStoredStream(archive, *item)) << "the uninstaller is stored, not coded";
            const Bytes image = Unpack(archive.data() + item->offset, item->compressedSize);
            ASSERT_EQ(image.size(), item->uncompressedSize);
            // The runtime's size and the vendor's icon, which the test's
            // uncoded 256-pixel image makes large: nothing of the payload.
            const size_t iconSize = c.icon ? VendorIcon().size() : 0;
            // The image may hold at most the stub's size plus the vendor's icon plus 8192 bytes;
            // the 20000 random bytes of payload would exceed that.
            EXPECT_LE(image.size(), stubBytes.size() + iconSize + 8192)
                << "the uninstaller is larger than the stub with the vendor's icon and version information";
            EXPECT_LE(image.size(), (512u << 10) + iconSize) << "the uninstaller is larger than 512 KB beside the icon";
            WriteBytes(uninstaller, image);

            // The setup's resources, each with the setup's bytes, and an
            // empty payload.
            std::vector<std::string> expected;
            // The expected list is the setup's resources, with the payload's line changed to size
            // 0.
            for (const std::string& line : ResourceList(setup, scratch.Root()))
                expected.push_back(line.rfind(payloadLine, 0) == 0 ? payloadLine + "0]" : line);
            EXPECT_EQ(ResourceList(uninstaller, scratch.Root()), expected);
            for (const std::string& line : expected) {
                if (line.rfind(payloadLine, 0) == 0)
                    continue;
                const std::string selector = line.substr(0, line.find(" ["));
                EXPECT_TRUE(
                    Extracted(uninstaller, selector, scratch.Root()) == Extracted(setup, selector, scratch.Root()))
                    << selector << " is not the setup's";
            }
            EXPECT_TRUE(PayloadOf(uninstaller, scratch.Root()).empty()) << "the uninstaller carries a payload";

            // The vendor's icon and version information, or else the stub's.
            EXPECT_EQ(IconFileOf(uninstaller, mainIcon, scratch.Root()) == VendorIcon(), c.icon)
                << "the main icon " << (c.icon ? "is not" : "is") << " the vendor's";
            // Like the icon above, the version resource is the stub's own exactly when
            // --version-info is absent; when it is given, the company name appears in UTF-16.
            const std::string shownVersion = Extracted(uninstaller, "--type=16 --name=1", scratch.Root());
            EXPECT_EQ(shownVersion == stubVersion, !c.versionInfo)
                << "the version information " << (c.versionInfo ? "is" : "is not") << " the stub's";
            EXPECT_EQ(shownVersion.find(Utf16("Example Software Ltd.")) != std::string::npos, c.versionInfo)
                << "the vendor's company name " << (c.versionInfo ? "is not" : "is") << " in the version information";

            // The stub's program, as sound an image as the setup.
            const std::vector<std::pair<std::string, Bytes>> sections = ProgramSections(image);
            // Every section of the stub except the resources must appear in the uninstaller with
            // the same name and bytes. Together with the entry point and a correct checksum, this
            // shows only resources changed.
            for (const auto& section : ProgramSections(stubBytes))
                EXPECT_NE(std::find(sections.begin(), sections.end(), section), sections.end())
                    << "no section " << section.first << " with the stub's " << section.second.size() << " bytes";
            EXPECT_EQ(EntryPoint(image), EntryPoint(stubBytes));
            EXPECT_EQ(StoredPeChecksum(image), PeChecksumOf(image)) << "the header's checksum is not the file's";
        }
    }
}

// ASCII letters in lower case, as Windows compares file names.
std::string FoldCase(std::string text)
{
    // Only A to Z change; bytes above 127 stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct CarryCase {
    const char* name;
    std::string script;
    std::function<void(const fs::path& project, const fs::path& root)> arrange;
    bool carries; // the uninstaller
};

// What a setup installs does not reach its uninstaller: setups with 5 KB
// and with 5 MB to install carry the same one. A container registers no
// uninstaller of its own (the setups it runs do), and carries none.
TEST(Pack, EverySetupButAContainerCarriesTheSameUninstallerWhateverItsPayload)
{
    const std::string copyData = kNamed + "[CopyFile]\r\ndata.bin\r\n<Destination>data.bin\r\n";
    const CarryCase cases[] = {
        {"5 KB to install", copyData,
            [](const fs::path& project, const fs::path&) { WriteFile(project / "data.bin", RandomText(5 << 10, 51)); },
            true},
        {"5 MB to install", copyData,
            [](const fs::path& project, const fs::path&) { WriteFile(project / "data.bin", RandomText(5 << 20, 52)); },
            true},
        {"a container", "[InstallContainer]\r\n" + kNamed,
            [](const fs::path& project, const fs::path& root) {
                WriteFile(root / "inner" / "setup.dat", kNamed);
                // The container's one setup is packed from a folder that holds only a script.
                ASSERT_EQ(Pack(root / "inner", project / "inner.exe", kProbe, root, "-q").exitCode, 0);
            },
            false},
    };
    struct Carried {
        std::string setup;
        uintmax_t setupSize;
        Bytes stream;
        uint32_t size;
    };
    std::vector<Carried> carried;
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
        WriteFile(project / "setup.dat", c.script);
        c.arrange(project, scratch.Root());

        const RunResult run = Pack(project, output, kProbe, scratch.Root(), "-q --strict");

        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Bytes archive = PayloadOf(output, scratch.Root());
        std::vector<std::string> uninstallers;
        for (const Entry& entry : ParseArchive(archive)) {
            // Names are folded, so an uninstaller in other letter case is found too and then fails
            // the exact comparison below.
            if (FoldCase(entry.name) != kUninstallerItem)
                continue;
            uninstallers.push_back(entry.name);
            // Keeps the setup's file size, the stream and the unpacked size for the comparison
            // after the loop.
            carried.push_back({c.name, fs::file_size(output),
                Bytes(archive.begin() + entry.offset, archive.begin() + entry.offset + entry.compressedSize),
                entry.uncompressedSize});
        }
        EXPECT_EQ(uninstallers, c.carries ? std::vector<std::string> {kUninstallerItem} : std::vector<std::string> {})
            << "the uninstallers the setup carries";
        if (!c.carries) {
            // A container carries only its script and the setup it runs.
            EXPECT_EQ(ListedItems(output, scratch.Root()), (std::set<std::string> {"inner.exe", "setup.dat"}));
        }
    }
    // Two uninstallers in all, since the container added none.
    ASSERT_EQ(carried.size(), 2u);
    // 5 MiB less 5 KiB is 5237760 bytes. The second setup must really be that much larger, or
    // equal uninstallers would prove nothing.
    ASSERT_GE(carried[1].setupSize, carried[0].setupSize + (5 << 20) - (5 << 10))
        << "the premise: the second setup carries 5 MB more";
    EXPECT_EQ(carried[1].size, carried[0].size) << "the uninstaller of the setup with " << carried[1].setup
                                                << " is of another size";
    EXPECT_EQ(carried[1].stream.size(), carried[0].stream.size());
    // The same stream byte for byte, not merely streams of the same size.
    EXPECT_TRUE(carried[1].stream == carried[0].stream) << "the two uninstallers differ";
}

struct OutputIsInputCase {
    const char* name;
    std::function<std::string(Case&)> arrange; // points the output at an input; returns the options naming it
    std::string input; // as the message names it
};

// An output that is also an input would be destroyed by the packing that
// reads it: refused, with the input named, and the input kept as it was.
TEST(Pack, AnOutputThatIsAlsoAnInputIsRefusedAndTheInputKept)
{
    const OutputIsInputCase cases[] = {
        {"the setup script",
            [](Case& s) {
                s.output = s.project / "setup.dat";
                return std::string();
            },
            "the setup script"},
        {"an item of the setup",
            [](Case& s) {
                s.output = s.project / "sub" / "tool.exe";
                return std::string();
            },
            "the item \"sub\\tool.exe\""},
        {"the icon",
            [](Case& s) {
                s.output = s.root / "vendor.ico";
                WriteBytes(s.output, VendorIcon());
                return "--icon " + Quote(s.output);
            },
            "the --icon file"},
        {"the version information",
            [](Case& s) {
                s.output = s.root / "version.txt";
                WriteFile(s.output, kVendorVersion);
                return "--version-info " + Quote(s.output);
            },
            "the --version-info file"},
        {"the runtime",
            [](Case& s) {
                // Output and stub are one copy of probe, so packing would overwrite the runtime it
                // reads.
                s.output = s.stub = s.root / "runtime.exe";
                fs::copy_file(kProbe, s.stub);
                return std::string();
            },
            "the runtime (--stub)"},
    };
    for (const OutputIsInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        // No output yet; each case's arrange chooses it.
        Case setup {scratch.Root(), scratch.Root() / "project", {}, kProbe};
        MakeProject(setup.project);
        const std::string options = c.arrange(setup);
        // The input's bytes and every path below the scratch folder are recorded. Both must be the
        // same after the refused run.
        const Bytes input = ReadFile(setup.output);
        const std::set<fs::path> before(fs::recursive_directory_iterator(scratch.Root()),
            fs::recursive_directory_iterator());

        const RunResult run = Pack(setup.project, setup.output, setup.stub, scratch.Root(), options);

        EXPECT_EQ(run.exitCode, 1);
        // The whole message is fixed: the output, what input it is, its path again, and the
        // advice, ending in one newline.
        EXPECT_EQ(run.err,
            setup.output.string() + ": error: the output is " + c.input + " (" + setup.output.string()
                + "), which packing reads; writing the setup there would destroy it: give -o another file\n");
        EXPECT_TRUE(ReadFile(setup.output) == input) << "the input was changed";
        const std::set<fs::path> after(fs::recursive_directory_iterator(scratch.Root()),
            fs::recursive_directory_iterator());
        EXPECT_EQ(after, before) << "a file was written or removed";
    }
}

// A vendor who knows better, or a test of how the installer copes with a
// mistake, can have the setup written anyway.
TEST(Pack, AllowScriptErrorsWritesTheSetupWithTheErrorsAsWarnings)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    // <ProgramFles> is an unknown macro, an error that --allow-script-errors writes as a warning.
    WriteFile(project / "setup.dat", "[CopyFile]\r\napp.exe\r\n<ProgramFles>app.exe\r\n" + kNamed);
    WriteFile(project / "app.exe", "app");

    const RunResult packed = Pack(project, output, kProbe, scratch.Root(), "--allow-script-errors");

    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(Lines(packed.err),
        std::vector<std::string> {(project / "setup.dat").string()
            + ":3: warning: unknown macro \"<ProgramFles>\"; did you mean "
              "\"<Program Files>\"?"});
    EXPECT_TRUE(fs::exists(output));
    fs::remove(project / "app.exe");
    // A missing item is no script error, so the option does not let it pass.
    const RunResult missing = Pack(project, output, kProbe, scratch.Root(), "--allow-script-errors");
    EXPECT_EQ(missing.exitCode, 1) << "an item the folder lacks still stops packing";
}

TEST(Pack, StrictMakesEveryScriptMistakeAnErrorAndWritesNothing)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    // Three warnings: no [Project Name], the message kind "question" in lower case, and a shortcut
    // to readme.txt that no [CopyFile] installs. readme.txt is also unreferenced, which draws a
    // note.
    WriteFile(project / "setup.dat",
        "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n[Message]\r\nHi\r\nquestion\r\n"
        "[Install To]\r\n<Program Files>T\\\r\n[CreateIcon]\r\n<Destination>readme.txt\r\n<DeskTop>Read me.lnk\r\n"
        "\r\n\r\n");
    WriteFile(project / "app.exe", "app");
    WriteFile(project / "readme.txt", "extra");

    const RunResult run = Pack(project, output, kProbe, scratch.Root(), "--strict");

    EXPECT_EQ(run.exitCode, 1);
    // Under --strict each warning becomes an error and all of them are listed. The note stays a
    // note and is not counted, and a last line gives the count.
    const std::vector<std::string> expected = {
        (project / "setup.dat").string()
            + ": error: no \"[Project Name]\": the setup calls the application \"Setup\", "
              "in its windows and in the Uninstall entry it registers",
        (project / "setup.dat").string()
            + ":6: error: unknown message kind \"question\", shown as a plain message; "
              "did you mean \"Question\"?",
        (project / "setup.dat").string()
            + ":10: error: \"[CreateIcon]\" makes a shortcut to \"<Destination>readme.txt\", which no \"[CopyFile]\" "
              "installs: the shortcut would lead nowhere; copy the file there, or correct the path",
        project.string() + ": note: left out 1 file that nothing in setup.dat refers to: readme.txt",
        "zelto-pack: error: 3 mistakes in the project (--strict); no setup written",
    };
    EXPECT_EQ(Lines(run.err), expected);
    EXPECT_FALSE(fs::exists(output));

    // Run again unchanged, the project fails again: nothing is remembered between runs.
    const RunResult clean = Pack(project, output, kProbe, scratch.Root(), "--strict");
    EXPECT_EQ(clean.exitCode, 1) << "the mistakes are still there";
    fs::remove(project / "readme.txt");
    // readme.txt is gone and the script now has a project name, so nothing is left to warn of.
    WriteFile(project / "setup.dat", kNamed + "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n");
    const RunResult fixed = Pack(project, output, kProbe, scratch.Root(), "--strict");
    EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
    EXPECT_TRUE(fs::exists(output));
}

// DLLs built for these tests from tests/pack/comserver.c.
const fs::path kServer32 = kStubDir / "server32.dll";
// Built from comserver.c: a server whose export carries its stdcall decoration, a DLL built with
// PLAIN and so without DllRegisterServer, and a 64-bit server.
const fs::path kServer32Decorated = kStubDir / "server32-decorated.dll";
const fs::path kPlain32 = kStubDir / "plain32.dll";
const fs::path kServer64 = kStubDir / "server64.dll";

struct ProjectFileCopy {
    std::string item; // below the project folder, with slashes
    fs::path source; // a built file it is a copy of; empty: a few bytes of text
};

void WriteProject(const fs::path& project, const std::string& script, const std::vector<ProjectFileCopy>& files)
{
    // kNamed is appended to every script, so line numbers count from the case's own text. A file
    // without a source holds its own item path as text.
    WriteFile(project / "setup.dat", script + kNamed);
    for (const ProjectFileCopy& file : files) {
        fs::create_directories((project / file.item).parent_path());
        if (file.source.empty())
            WriteFile(project / file.item, file.item);
        else
            fs::copy_file(file.source, project / file.item);
    }
}

struct ServerOrderCase {
    const char* name;
    std::string script;
    std::vector<ProjectFileCopy> files;
    std::vector<std::string> expected; // each warning's start after "setup.dat:"; none means no warning at all
};

// The installer registers DLLs once the script's actions are done, so a
// program it runs after copying a COM server starts before the server is
// registered. Packing warns as --check does.
TEST(Pack, ProgramStartedBeforeItsComServerIsRegisteredIsAWarning)
{
    const std::string copyServer = "[CopyFile]\r\nserver.dll\r\n<Destination>server.dll\r\n";
    const std::string copyApp = "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n";
    const std::string runApp = "[RunFile]\r\n<Destination>app.exe\r\n\r\n\r\n";
    const ProjectFileCopy app {"app.exe", {}};
    const ServerOrderCase cases[] = {
        {"program after a COM server", copyServer + copyApp + runApp, {{"server.dll", kServer32}, app},
            {"8: warning: \"[RunFile]\" starts \"<Destination>app.exe\" before the DLL \"server.dll\" (line 2) is "
             "registered"}},
        {"waited-for program after the 64-bit COM server",
            "[CopyFile]\r\nx64\\server.dll\r\n<Destination>server__ZTO_WIN64.dll\r\n" + copyApp
                + "[RunAndWaitFile]\r\n<Destination>app.exe\r\n/first-start\r\n\r\n",
            {{"x64/server.dll", kServer64}, app},
            {"8: warning: \"[RunAndWaitFile]\" starts \"<Destination>app.exe\" before the DLL \"x64\\server.dll\" "
             "(line 2) is registered"}},
        {"each program names every COM server before it",
            copyServer + "[RunAndWaitFile]\r\n<TempInstall>tool.exe\r\n\r\n\r\n"
                + "[CopyFile]\r\nviewer.ocx\r\n<Destination>viewer.ocx\r\n" + copyApp + runApp,
            {{"server.dll", kServer32}, {"viewer.ocx", kServer32}, {"tool.exe", {}}, app},
            {"5: warning: \"[RunAndWaitFile]\" starts \"<TempInstall>tool.exe\" before the DLL \"server.dll\" (line 2) "
             "is registered",
                "15: warning: \"[RunFile]\" starts \"<Destination>app.exe\" before the DLLs \"server.dll\" (line 2), "
                "\"viewer.ocx\" (line 9) are registered"}},
        {"extension in capitals", "[CopyFile]\r\nserver.dll\r\n<Destination>SERVER.OCX\r\n" + copyApp + runApp,
            {{"server.dll", kServer32}, app},
            {"8: warning: \"[RunFile]\" starts \"<Destination>app.exe\" before the DLL \"server.dll\" (line 2)"}},
        {"the Unicode variant is the COM server",
            "[CopyFile]\r\nserver.dll\r\n<Destination>server__ZTO_UNICODE.dll\r\n"
            "[CopyFile]\r\nplain.dll\r\n<Destination>server.dll\r\n"
                + copyApp + runApp,
            {{"server.dll", kServer32}, {"plain.dll", kPlain32}, app},
            {"11: warning: \"[RunFile]\" starts \"<Destination>app.exe\" before the DLL \"server.dll\" (line 2)"}},
        {"program before the COM server", copyApp + runApp + copyServer, {{"server.dll", kServer32}, app}, {}},
        {"DLL without DllRegisterServer", copyServer + copyApp + runApp, {{"server.dll", kPlain32}, app}, {}},
        {"export under its stdcall name DllRegisterServer@0", copyServer + copyApp + runApp,
            {{"server.dll", kServer32Decorated}, app}, {}},
        {"program left to the finish page",
            copyServer + copyApp + "[RunFile]\r\n<Destination>app.exe\r\n\r\nOptional - Start the application\r\n",
            {{"server.dll", kServer32}, app}, {}},
        {"COM server placed under another extension",
            "[CopyFile]\r\nserver.dll\r\n<Destination>server.bin\r\n" + copyApp + runApp,
            {{"server.dll", kServer32}, app}, {}},
        {"COM server registered by regsvr32 before the program",
            copyServer + copyApp
                + "[RunAndWaitFile]\r\n<System>regsvr32.exe\r\n/s \"<destination>SERVER.dll\" -RUNELEVATED\r\n\r\n"
                + runApp,
            {{"server.dll", kServer32}, app}, {}},
        {"regsvr32 registers only the DLLs it names, and only with administrator rights",
            copyServer + "[CopyFile]\r\nviewer.ocx\r\n<Destination>viewer.ocx\r\n"
                + "[RunAndWaitFile]\r\n<System>regsvr32.exe\r\n/s \"<Destination>viewer.ocx\"\r\n\r\n"
                + "[RunAndWaitFile]\r\n<System>regsvr32.exe\r\n/s \"<Destination>viewer.ocx\" -RUNELEVATED\r\n\r\n"
                + copyApp + runApp,
            {{"server.dll", kServer32}, {"viewer.ocx", kServer32}, app},
            {"8: warning: \"[RunAndWaitFile]\" starts \"<System>regsvr32.exe\" before the DLLs \"server.dll\" (line "
             "2), "
             "\"viewer.ocx\" (line 5) are registered",
                "19: warning: \"[RunFile]\" starts \"<Destination>app.exe\" before the DLL \"server.dll\" (line 2) is "
                "registered"}},
        {"variant placed on no Windows",
            "[CopyFile]\r\nserver.dll\r\n<Destination>server.dll\r\n"
            "[CopyFile]\r\nplain.dll\r\n<Destination>server__ZTO_UNICODE.dll\r\n"
                + copyApp + runApp,
            {{"server.dll", kServer32}, {"plain.dll", kPlain32}, app}, {}},
    };
    for (const ServerOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
        WriteProject(project, c.script, c.files);

        const RunResult checked = CheckOnly(project, scratch.Root());
        const RunResult packed = Pack(project, output, kProbe, scratch.Root());

        // Warnings only: exit status 0, and each line starts with setup.dat's path, a colon and
        // the expected text.
        EXPECT_EQ(checked.exitCode, 0) << checked.err;
        const std::vector<std::string> lines = Lines(checked.err);
        // An empty expected list means --check writes nothing at all.
        ASSERT_EQ(lines.size(), c.expected.size()) << checked.err;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string start = (project / "setup.dat").string() + ":" + c.expected[i];
            EXPECT_EQ(lines[i].rfind(start, 0), 0u) << "expected: " << start << "...\nfound:    " << lines[i];
        }
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        // Packing writes the setup and the same warnings.
        EXPECT_EQ(packed.err, checked.err) << "packing and --check warn alike";
        EXPECT_TRUE(fs::exists(output));
    }
}

TEST(Pack, StrictRefusesAProgramStartedBeforeItsComServerIsRegistered)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    const std::string copies = "[CopyFile]\r\nserver.dll\r\n<Destination>server.dll\r\n"
                               "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n";
    WriteProject(project, copies + "[RunFile]\r\n<Destination>app.exe\r\n\r\n\r\n",
        {{"server.dll", kServer32}, {"app.exe", {}}});

    const RunResult checked = CheckOnly(project, scratch.Root(), "--strict");
    const RunResult packed = Pack(project, output, kProbe, scratch.Root(), "--strict");

    // The full message with its advice: under --strict the warning becomes this error.
    const std::string mistake = (project / "setup.dat").string()
        + ":8: error: \"[RunFile]\" starts \"<Destination>app.exe\" before the DLL \"server.dll\" (line 2) is "
          "registered, which the installer does only after the script's last action; offer the program on the "
          "finish page (\"Optional - \" in its description), or register the DLL before it in a \"[RunAndWaitFile]\" "
          "of regsvr32 with -RUNELEVATED";
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(Lines(checked.err), std::vector<std::string> {mistake});
    EXPECT_EQ(packed.exitCode, 1);
    const std::vector<std::string> expected = {mistake,
        "zelto-pack: error: 1 mistake in the project (--strict); no setup written"};
    EXPECT_EQ(Lines(packed.err), expected);
    EXPECT_FALSE(fs::exists(output));

    // Offered on the finish page, the program runs after the registration.
    WriteFile(project / "setup.dat",
        copies + "[RunFile]\r\n<Destination>app.exe\r\n\r\nOptional - Start it now\r\n" + kNamed);
    // With a description that starts "Optional - ", --strict packs without a word.
    const RunResult fixed = Pack(project, output, kProbe, scratch.Root(), "--strict");
    EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
    EXPECT_EQ(fixed.err, "");
    EXPECT_TRUE(fs::exists(output));
}

void Put16(Bytes& bytes, size_t at, uint16_t value)
{
    // Little-endian writes into place, used to damage fields of a DLL.
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where the fields that a damage changes lie in one of our DLLs.
struct DllLayout {
    // Offsets in the file, not RVAs.
    size_t peHeader = 0;
    size_t optionalHeader = 0;
    size_t directoryCount = 0; // the export directory's entry follows it
    size_t lastSection = 0; // its section header
    size_t exportDirectory = 0;
};

DllLayout LayoutOf(const Bytes& dll)
{
    DllLayout layout;
    layout.peHeader = U32(dll, 0x3C);
    const size_t coff = layout.peHeader + 4;
    layout.optionalHeader = coff + 20;
    // NumberOfRvaAndSizes lies 92 bytes into a PE32 optional header, or 108 into PE32+. The first
    // data directory, exports, follows it, so its RVA lies 4 bytes later.
    layout.directoryCount = layout.optionalHeader + (U16(dll, layout.optionalHeader) == 0x20B ? 108 : 92);
    const size_t sectionTable = layout.optionalHeader + U16(dll, coff + 16);
    const size_t sectionCount = U16(dll, coff + 2);
    // The last entry of the section table; one damage below grows its raw size.
    layout.lastSection = sectionTable + (sectionCount - 1) * 40;
    const uint32_t exportRva = U32(dll, layout.directoryCount + 4);
    for (size_t i = 0; i < sectionCount; ++i) {
        const size_t section = sectionTable + i * 40;
        const uint32_t address = U32(dll, section + 12), rawSize = U32(dll, section + 16);
        // The export directory's file offset is its RVA less the section's virtual address plus
        // the section's raw start, taken from the section whose raw data holds it.
        if (exportRva >= address && exportRva - address < rawSize)
            layout.exportDirectory = U32(dll, section + 20) + (exportRva - address);
    }
    return layout;
}

struct DllDamage {
    const char* name;
    std::function<void(Bytes&, const DllLayout&)> apply;
};

// A DLL the loader would refuse, or in which it would not find
// DllRegisterServer, is never registered: no warning, and the packer reads
// it without harm. Both builds are damaged each way, and cut at every
// 64th byte.
TEST(Pack, DamagedComServerGivesNoWarningAndNoCrash)
{
    const std::string script =
        "[CopyFile]\r\nserver.dll\r\n<Destination>server.dll\r\n"
        "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n[RunFile]\r\n<Destination>app.exe\r\n\r\n\r\n"
        + kNamed;
    // Export directory fields: 20 is the function count, 24 the name count, 32 and 36 the RVAs of
    // the name and ordinal tables.
    const DllDamage damages[] = {
        {"PE header pointer beyond the end", [](Bytes& dll, const DllLayout&) { Put32(dll, 0x3C, 0xFFFFFFF0); }},
        {"no PE signature", [](Bytes& dll, const DllLayout& at) { dll[at.peHeader] = 'N'; }},
        {"unknown optional header", [](Bytes& dll, const DllLayout& at) { Put16(dll, at.optionalHeader, 0x0107); }},
        {"no data directories", [](Bytes& dll, const DllLayout& at) { Put32(dll, at.directoryCount, 0); }},
        {"export directory outside every section",
            [](Bytes& dll, const DllLayout& at) { Put32(dll, at.directoryCount + 4, 0x7FFFFF00); }},
        {"last section's data beyond the end of the file",
            [](Bytes& dll, const DllLayout& at) {
                // 512 bytes more raw data than the file holds.
                Put32(dll, at.lastSection + 16, U32(dll, at.lastSection + 16) + 512);
            }},
        {"no functions for the ordinals",
            [](Bytes& dll, const DllLayout& at) { Put32(dll, at.exportDirectory + 20, 0); }},
        {"four billion names",
            [](Bytes& dll, const DllLayout& at) { Put32(dll, at.exportDirectory + 24, 0xFFFFFFFF); }},
        {"name table outside the image",
            [](Bytes& dll, const DllLayout& at) { Put32(dll, at.exportDirectory + 32, 0xFFFFFFF0); }},
        {"ordinal table outside the image",
            [](Bytes& dll, const DllLayout& at) { Put32(dll, at.exportDirectory + 36, 0xFFFFFFF0); }},
    };
    Scratch scratch;
    const fs::path project = scratch.Root() / "project";
    WriteFile(project / "setup.dat", script);
    WriteFile(project / "app.exe", "app");
    auto check = [&](const Bytes& dll) {
        // Overwrites server.dll in place and runs --check; every damage shares this project.
        std::ofstream(project / "server.dll", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(dll.data()), static_cast<std::streamsize>(dll.size()));
        return CheckOnly(project, scratch.Root());
    };
    for (const fs::path& build : {kServer32, kServer64}) {
        SCOPED_TRACE(build.filename().string());
        const Bytes whole = ReadFile(build);
        const DllLayout layout = LayoutOf(whole);
        ASSERT_NE(layout.exportDirectory, 0u) << "the DLL has no export directory";
        const RunResult intact = check(whole);
        // The undamaged DLL gives exactly the one warning, so silence after a damage shows the
        // damage was noticed, not that nothing is ever said.
        ASSERT_EQ(Lines(intact.err).size(), 1u) << "the undamaged server warns: " << intact.err;

        for (const DllDamage& damage : damages) {
            SCOPED_TRACE(damage.name);
            Bytes dll = whole;
            damage.apply(dll, layout);
            const RunResult run = check(dll);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
        }
        // The last section's raw offset plus raw size must equal the file size, so any shorter cut
        // loses section data.
        ASSERT_EQ(U32(whole, layout.lastSection + 20) + U32(whole, layout.lastSection + 16), whole.size())
            << "the last section ends the file, so that every cut damages the image";
        std::vector<size_t> cuts;
        // Cuts at 0, 64, 128 and on while below the size, plus one byte short of the whole: a
        // 4000-byte DLL gives 63 cuts up to 3968 and one at 3999.
        for (size_t size = 0; size < whole.size(); size += 64)
            cuts.push_back(size);
        cuts.push_back(whole.size() - 1);
        for (const size_t size : cuts) {
            const RunResult run = check(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
            EXPECT_EQ(run.exitCode, 0) << "cut after " << size << " bytes: " << run.err;
            EXPECT_EQ(run.err, "") << "cut after " << size << " bytes";
        }
    }
}

struct InputFileCase {
    const char* name;
    std::string option; // "--icon" or "--version-info"
    std::string content;
    std::string location; // after the file's path: "" or ":LINE"
    std::string mentions;
};

TEST(Pack, IconAndVersionFileMistakesAreClearErrorsAndWriteNothing)
{
    const Bytes icon = VendorIcon();
    const std::string goodIcon(icon.begin(), icon.end());
    std::string cursor = goodIcon;
    // Type 2 in the header's second WORD marks a cursor file.
    cursor[2] = 2;
    std::string beyondEnd = goodIcon;
    beyondEnd[6 + 16 + 15] = 0x7F; // the high byte of the second image's offset
    std::string notAnImage = goodIcon;
    notAnImage[U32(icon, 6 + 12)] = 'X'; // the first image's header size
    const Bytes png = PngImage(16, kVendorColour);
    const InputFileCase cases[] = {
        {"a PNG file named .ico", "--icon", std::string(png.begin(), png.end()), "", "not an icon file"},
        {"an empty file", "--icon", "", "", "not an icon file"},
        {"a cursor", "--icon", cursor, "", "a cursor file"},
        {"a directory without images", "--icon", std::string("\0\0\1\0\0\0", 6), "", "no images"},
        {"a directory cut short", "--icon", goodIcon.substr(0, 30), "", "cut short"},
        {"an image beyond the end", "--icon", beyondEnd, "", "image 2 of 3 lies beyond"},
        {"an image that is no bitmap or PNG", "--icon", notAnImage, "", "image 1 of 3 is neither"},
        {"an unknown key", "--version-info", "ProductName = X\nVersion = 1.0.0.0\n", ":2", "unknown key \"Version\""},
        {"two numbers", "--version-info", "FileVersion = 1.2\n", ":1", "\"1.2\" is not four numbers"},
        {"five numbers", "--version-info", "\n\nProductVersion = 1.2.3.4.5\n", ":3", "is not four numbers"},
        {"a number over 65535", "--version-info", "FileVersion = 1.2.3.65536\n", ":1", "from 0 to 65535"},
        {"letters", "--version-info", "FileVersion = 1.2.3.b\n", ":1", "is not four numbers"},
        {"an empty version", "--version-info", "FileVersion =\n", ":1", "is not four numbers"},
        {"a key given twice", "--version-info", "ProductName = A\r\nproductname = B\r\n", ":2",
            "ProductName is given twice (first on line 1)"},
        {"a line without =", "--version-info", "ProductName Example\n", ":1", "expected a line \"Key = value\""},
        {"a value that is not UTF-8", "--version-info", "CompanyName = \xE9t\xE9\n", ":1", "not UTF-8"},
    };
    for (const InputFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
        // Each case writes only its one input file beside the project.
        const fs::path input = scratch.Root() / (c.option == "--icon" ? "vendor.ico" : "version.txt");
        MakeProject(project);
        WriteFile(input, c.content);

        const RunResult run = Pack(project, output, kProbe, scratch.Root(), c.option + " " + Quote(input));

        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        // The line is located at the input: its path, then ":LINE" for version text, then ":
        // error: ".
        EXPECT_EQ(lines[0].rfind(input.string() + c.location + ": error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(output));
        // Two entries: the project and the input. No setup or temporary file may remain.
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Root()), fs::directory_iterator()), 2)
            << "a file was left beside the inputs";
    }
}

// --check reads everything packing reads, lists every mistake at once and
// writes nothing; its exit status is what an editor or CI acts on.
TEST(Pack, CheckListsEveryMistakeAndWritesNothing)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", version = scratch.Root() / "version.txt";
    const std::string copies = "[CopyFile]\r\nmissing.exe\r\n<Destination>m.exe\r\n";
    const std::string moreCopies = "[CopyFile]\r\nalso-missing.dll\r\n<Destination>a.dll\r\n" + kNamed;
    const std::string question = "[Message]\r\nHi\r\nquestion\r\n";
    // The script has an item missing, a header in lower case, another item missing, an item that
    // is a dangling link, and a message kind in lower case. The version file has two errors, and
    // readme.txt is unreferenced.
    WriteFile(project / "setup.dat",
        copies + "[copyfile]\r\n" + moreCopies + "[CopyFile]\r\nbroken.dll\r\n<Destination>b.dll\r\n" + question);
    WriteFile(project / "readme.txt", "extra");
    fs::create_symlink(scratch.Root() / "gone.dll", project / "broken.dll");
    WriteFile(version, "FileVersion = 1.2\nColour = blue\n");
    const std::string check = Quote(kPacker) + " --check ";

    const RunResult run = RunCommand(check + "--version-info " + Quote(version) + " " + Quote(project), scratch.Root());

    EXPECT_EQ(run.exitCode, 1);
    // The expected order is the version file, the dangling link, the script in line order, then
    // the note. Each line is compared only at its start.
    const std::vector<std::string> expected = {
        version.string() + ":1: error: FileVersion \"1.2\" is not four numbers",
        version.string() + ":2: error: unknown key \"Colour\"",
        (project / "broken.dll").string() + ": error: cannot read the file",
        (project / "setup.dat").string() + ":2: error: \"[CopyFile]\" names the item \"missing.exe\"",
        (project / "setup.dat").string() + ":4: error: unknown section \"[copyfile]\"",
        (project / "setup.dat").string() + ":6: error: \"[CopyFile]\" names the item \"also-missing.dll\"",
        (project / "setup.dat").string() + ":17: warning: unknown message kind \"question\"",
        project.string() + ": note: left out 1 file that nothing in setup.dat refers to: readme.txt",
    };
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), expected.size()) << run.err;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << "line " << i + 1 << ": " << lines[i];
    // The summary counts 6 errors and 1 warning; the note is not counted.
    EXPECT_EQ(run.out.rfind("zelto-pack: checked " + project.string() + ": 6 errors, 1 warning; ", 0), 0u) << run.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Root()), fs::directory_iterator()), 2)
        << "--check wrote a file";

    // Warnings alone pass, unless --strict; a note never fails a run.
    fs::remove(project / "broken.dll");
    // With every error gone, two message kinds in lower case remain as warnings, plus the note:
    // exit status 0 with three lines.
    WriteFile(project / "missing.exe", "m");
    WriteFile(project / "also-missing.dll", "a");
    WriteFile(project / "setup.dat", copies + question + moreCopies + "[Message]\r\nHo\r\ninformation\r\n");
    const RunResult warnings = RunCommand(check + Quote(project), scratch.Root());
    EXPECT_EQ(warnings.exitCode, 0) << warnings.err;
    EXPECT_EQ(Lines(warnings.err).size(), 3u) << warnings.err;
    EXPECT_EQ(warnings.out.rfind("zelto-pack: checked " + project.string() + ": 0 errors, 2 warnings; ", 0), 0u)
        << warnings.out;
    // With --strict the warnings become errors and the run fails; -q leaves standard output empty,
    // and the note stays a note.
    const RunResult strict = RunCommand(check + "--strict -q " + Quote(project), scratch.Root());
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_EQ(Lines(strict.err).size(), 3u) << strict.err;
    EXPECT_NE(strict.err.find(":16: error: unknown message kind \"information\""), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find(": note: left out 1 file"), std::string::npos) << strict.err;
    EXPECT_EQ(strict.out, "");
    // The summary counts what the lines said: errors, every one.
    const RunResult counted = RunCommand(check + "--strict " + Quote(project), scratch.Root());
    // Without -q, the summary shows the two warnings counted as errors.
    EXPECT_EQ(counted.out.rfind("zelto-pack: checked " + project.string() + ": 2 errors, 0 warnings; ", 0), 0u)
        << counted.out;

    fs::remove(project / "readme.txt");
    WriteFile(project / "setup.dat", copies + moreCopies);
    // No warnings and no unreferenced file: --strict passes with nothing on standard error.
    const RunResult clean = RunCommand(check + "--strict " + Quote(project), scratch.Root());
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

// A signature covers the whole file; packing would break it, so a signed
// runtime is refused, before anything is written.
TEST(Pack, SignedRuntimeIsRefused)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    const fs::path signedStub = scratch.Root() / "signed-runtime.exe";
    MakeProject(project);
    const TestCertificate certificate = MakeCertificate(scratch.Root());
    // probe signed with the test certificate is offered as the runtime. The packer must refuse it
    // with the fixed message and write no setup.
    const RunResult signing = Sign(kProbe, signedStub, certificate, scratch.Root());
    ASSERT_EQ(signing.exitCode, 0) << signing.out << signing.err;

    const RunResult run = Pack(project, output, signedStub, scratch.Root());

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
        signedStub.string()
            + ": error: the runtime is signed, and packing would break its signature; "
              "pack with the unsigned runtime and sign the setup afterwards\n");
    EXPECT_FALSE(fs::exists(output));
}

// The shell command that signs the file "{}" stands for with the test's
// certificate, as a vendor's build script signs with osslsigncode.
std::string SignCommand(const TestCertificate& with)
{
    // {} marks each place for the path. osslsigncode writes {}.signed and mv puts it back, so the
    // file keeps its path and name.
    return "osslsigncode sign -certs " + Quote(with.certificate) + " -key " + Quote(with.key)
        + " -n 'Example Viewer' -in {} -out {}.signed >/dev/null && mv {}.signed {}";
}

// What the setup's uninstaller item unpacks to, written to `file`.
void WriteUninstallerItem(const fs::path& setup, const fs::path& file, const fs::path& scratch)
{
    const Bytes archive = PayloadOf(setup, scratch);
    // Writes nothing when no item has that name; callers check with fs::exists.
    for (const Entry& entry : ParseArchive(archive))
        if (entry.name == kUninstallerItem)
            WriteBytes(file, Unpack(archive.data() + entry.offset, entry.compressedSize));
}

// Given the vendor's signing command, the packer signs the uninstaller
// before it packs it, then the setup: both verify, and the install writes
// a signed uninstaller.
TEST(Pack, ASignCommandSignsTheUninstallerItCarriesAndThenTheSetup)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    MakeProject(project);
    const TestCertificate certificate = MakeCertificate(scratch.Root());

    const RunResult run =
        Pack(project, output, kProbe, scratch.Root(), "-q --sign-command " + Quote(SignCommand(certificate)));

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const RunResult setup = Verify(output, certificate, scratch.Root());
    EXPECT_NE(setup.out.find("Signature verification: ok"), std::string::npos) << setup.out << setup.err;
    const fs::path uninstaller = scratch.Root() / "uninstaller.exe";
    WriteUninstallerItem(output, uninstaller, scratch.Root());
    ASSERT_TRUE(fs::exists(uninstaller)) << "the setup carries no " << kUninstallerItem;
    const RunResult carried = Verify(uninstaller, certificate, scratch.Root());
    EXPECT_NE(carried.out.find("Signature verification: ok"), std::string::npos) << carried.out << carried.err;
    // No .tmp or .signed file may remain in scratch, whether left by the packer or by the command.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.Root()))
        if (entry.path().extension() == ".tmp" || entry.path().extension() == ".signed")
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>()) << "files of the signing were left behind";
}

// A signing command that fails, or that leaves either file unsigned,
// stops the packing: no setup is written, and the message says which file
// and the command as run.
TEST(Pack, ASignCommandThatDoesNotSignStopsThePacking)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    MakeProject(project);
    const TestCertificate certificate = MakeCertificate(scratch.Root());
    const std::string signs = SignCommand(certificate);
    const struct {
        const char* name;
        std::string command;
        int exitCode;
        std::string said;
    } cases[] = {
        {"a command that fails", "false {}", 1, "error: --sign-command failed on the uninstaller (status "},
        {"a command that signs nothing", "true {}", 1, "error: --sign-command left the uninstaller unsigned"},
        // The uninstaller is signed under its temporary name beside the output.
        {"a command that signs the uninstaller alone", "case {} in *.uninstall.exe.*) " + signs + " ;; esac", 1,
            "error: --sign-command left the setup unsigned"},
        {"a command without {}", "osslsigncode sign", 2,
            "zelto-pack: --sign-command needs {} where the path of the file to sign goes"},
    };
    // All cases run in turn in one scratch folder. Each must stop with its exit code and message,
    // leaving neither a setup nor a .tmp file.
    for (const auto& c : cases) {
        const RunResult run = Pack(project, output, kProbe, scratch.Root(), "-q --sign-command " + Quote(c.command));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << " said:\n" << run.err;
        EXPECT_FALSE(fs::exists(output)) << c.name << ": a setup was written";
        for (const auto& entry : fs::directory_iterator(scratch.Root()))
            EXPECT_NE(entry.path().extension(), ".tmp") << c.name << " left " << entry.path();
    }
}

// The forms build scripts write: "--option=value", "--" before a folder
// whose name starts with a dash, and the compression levels.
TEST(Pack, CommandLineFormsForScripts)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "-project";
    MakeProject(project);
    // The project's name starts with a dash, so it needs -- before it to be read as a folder.
    const std::string packer = Quote(kPacker) + " --stub=" + Quote(kProbe);
    const Bytes expected = ExpectedArchive(project);

    // Named as a build script in that folder names it.
    const std::string inScratch = "cd " + Quote(scratch.Root()) + " && " + packer;
    // Values after '=' for --stub and --output, and -- before the folder, run from scratch with a
    // relative output name.
    const RunResult equals = RunCommand(inScratch + " -q --output=a.exe -- -project", scratch.Root());
    EXPECT_EQ(equals.exitCode, 0) << equals.err;
    EXPECT_TRUE(PayloadOf(scratch.Root() / "a.exe", scratch.Root()) == expected);

    const RunResult dashFirst = RunCommand(inScratch + " -q -o b.exe -project", scratch.Root());
    // Without --, the folder is read as options: a usage error with exit status 2, and no setup.
    EXPECT_EQ(dashFirst.exitCode, 2) << "a folder starting with a dash reads as an option without --";
    EXPECT_FALSE(fs::exists(scratch.Root() / "b.exe"));

    // Levels given by digit and by --fast. Every item must unpack to its file, and -9 must give
    // the default archive.
    for (const std::string level : {"-1", "--fast", "-5", "-9"}) {
        const fs::path output = scratch.Root() / ("level" + level + ".exe");
        const RunResult run =
            RunCommand(packer + " -q " + level + " -o " + Quote(output) + " -- " + Quote(project), scratch.Root());
        ASSERT_EQ(run.exitCode, 0) << level << ": " << run.err;
        const Bytes archive = PayloadOf(output, scratch.Root());
        for (const Entry& entry : ParseArchive(archive))
            EXPECT_TRUE(Unpack(archive.data() + entry.offset, entry.compressedSize) == ItemBytes(project, entry.name))
                << level << ": " << entry.name;
        if (level == "-9") {
            EXPECT_TRUE(archive == expected) << "-9 is the default";
        }
    }
    // Level 1 makes a larger setup than level 9, and --fast equals level 1 byte for byte.
    EXPECT_GT(fs::file_size(scratch.Root() / "level-1.exe"), fs::file_size(scratch.Root() / "level-9.exe"));
    EXPECT_TRUE(ReadFile(scratch.Root() / "level-1.exe") == ReadFile(scratch.Root() / "level--fast.exe"));
}

// Data that does not compress is coded with a small dictionary, which is
// several times faster; whether a file is such data is judged from samples.
TEST(Pack, IncompressibleDataIsRecognisedAndStillDecodes)
{
    const std::string random = RandomText(2 << 20, 11);
    const std::string text = [] {
        std::string t;
        while (t.size() < (2u << 20))
            t += "install the program files into the folder and register the setup; ";
        return t;
    }();
    // Four 64 KiB samples at thirds of the way, as StoreSamples takes them from a file above 256
    // KiB; both inputs are 2 MiB.
    auto samples = [](const std::string& data) {
        std::vector<Bytes> taken;
        for (int i = 0; i < 4; ++i) {
            const size_t at = (data.size() - 65536) * i / 3;
            taken.emplace_back(data.begin() + at, data.begin() + at + 65536);
        }
        return taken;
    };
    EXPECT_TRUE(pack::LooksIncompressible(samples(random)));
    EXPECT_FALSE(pack::LooksIncompressible(samples(text)));
    std::string mixed = random;
    // Text in the first 64 KiB makes the first sample compressible.
    mixed.replace(0, 65536, text.substr(0, 65536));
    EXPECT_FALSE(pack::LooksIncompressible(samples(mixed))) << "one compressible sample is enough";

    const auto* data = reinterpret_cast<const uint8_t*>(random.data());
    // The fast settings must decode and cost at most 0.1 % over the full ones, about 2 KB on 2 MiB
    // of noise.
    const Bytes fast = pack::CompressLzmaAlone(data, random.size(), pack::SettingsForIncompressible());
    const Bytes full = pack::CompressLzmaAlone(data, random.size());
    EXPECT_TRUE(Decode(fast.data(), fast.size()) == Bytes(data, data + random.size()));
    EXPECT_LE(fast.size(), full.size() + full.size() / 1000) << "the fast coding costs more than 0.1 %";
}

// The entry sum, which the installer checks for every item, adds the bytes
// several at a time: it must come to the plain byte sum for any length,
// any alignment and bytes that carry most (all 0xFF).
TEST(Pack, EntrySumIsTheSumOfEveryByte)
{
    struct SumCase {
        const char* name;
        size_t size;
        size_t offset; // where the stream starts in its buffer
        uint8_t fill; // 0: random bytes
    };
    // Lengths around 4, 512 and 65536, start offsets 0 to 3, and 0xFF everywhere so that every add
    // carries: 70001 bytes of 0xFF sum to 17850255.
    const SumCase cases[] = {
        {"empty", 0, 0, 0},
        {"three bytes", 3, 0, 0xFF},
        {"one word", 4, 1, 0xFF},
        {"a run less one", 511, 3, 0xFF},
        {"one run", 512, 0, 0xFF},
        {"a run and a byte", 513, 2, 0xFF},
        {"many runs of 0xFF", 70001, 1, 0xFF},
        {"random", 65539, 0, 0},
    };
    std::mt19937 random(7);
    for (const SumCase& c : cases) {
        Bytes buffer(c.offset + c.size);
        for (uint8_t& b : buffer)
            b = c.fill ? c.fill : static_cast<uint8_t>(random());
        uint32_t plain = 0;
        // The reference is the plain loop over the same bytes.
        for (size_t i = c.offset; i < buffer.size(); ++i)
            plain += buffer[i];
        EXPECT_EQ(archive::StreamSum(buffer.data() + c.offset, c.size), plain) << c.name;
    }
}

// Like random data with a short word every 128 bytes: coding makes it a
// little smaller, by less than the packer's margin.
std::string BarelyCompressible(size_t size, unsigned seed)
{
    std::string data;
    // Blocks of 128 random bytes, each from its own seed, followed by the five bytes "setup"; only
    // the repeated word gives coding something to save. The result is cut to the size asked for.
    for (unsigned block = 0; data.size() < size; ++block)
        data += RandomText(128, seed + block) + "setup";
    data.resize(size);
    return data;
}

struct StoreCase {
    const char* name;
    const char* options;
    std::set<std::string> stored; // the items written as they are; the uninstaller is coded either way
};

// A file that coding would not make smaller by the margin is stored, judged
// from samples (a large file) or whole (a small one); --no-store codes
// everything. Either way each item gives back the file's bytes, and the
// summary and --check count the stored files.
TEST(Pack, FilesThatCodingWouldNotShrinkByTheMarginAreStoredUnlessNoStore)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project";
    // 300 KiB is above 256 KiB, so the file is judged by samples.
    const std::string barely = BarelyCompressible(300 << 10, 40);
    WriteFile(project / "setup.dat",
        "[Project Name]\r\nStore Test\r\n[Install To]\r\n<Program Files>Store Test\\\r\n"
        "[CopyFile]\r\nrandom.bin\r\n<Destination>random.bin\r\n"
        "[CopyFile]\r\nbarely.bin\r\n<Destination>barely.bin\r\n[CopyFile]\r\ntext.txt\r\n<Destination>text.txt\r\n"
        "[CopyFile]\r\nsmall.ico\r\n<Destination>small.ico\r\n");
    WriteFile(project / "random.bin", RandomText(300 << 10, 41));
    WriteFile(project / "barely.bin", barely);
    // 3000 random bytes: judged whole, and stored.
    WriteFile(project / "small.ico", RandomText(3000, 42));
    std::string text;
    for (int line = 0; text.size() < (300u << 10); ++line)
        text += "Line " + std::to_string(line) + ": install the program files into the folder.\r\n";
    WriteFile(project / "text.txt", text);

    // The premise: the barely compressible file does compress, but by less
    // than the margin.
    const auto* barelyBytes = reinterpret_cast<const uint8_t*>(barely.data());
    // The coded size without its 13-byte header must be smaller than the input but above (100 -
    // StoreMarginPercent) % of it, so the file falls inside the margin.
    const size_t barelyCoded = pack::CompressLzmaAlone(barelyBytes, barely.size()).size() - 13;
    ASSERT_LT(barelyCoded, barely.size());
    ASSERT_GT(barelyCoded * 100, barely.size() * (100 - pack::StoreMarginPercent));

    // By default the three hard-to-code files are stored, while text.txt and setup.dat are coded;
    // --no-store codes all five. The uninstaller is coded either way and is not among the five.
    const StoreCase cases[] = {
        {"default", "", {"barely.bin", "random.bin", "small.ico"}},
        {"--no-store", "--no-store", {}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = scratch.Root() / "setup.exe";
        const RunResult run = Pack(project, output, kProbe, scratch.Root(), c.options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string count = std::to_string(c.stored.size());
        // The summary counts five files and the stored ones, and --check foresees the same count.
        EXPECT_NE(run.out.find("(5 files, " + count + " stored, "), std::string::npos) << run.out;
        const RunResult check =
            RunCommand(Quote(kPacker) + " --check " + c.options + " " + Quote(project), scratch.Root());
        EXPECT_EQ(check.exitCode, 0) << check.err;
        EXPECT_EQ(check.out,
            "zelto-pack: checked " + project.string() + ": 0 errors, 0 warnings; " + count
                + " of 5 files would be stored\n");

        const Bytes archive = PayloadOf(output, scratch.Root());
        std::set<std::string> stored;
        for (const Entry& entry : ParseArchive(archive)) {
            if (IsStoredStream(archive, entry))
                stored.insert(entry.name);
            EXPECT_TRUE(Unpack(archive.data() + entry.offset, entry.compressedSize) == ItemBytes(project, entry.name))
                << entry.name << " does not unpack to the bytes it carries";
        }
        EXPECT_EQ(stored, c.stored);
        // Removed, so the next case writes a fresh file.
        fs::remove(output);
    }
}

TEST(Pack, ProgressBarAppearsOnlyOnATerminal)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    MakeProject(project);
    const std::string command =
        Quote(kPacker) + " --stub " + Quote(kProbe) + " -o " + Quote(output) + " " + Quote(project);

    // With output piped, the packer draws no bar and writes nothing to standard error; its
    // summary, with "wrote", goes to standard output.
    const RunResult piped = RunCommand(command, scratch.Root());
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_NE(piped.out.find("wrote"), std::string::npos) << piped.out;

    const RunResult quiet = RunCommand(command + " --quiet", scratch.Root());
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");

    // script(1) gives the packer a terminal and copies what it shows.
    const RunResult terminal = RunCommand("script -qec " + Quote(command) + " /dev/null", scratch.Root());
    EXPECT_EQ(terminal.exitCode, 0);
    EXPECT_NE(terminal.out.find("compressing ["), std::string::npos) << terminal.out;
    // Six files, MakeProject's own, without the uninstaller.
    EXPECT_NE(terminal.out.find("100%  6/6 files"), std::string::npos) << terminal.out;

    const RunResult terminalQuiet = RunCommand("script -qec " + Quote(command + " -q") + " /dev/null", scratch.Root());
    // -q silences the bar on a terminal too.
    EXPECT_EQ(terminalQuiet.exitCode, 0);
    EXPECT_EQ(terminalQuiet.out, "");
}

// Text of words in no pattern: compressible, but slow enough to code that
// the encoder reports many times on the way.
std::string WordSoup(size_t size, unsigned seed)
{
    // Twelve words in seeded random order: text that compresses but has no long repeats.
    static const char* const words[] = {"install", "folder", "setup ", "registry", "value\r\n", "program", "shortcut",
        "the ", "files ", "uninstall", "machine", "user "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += words[random() % (sizeof words / sizeof *words)];
    text.resize(size);
    return text;
}

// The encoder reads its input far ahead of what it codes; what it reports
// is what it has coded, in steps, while it codes one item.
TEST(Pack, EncoderReportsTheBytesItHasCodedAsItGoes)
{
    const std::string data = WordSoup(2 << 20, 21);
    size_t position = 0;
    std::vector<uint64_t> readWhenReported;
    const pack::ByteSource source = [&](uint8_t* buffer, size_t capacity) {
        // Every read advances position, so each report can be set against how much had been read
        // at that moment.
        const size_t count = std::min(capacity, data.size() - position);
        std::memcpy(buffer, data.data() + position, count);
        position += count;
        return count;
    };
    std::vector<uint64_t> reports;
    const Bytes stream = pack::CompressLzmaAlone(source, static_cast<uint32_t>(data.size()), pack::SettingsForLevel(9),
        [&](uint64_t coded) {
            reports.push_back(coded);
            readWhenReported.push_back(position);
        });

    // At least sixteen reports for 2 MiB: the first above zero, the last below the whole, each
    // larger than the one before.
    ASSERT_GE(reports.size(), 16u) << "reports while coding 2 MiB";
    EXPECT_GT(reports.front(), 0u);
    EXPECT_LT(reports.back(), data.size()) << "a report after the last byte was coded";
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LT(reports[i - 1], reports[i]) << "report " << i << " did not grow";
    // The first report is below what had been read by then, so it counts coded bytes, not read
    // ones.
    EXPECT_LT(reports.front(), readWhenReported.front()) << "the first report counts what was read, not coded";
    EXPECT_TRUE(Decode(stream.data(), stream.size()) == Bytes(data.begin(), data.end()));
}

// A line the bar drew: its percent and the files done.
struct BarLine {
    int percent;
    int filesDone;
};

std::vector<BarLine> BarLines(const std::string& terminal)
{
    std::vector<BarLine> lines;
    // Every bar drawn, redrawn ones included: its 30 cells of # and ., the percent, and the files
    // done.
    const std::regex bar(R"(compressing \[[#.]{30}\] +([0-9]+)%  ([0-9]+)/[0-9]+ files)");
    for (std::sregex_iterator it(terminal.begin(), terminal.end(), bar), end; it != end; ++it)
        lines.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
    return lines;
}

// While one large item is coded the bar moves: it shows many percents
// between 0 and 100 before the item is done, rising, and ends at 100 %.
TEST(Pack, ProgressBarMovesWhileOneLargeItemIsCoded)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe";
    WriteFile(project / "setup.dat", "[CopyFile]\r\nbig.txt\r\n<Destination>big.txt\r\n" + kNamed);
    // 4 MiB of word soup takes long enough to code that the bar is redrawn many times.
    WriteFile(project / "big.txt", WordSoup(4 << 20, 22));
    // One worker takes the large item first; setup.dat waits until it is done.
    const std::string command =
        Quote(kPacker) + " --stub " + Quote(kProbe) + " -j 1 -o " + Quote(output) + " " + Quote(project);

    const RunResult terminal = RunCommand("script -qec " + Quote(command) + " /dev/null", scratch.Root());
    ASSERT_EQ(terminal.exitCode, 0) << terminal.out;
    const std::vector<BarLine> lines = BarLines(terminal.out);
    ASSERT_FALSE(lines.empty()) << terminal.out;
    std::set<int> midway; // the percents shown before any file was done
    for (const BarLine& line : lines)
        if (line.filesDone == 0 && line.percent > 0 && line.percent < 100)
            midway.insert(line.percent);
    // At least ten distinct percents.
    EXPECT_GE(midway.size(), 10u) << "the bar stood still while the large item was coded:\n" << terminal.out;
    // The percent never falls from one drawing to the next.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1].percent, lines[i].percent) << "the bar went back at line " << i;
    EXPECT_EQ(lines.back().percent, 100);
    EXPECT_EQ(lines.back().filesDone, 2);
    // 4 MiB is 4194304 bytes; with the small script added, that shows as 4.2 decimal megabytes.
    EXPECT_NE(terminal.out.find("100%  2/2 files  4.2/4.2 MB"), std::string::npos) << terminal.out;
}

struct OptionForm {
    std::string args; // after the packer and its stub, run in the scratch folder
    int exitCode;
    std::string output; // the setup written, when packing succeeds
    int level;
    bool quiet;
};

// The short forms getopt reads (values attached, flags bundled) beside the
// long ones; the project folder is "project" in the scratch folder.
TEST(Pack, ShortOptionsTakeAttachedValuesAndBundleAsGetoptReadsThem)
{
    // In a bundle, an option that takes a value swallows the rest of the word, so -qj1o sets the
    // jobs to "1o", and -j -o takes "-o" as the jobs. Anything after -- or after the folder is not
    // read as an option.
    const OptionForm forms[] = {
        {"-oa.exe project", 0, "a.exe", 9, false},
        {"-q1 -o b.exe project", 0, "b.exe", 1, true},
        {"-1q -ob2.exe project", 0, "b2.exe", 1, true},
        {"-qoc.exe project", 0, "c.exe", 9, true},
        {"-qo c2.exe project", 0, "c2.exe", 9, true},
        {"-j2 -q9 -o d.exe project", 0, "d.exe", 9, true},
        {"-1j 2 --output e.exe project", 0, "e.exe", 1, false},
        {"--jobs=1 --fast -q --output=f.exe -- project", 0, "f.exe", 1, true},
        {"-qj1o g.exe project", 2, "", 0, false}, // the jobs are "1o"
        {"-j -o h.exe project", 2, "", 0, false}, // the jobs are "-o"
        {"-qx -o i.exe project", 2, "", 0, false},
        {"-0q -o j.exe project", 2, "", 0, false},
        {"project -qo", 2, "", 0, false},
        {"-q -- -o k.exe project", 2, "", 0, false},
    };
    Scratch scratch;
    const fs::path project = scratch.Root() / "project";
    MakeProject(project);
    // The payloads expected at the two levels the forms select.
    const Bytes strongest = ExpectedArchive(project, 9), fastest = ExpectedArchive(project, 1);
    const std::string packer = "cd " + Quote(scratch.Root()) + " && " + Quote(kPacker) + " --stub=" + Quote(kProbe);
    for (const OptionForm& form : forms) {
        SCOPED_TRACE(form.args);
        // A refused command line must write nothing into scratch and say so under the packer's
        // name.
        const std::set<fs::path> before(fs::directory_iterator(scratch.Root()), fs::directory_iterator());
        const RunResult run = RunCommand(packer + " " + form.args, scratch.Root());
        EXPECT_EQ(run.exitCode, form.exitCode) << run.err;
        if (form.exitCode != 0) {
            EXPECT_EQ(run.err.rfind("zelto-pack: ", 0), 0u) << run.err;
            const std::set<fs::path> after(fs::directory_iterator(scratch.Root()), fs::directory_iterator());
            EXPECT_EQ(after, before) << "a refused command line wrote a file";
            continue;
        }
        const fs::path output = scratch.Root() / form.output;
        ASSERT_TRUE(fs::exists(output)) << "no " << form.output;
        EXPECT_TRUE(PayloadOf(output, scratch.Root()) == (form.level == 1 ? fastest : strongest))
            << "not the payload of level " << form.level;
        // Standard output is empty exactly when -q was given.
        EXPECT_EQ(run.out.empty(), form.quiet) << run.out;
    }
}

TEST(Pack, DefaultStubIsTheRuntimeBesideThePacker)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", bin = scratch.Root() / "bin";
    MakeProject(project);
    fs::create_directories(bin);
    // The packer alone in bin/: without --stub it looks for the runtime beside itself, and its
    // error names the path it tried.
    fs::copy_file(kPacker, bin / "zelto-pack");
    const std::string packer = Quote(bin / "zelto-pack");

    const RunResult without =
        RunCommand(packer + " -o " + Quote(scratch.Root() / "a.exe") + " " + Quote(project), scratch.Root());
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_NE(without.err.find((bin / "zelto-setup.exe").string()), std::string::npos) << without.err;

    // With probe copied there under the runtime's name, packing succeeds with the default archive.
    fs::copy_file(kProbe, bin / "zelto-setup.exe");
    const RunResult with =
        RunCommand(packer + " -o " + Quote(scratch.Root() / "b.exe") + " " + Quote(project), scratch.Root());
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_TRUE(PayloadOf(scratch.Root() / "b.exe", scratch.Root()) == ExpectedArchive(project));
}

TEST(Pack, CommandLineHelpVersionAndMistakes)
{
    Scratch scratch;
    const RunResult help = RunCommand(Quote(kPacker) + " --help", scratch.Root());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: zelto-pack", 0), 0u) << help.out;

    const RunResult version = RunCommand(Quote(kPacker) + " --version", scratch.Root());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zelto-pack [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

    // Each must exit with status 2 and a message: no arguments, no output, no folder, an unknown
    // option, two folders, zero or unreadable jobs, a value for a flag, level 0, an empty output.
    const std::string mistakes[] = {"", " project", " -o out.exe", " -o", " --bogus -o out.exe project",
        " -o out.exe one two", " -j 0 -o out.exe project", " --jobs=x -o out.exe project",
        " --fast=yes -o out.exe project", " -0 -o out.exe project", " --output= project"};
    for (const std::string& args : mistakes) {
        const RunResult run = RunCommand(Quote(kPacker) + args, scratch.Root());
        EXPECT_EQ(run.exitCode, 2) << "args:" << args;
        EXPECT_NE(run.err.find("zelto-pack: "), std::string::npos) << "args:" << args;
    }
}

// --help names the folder of the guides: installed with the packer, in
// docs beside it (the Windows zip), else where the Debian package puts them.
TEST(Pack, HelpNamesTheFolderOfTheGuides)
{
    const struct {
        const char* name;
        std::string guides; // the folder made, below the scratch folder; empty: none
        std::string shown; // the folder --help names; empty: the one made
    } cases[] = {
        {"installed into a prefix", "share/doc/zelto-pack", ""},
        {"beside the packer", "bin/docs", ""},
        {"nowhere near the packer", "", "/usr/share/doc/zelto-pack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::create_directories(scratch.Root() / "bin");
        fs::copy_file(kPacker, scratch.Root() / "bin" / "zelto-pack");
        std::string shown = c.shown;
        // When a case makes the guides' folder, it puts a packer.md in it, and the help must show
        // the folder as a canonical path.
        if (!c.guides.empty()) {
            WriteFile(scratch.Root() / c.guides / "packer.md", "# zelto-pack\n");
            shown = fs::canonical(scratch.Root() / c.guides).string();
        }

        const RunResult help = RunCommand(Quote(scratch.Root() / "bin" / "zelto-pack") + " --help", scratch.Root());

        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("\n" + shown + "; also man zelto-pack.\n"), std::string::npos)
            << "the help does not name " << shown << ":\n"
            << help.out;
    }
}

// The man page keeps in step with --help: every option the help lists is
// described there (groff writes a dash as "\-").
TEST(Pack, ManPageDescribesEveryOptionTheHelpLists)
{
    Scratch scratch;
    const RunResult help = RunCommand(Quote(kPacker) + " --help", scratch.Root());
    ASSERT_EQ(help.exitCode, 0);
    std::string manual = ReadText(ZELTO_MAN_PAGE);
    ASSERT_FALSE(manual.empty()) << "no man page at " << ZELTO_MAN_PAGE;
    // Font escapes \fB, \fI and \fR are removed and \- becomes -, so option names read as they do
    // in the help.
    manual = std::regex_replace(manual, std::regex("\\\\f[BIR]"), "");
    manual = std::regex_replace(manual, std::regex("\\\\-"), "-");
    std::set<std::string> options;
    const std::regex option("(^|[ ,])(--?[a-z0-9][a-z0-9-]*)");
    for (const std::string& line : Lines(help.out)) {
        if (line.rfind("  -", 0) != 0)
            continue; // option lines of the list
        // Option lines start with two spaces and a dash. Options are taken only from the text
        // before the first double space after them, not from the descriptions.
        const std::string head = line.substr(0, line.find("  ", 2));
        for (std::sregex_iterator it(head.begin(), head.end(), option), end; it != end; ++it)
            options.insert((*it)[2]);
    }
    // At least 18 options must be found, so a help whose layout changed cannot pass by yielding
    // none.
    EXPECT_GE(options.size(), 18u) << help.out;
    for (const std::string& name : options)
        EXPECT_NE(manual.find(name), std::string::npos) << name << " is in --help but not in the man page";
}

// Looking into setups: --list and --extract read them back through the
// packer's own reader.

RunResult List(const fs::path& setup, const fs::path& scratch)
{
    return RunCommand(Quote(kPacker) + " --list " + Quote(setup), scratch);
}

RunResult Extract(const fs::path& setup, const fs::path& folder, const fs::path& scratch)
{
    return RunCommand(Quote(kPacker) + " --extract " + Quote(setup) + " " + Quote(folder), scratch);
}

// Every file below `folder` by its path relative to it, with its bytes.
std::map<std::string, Bytes> FilesBelow(const fs::path& folder)
{
    std::map<std::string, Bytes> files;
    // A folder that does not exist gives no files, so a refused extract compares as writing
    // nothing.
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).string()] = ReadFile(entry.path());
    return files;
}

std::string Names(const std::map<std::string, Bytes>& files)
{
    // One line per file with its size, for failure messages.
    std::string names;
    for (const auto& file : files)
        names += "\n  " + file.first + " (" + std::to_string(file.second.size()) + " bytes)";
    return names;
}

// A project with a name beyond ASCII, a folder two deep, an empty file,
// text and random bytes.
void MakeProjectToLookInto(const fs::path& project)
{
    // APP.EXE is 5000 random bytes and 300000 'a's. The nested file's name is in Windows-1252
    // bytes in the script and in UTF-8 on disk. noise.bin is 90000 random bytes.
    WriteFile(project / "setup.dat",
        "[Project Name]\r\nLook Inside\r\n[ProgramVersion]\r\n2.5\r\n"
        "[Install To]\r\n<Program Files>Look Inside\\\r\n"
        "[CopyFile]\r\nAPP.EXE\r\n<Destination>app.exe\r\n"
        "[CopyFile]\r\nempty.txt\r\n<Destination>empty.txt\r\n"
        "[CopyFile]\r\ndocs\\deeper\\\xDC"
        "bersicht \x80.txt\r\n<Destination>u.txt\r\n"
        "[CopyFile]\r\nnoise.bin\r\n<Destination>noise.bin\r\n");
    WriteFile(project / "setup.lic", "Terms.\r\n");
    WriteFile(project / "APP.EXE", RandomText(5000, 7) + std::string(300000, 'a'));
    WriteFile(project / "empty.txt", "");
    WriteFile(project / "docs" / "deeper"
            / "\xC3\x9C"
              "bersicht \xE2\x82\xAC.txt",
        "Notes\r\n");
    WriteFile(project / "noise.bin", RandomText(90000, 8));
}

TEST(Inspect, ExtractGivesBackEveryItemOfAPackedProjectByteForByte)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", setup = scratch.Root() / "setup.exe";
    const fs::path out = scratch.Root() / "out" / "new";
    MakeProjectToLookInto(project);
    ASSERT_EQ(Pack(project, setup, kProbe, scratch.Root(), "-q --strict").exitCode, 0);

    const RunResult extracted = Extract(setup, out, scratch.Root());

    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    // Every file of the project, and the uninstaller the setup carries.
    auto expected = FilesBelow(project);
    // The project's files plus the uninstaller, the bare runtime; the nested file comes back under
    // its UTF-8 name.
    expected[kUninstallerItem] = UninstallerImage(kProbe);
    const auto got = FilesBelow(out);
    EXPECT_TRUE(got == expected) << "extracted:" << Names(got) << "\npacked:" << Names(expected);
    // Seven items: setup.dat, setup.lic, the four files the script copies, and the uninstaller.
    EXPECT_EQ(extracted.out, "zelto-pack: extracted 7 items to " + out.string() + "\n");
}

TEST(Inspect, ListNamesEveryItemTheProjectTheRuntimeAndEverySum)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", setup = scratch.Root() / "setup.exe";
    MakeProjectToLookInto(project);
    ASSERT_EQ(Pack(project, setup, kProbe, scratch.Root(), "-q --strict").exitCode, 0);
    const TestCertificate certificate = MakeCertificate(scratch.Root());
    const fs::path signedSetup = scratch.Root() / "signed.exe";
    ASSERT_EQ(Sign(setup, signedSetup, certificate, scratch.Root()).exitCode, 0);

    // The same setup unsigned and signed: every fact line is the same except the signature's.
    for (const auto& [file, signature] : {std::pair {setup, "signed: no"}, std::pair {signedSetup, "signed: yes"}}) {
        const RunResult listed = List(file, scratch.Root());

        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        const std::vector<std::string> lines = Lines(listed.out);
        for (const std::string& expected : {std::string("project: Look Inside"), std::string("version: 2.5"),
                 std::string("runtime: 1.2.3.4"), std::string(signature), std::string("file checksum: holds"),
                 std::string("trailer sum: holds"), std::string("items: 7")})
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << "no line \"" << expected << "\" in:\n"
                << listed.out;
    }
    // Each item: unpacked size, stream size, coding, sum, name; the stream
    // sizes are those of the archive.
    std::map<std::string, std::string> rows;
    // Rows keyed by name: unpacked size, stream size, coding and sum verdict.
    for (const std::string& line : Lines(List(setup, scratch.Root()).out)) {
        std::smatch row;
        if (std::regex_match(line, row, std::regex(" *([0-9]+) +([0-9]+)  (lzma|empty|stored) +(ok|BAD) +(.+)")))
            rows[row[5]] =
                std::string(row[1]) + " " + std::string(row[2]) + " " + std::string(row[3]) + " " + std::string(row[4]);
    }
    std::map<std::string, std::string> expected;
    const Bytes archive = PayloadOf(setup, scratch.Root());
    for (const Entry& entry : ParseArchive(archive)) {
        // --list shows the nested name in UTF-8, while the archive holds it in Windows-1252.
        std::string name = entry.name
                == "docs\\deeper\\\xDC"
                   "bersicht \x80.txt"
            ? "docs\\deeper\\\xC3\x9C"
              "bersicht \xE2\x82\xAC.txt"
            : entry.name;
        expected[name] = std::to_string(entry.uncompressedSize) + " " + std::to_string(entry.compressedSize) + " "
            + (!entry.compressedSize                 ? "empty"
                    : IsStoredStream(archive, entry) ? "stored"
                                                     : "lzma")
            + " ok";
    }
    EXPECT_EQ(rows, expected);
    // What shipped: the files, and the runtime alone as the uninstaller, coded.
    ASSERT_EQ(rows.count(kUninstallerItem), 1u) << "--list shows no uninstaller";
    // Its unpacked size is the bare runtime's, and it is LZMA with a sum that holds.
    EXPECT_EQ(rows[kUninstallerItem].rfind(std::to_string(UninstallerImage(kProbe).size()) + " ", 0), 0u)
        << "the uninstaller's row: " << rows[kUninstallerItem];
    EXPECT_TRUE(std::regex_match(rows[kUninstallerItem], std::regex("[0-9]+ [0-9]+ lzma ok")))
        << "the uninstaller's row: " << rows[kUninstallerItem];
}

// A setup as the packer writes it, but with the items given here.
void WriteSetupOf(const std::vector<pack::ArchiveItem>& items, const fs::path& setup)
{
    std::ofstream out(setup, std::ios::binary);
    // Skips all of the packer's checks, so tests can put in items it would never write, such as
    // hand-made stored streams or names that leave the folder.
    pack::WriteStubWithResource(ReadFile(kProbe), archive::PayloadResourceId, pack::BuildArchive(items), {}, out);
}

pack::ArchiveItem StoredItem(const std::string& name, const std::string& content)
{
    // 0xFF, a zero dictionary, the 64-bit size little-endian with its upper half zero, then the
    // bytes: 40000 bytes make 40013.
    Bytes stream = {0xFF, 0, 0, 0, 0};
    for (int shift = 0; shift < 64; shift += 8)
        stream.push_back(shift < 32 ? static_cast<uint8_t>(content.size() >> shift) : 0);
    stream.insert(stream.end(), content.begin(), content.end());
    return {name, stream, static_cast<uint32_t>(content.size())};
}

pack::ArchiveItem CodedItem(const std::string& name, const std::string& content)
{
    // Coded with the default settings, as Decode expects them.
    return {name, pack::CompressLzmaAlone(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
        static_cast<uint32_t>(content.size())};
}

TEST(Inspect, StoredItemsAreListedAsStoredAndExtractedAsTheyAre)
{
    Scratch scratch;
    const fs::path setup = scratch.Root() / "setup.exe", out = scratch.Root() / "out";
    const std::string noise = RandomText(40000, 9);
    WriteSetupOf({CodedItem("setup.dat", "[Project Name]\r\nStored\r\n"), StoredItem("bin\\noise.bin", noise),
                     CodedItem("readme.txt", std::string(20000, 'r'))},
        setup);

    const RunResult listed = List(setup, scratch.Root());
    const RunResult extracted = Extract(setup, out, scratch.Root());

    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // 40000 unpacked and 40013 in the stream: the 13-byte header plus the bytes as they are.
    EXPECT_TRUE(std::regex_search(listed.out, std::regex(" 40000 +40013  stored  ok +bin\\\\noise.bin\n")))
        << listed.out;
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(ReadText(out / "bin" / "noise.bin"), noise);
    EXPECT_EQ(ReadText(out / "readme.txt"), std::string(20000, 'r'));
    EXPECT_EQ(ReadText(out / "setup.dat"), "[Project Name]\r\nStored\r\n");
}

size_t FindPayload(const Bytes& file, const Bytes& payload)
{
    // The archive lies in the file as one contiguous copy, and its offset lets damages hit chosen
    // bytes. A failed search fails the test and returns the file's size.
    const auto at = std::search(file.begin(), file.end(), payload.begin(), payload.end());
    EXPECT_NE(at, file.end()) << "the payload is not in the file as it is";
    return static_cast<size_t>(at - file.begin());
}

struct DamageCase {
    const char* what;
    // Damages the setup's bytes; `payload` is where its archive starts,
    // `archive` the archive as packed.
    std::function<void(Bytes& file, size_t payload, const Bytes& archive)> damage;
    const char* reason; // what the one-line message must say
};

TEST(Inspect, DamagedOrForeignFilesAreRefusedWithTheirReasonAndNothingIsWritten)
{
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", setup = scratch.Root() / "setup.exe";
    MakeProjectToLookInto(project);
    ASSERT_EQ(Pack(project, setup, kProbe, scratch.Root(), "-q").exitCode, 0);
    const Bytes packed = ReadFile(setup);
    const Bytes archive = PayloadOf(setup, scratch.Root());
    const std::vector<Entry> entries = ParseArchive(archive);
    ASSERT_FALSE(entries.empty());
    // The trailer's start, and the directory offset read from it. APP.EXE sorts first, its capital
    // A coming before every lower-case name.
    const size_t trailer = archive.size() - 24, directory = U32(archive, trailer + 8);
    const Entry& app = entries.front();
    ASSERT_EQ(app.name, "APP.EXE");

    // One damage per check: the executable reader, an item's decoding, the file checksum over the
    // directory, the trailer's sum and fixed words, a stub without a payload, and no executable at
    // all.
    const DamageCase cases[] = {
        {"truncated to half", [](Bytes& f, size_t, const Bytes&) { f.resize(f.size() / 2); },
            "not a readable Windows executable"},
        {"cut inside the headers", [](Bytes& f, size_t, const Bytes&) { f.resize(200); },
            "not a readable Windows executable"},
        {"a byte of an item stream flipped", [&](Bytes& f, size_t p, const Bytes&) { f[p + app.offset + 40] ^= 0x10; },
            "the stream of APP.EXE is damaged"},
        {"a byte of the directory flipped", [&](Bytes& f, size_t p, const Bytes&) { f[p + directory + 9] ^= 0x01; },
            "file checksum does not match"},
        {"a byte of the trailer flipped", [&](Bytes& f, size_t p, const Bytes&) { f[p + trailer + 12] ^= 0x04; },
            "trailer is damaged"},
        {"the trailer's magic lost", [&](Bytes& f, size_t p, const Bytes&) { f[p + trailer + 23] ^= 0xFF; },
            "trailer is damaged"},
        {"a foreign executable", [](Bytes& f, size_t, const Bytes&) { f = ReadFile(kProbe); }, "no setup payload"},
        {"a file that is no executable", [](Bytes& f, size_t, const Bytes&) { f = Bytes(5000, 'x'); }, "no MZ header"},
        {"an empty file", [](Bytes& f, size_t, const Bytes&) { f.clear(); }, "no MZ header"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = packed;
        c.damage(file, FindPayload(packed, archive), archive);
        const fs::path damaged = scratch.Root() / "damaged.exe", out = scratch.Root() / "out";
        WriteBytes(damaged, file);

        const RunResult listed = List(damaged, scratch.Root());
        const RunResult extracted = Extract(damaged, out, scratch.Root());

        // --list and --extract alike: exit status 1, one line naming the damaged file and the
        // reason, and nothing extracted.
        for (const RunResult& run : {listed, extracted}) {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            const std::vector<std::string> errors = Lines(run.err);
            ASSERT_EQ(errors.size(), 1u) << "not one line:\n" << run.err;
            EXPECT_EQ(errors[0].rfind("zelto-pack: error: " + damaged.string() + ": ", 0), 0u) << errors[0];
            EXPECT_NE(errors[0].find(c.reason), std::string::npos) << "wanted \"" << c.reason << "\" in: " << errors[0];
        }
        EXPECT_TRUE(FilesBelow(out).empty()) << "written although damaged:" << Names(FilesBelow(out));
        fs::remove_all(out);
    }
}

struct EscapeCase {
    const char* name; // as the archive holds it
    const char* reason;
};

TEST(Inspect, ItemNamesThatWouldLeaveTheFolderAreRefusedAndNothingIsWritten)
{
    // Parent and current-folder parts, roots given by backslash or slash, empty parts, drives,
    // stream colons and control characters, each refused with its reason.
    const EscapeCase cases[] = {
        {"..\\escaped.txt", "would leave the folder"},
        {"sub\\..\\..\\escaped.txt", "would leave the folder"},
        {"sub\\.\\escaped.txt", "would leave the folder"},
        {"..", "would leave the folder"},
        {"\\escaped.txt", "starts at the root"},
        {"/tmp/escaped.txt", "starts at the root"},
        {"sub\\\\escaped.txt", "empty folder part"},
        {"C:\\escaped.txt", "names a drive"},
        {"C:escaped.txt", "names a drive"},
        {"escaped.txt:stream", "names a drive or a stream"},
        {"sub/../../escaped.txt", "would leave the folder"},
        {"esc\naped.txt", "control character"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path setup = scratch.Root() / "setup.exe", out = scratch.Root() / "a" / "b" / "out";
        // Made with WriteSetupOf, because the packer itself would never write such a name.
        WriteSetupOf({CodedItem("setup.dat", "[Project Name]\r\nEscape\r\n"), CodedItem(c.name, "outside")}, setup);

        const RunResult extracted = Extract(setup, out, scratch.Root());

        EXPECT_EQ(extracted.exitCode, 1) << extracted.out;
        EXPECT_EQ(Lines(extracted.err).size(), 1u) << extracted.err;
        EXPECT_NE(extracted.err.find(c.reason), std::string::npos)
            << "wanted \"" << c.reason << "\" in: " << extracted.err;
        // Only the setup may exist in scratch afterwards, and nothing at the absolute path one of
        // the names gives.
        EXPECT_TRUE(FilesBelow(scratch.Root()).size() == 1) << "written:" << Names(FilesBelow(scratch.Root()));
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
    }
}

TEST(Inspect, ListAndExtractCommandLineMistakes)
{
    Scratch scratch;
    // Missing or extra operands of --list and --extract, or both options at once: each is a usage
    // error, but none is an unknown option.
    const std::string mistakes[] = {" --list", " --extract", " --extract setup.exe", " --list setup.exe more",
        " --list a.exe --extract b.exe dir", " --extract a.exe one two"};
    for (const std::string& args : mistakes) {
        const RunResult run = RunCommand(Quote(kPacker) + args, scratch.Root());
        EXPECT_EQ(run.exitCode, 2) << "args:" << args;
        EXPECT_NE(run.err.find("zelto-pack: "), std::string::npos) << "args:" << args;
        EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << "args:" << args << "\n" << run.err;
    }
}

// Under Wine: what Windows shows of the packed setup, and a signed setup.

const fs::path kIdentityReader = kStubDir / "identity_reader.exe";

std::string WindowsPath(const fs::path& path)
{
    // Wine maps the Unix root to drive Z:, so /tmp/x becomes Z:\tmp\x.
    std::string converted = "Z:" + path.string();
    std::replace(converted.begin(), converted.end(), '/', '\\');
    return converted;
}

// The runtime the product packs into: a test without it cannot run.
fs::path RuntimeStub()
{
    const char* runtime = std::getenv("ZELTO_TEST_RUNTIME_STUB");
    // Empty when the variable is unset; the tests under Wine then stop at their first assertion.
    return runtime ? fs::path(runtime) : fs::path();
}

struct VersionCase {
    const char* name;
    std::string text;
    std::string setupName;
    std::vector<std::string> shown; // the reader's lines about the version information
};

TEST(PackUnderWine, VendorIconAndVersionInformationAreWhatWindowsShows)
{
    ASSERT_FALSE(RuntimeStub().empty()) << "ZELTO_TEST_RUNTIME_STUB names no runtime";
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", icon = scratch.Root() / "vendor.ico";
    MakeProject(project);
    WriteBytes(icon, VendorIcon());
    const VersionCase cases[] = {
        {"every key", kVendorVersion, "setup.exe",
            {"fixed 2.1.0.7 2.1.0.0", "translation 0409 1200", "string CompanyName=Example Software Ltd.",
                "string FileDescription=Example Viewer installer", "string FileVersion=2.1.0.7",
                "string LegalCopyright=\xC2\xA9 2026 Example Software Ltd. \xE2\x80\x94 \xCE\xA9mega",
                "string OriginalFilename=setup.exe", "string ProductName=Example Viewer",
                "string ProductVersion=2.1.0.0"}},
        {"what missing keys get", "productname=Example Viewer\r\nFILEVERSION=3.0.1.2\r\n", "viewer-3.0.exe",
            {"fixed 3.0.1.2 3.0.1.2", "translation 0409 1200", "string FileDescription=Example Viewer Setup",
                "string FileVersion=3.0.1.2", "string OriginalFilename=viewer-3.0.exe",
                "string ProductName=Example Viewer", "string ProductVersion=3.0.1.2"}},
        {"no versions", "CompanyName = Example Software Ltd.\n", "setup.exe",
            {"fixed 0.0.0.0 0.0.0.0", "translation 0409 1200", "string CompanyName=Example Software Ltd.",
                "string FileDescription=Setup", "string FileVersion=0.0.0.0", "string OriginalFilename=setup.exe",
                "string ProductVersion=0.0.0.0"}},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path version = scratch.Root() / "version.txt", output = scratch.Root() / c.setupName;
        const fs::path shownIcon = scratch.Root() / "shown.ico";
        WriteFile(version, c.text);
        const RunResult packed = Pack(project, output, RuntimeStub(), scratch.Root(),
            "--icon " + Quote(icon) + " --version-info " + Quote(version));
        ASSERT_EQ(packed.exitCode, 0) << packed.err;

        // identity_reader runs under Wine on the Windows paths of the setup and of the icon file
        // it writes.
        const RunResult read = RunCommand("wine " + Quote(kIdentityReader) + " " + Quote(WindowsPath(output)) + " "
                + Quote(WindowsPath(shownIcon)),
            scratch.Root());
        ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
        std::vector<std::string> lines = Lines(read.out);
        // The CRs that Wine's output may carry are cut before comparing.
        for (std::string& line : lines)
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        std::vector<std::string> expected = c.shown;
        // The centre of the large icon as drawn must be kVendorColour.
        expected.push_back("pixel 2080c0");
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(ReadFile(shownIcon) == VendorIcon()) << "the icon group and its images are not the vendor's";
        fs::remove(output);
    }
}

// Signed after packing with osslsigncode, as docs/packer.md shows: the
// signature verifies, the checksum is right, Windows installs the signed
// setup, and a byte changed in the payload breaks the signature.
// A name with letters beyond ASCII, written in the script in Windows-1252
// and on the Linux file system in UTF-8, reaches the machine as written.
TEST(PackUnderWine, AFileNamedWithAnAccentInstallsUnderItsName)
{
    ASSERT_FALSE(RuntimeStub().empty()) << "ZELTO_TEST_RUNTIME_STUB names no runtime";
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", installed = scratch.Root() / "installed";
    const fs::path setup = scratch.Root() / "setup.exe";
    const std::string content = "notes\r\n";
    // The install folder is a Windows path under Z:, so the file lands in the scratch folder,
    // where Linux can read it.
    WriteFile(project / "setup.dat",
        "[Project Name]\r\nAccent Test\r\n[NoUnInstall]\r\n[Install To]\r\n" + WindowsPath(installed)
            + "\\\r\n[CopyFile]\r\nDocs\\\xDC"
              "bersicht \xE9t\xE9.txt\r\n<Destination>\xDC"
              "bersicht \xE9t\xE9.txt\r\n");
    WriteFile(project / "Docs"
            / "\xC3\x9C"
              "bersicht \xC3\xA9t\xC3\xA9.txt",
        content);
    const RunResult packed = Pack(project, setup, RuntimeStub(), scratch.Root(), "-q --strict");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    const RunResult install = RunCommand("wine " + Quote(setup) + " --silent --exitcode", scratch.Root());

    EXPECT_EQ(install.exitCode, 0) << install.err;
    const fs::path placed = installed
        / "\xC3\x9C"
          "bersicht \xC3\xA9t\xC3\xA9.txt";
    // Polled every 100 ms for up to 60 s, in case the file appears only after wine returns.
    for (int wait = 0; wait < 600 && ReadText(placed) != content; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installed))
        names.push_back(entry.path().filename().string());
    // Exactly one file in the folder, under the UTF-8 form of its name.
    EXPECT_EQ(names, std::vector<std::string> {placed.filename().string()});
    EXPECT_EQ(ReadText(placed), content);
}

TEST(PackUnderWine, SignedSetupVerifiesAndInstallsSilently)
{
    ASSERT_FALSE(RuntimeStub().empty()) << "ZELTO_TEST_RUNTIME_STUB names no runtime";
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", installed = scratch.Root() / "installed";
    const fs::path setup = scratch.Root() / "setup.exe", signedSetup = scratch.Root() / "signed.exe";
    const std::string content = "installed from a signed setup\r\n";
    WriteFile(project / "setup.dat",
        "[Project Name]\r\nSigned Setup Test\r\n[NoUnInstall]\r\n[Install To]\r\n" + WindowsPath(installed)
            + "\\\r\n[CopyFile]\r\napp.txt\r\n<Destination>app.txt\r\n");
    WriteFile(project / "app.txt", content);
    const RunResult packed = Pack(project, setup, RuntimeStub(), scratch.Root(), "-q --strict");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const Bytes unsignedBytes = ReadFile(setup);
    // The unsigned setup already carries a correct checksum.
    EXPECT_EQ(StoredPeChecksum(unsignedBytes), PeChecksumOf(unsignedBytes));

    const TestCertificate certificate = MakeCertificate(scratch.Root());
    const RunResult signing = Sign(setup, signedSetup, certificate, scratch.Root());
    ASSERT_EQ(signing.exitCode, 0) << signing.out << signing.err;
    const RunResult verified = Verify(signedSetup, certificate, scratch.Root());
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Signature verification: ok"), std::string::npos) << verified.out;
    EXPECT_EQ(verified.out.find("invalid PE checksum"), std::string::npos) << verified.out;
    const Bytes signedBytes = ReadFile(signedSetup);
    // The signed file's checksum holds too, and signing must leave the payload as it was.
    EXPECT_EQ(StoredPeChecksum(signedBytes), PeChecksumOf(signedBytes));
    EXPECT_TRUE(PayloadOf(signedSetup, scratch.Root()) == PayloadOf(setup, scratch.Root()))
        << "signing changed the payload";

    const RunResult install = RunCommand("wine " + Quote(signedSetup) + " --silent", scratch.Root());
    EXPECT_EQ(install.exitCode, 0) << install.err;
    for (int wait = 0; wait < 600 && ReadText(installed / "app.txt") != content; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadText(installed / "app.txt"), content) << "the signed setup did not install its file";

    // A byte of the archive's directory, just before its trailer.
    const Bytes trailerMagic = {0x83, 0x52, 0x34, 0x03, 0x43, 0xF3, 0xFF, 0x0E};
    Bytes changed = signedBytes;
    // The eight bytes are the two fixed trailer words that ParseArchive checks, little-endian, 16
    // bytes into the trailer. 40 bytes before them is 24 bytes before the trailer starts.
    const auto trailer = std::search(changed.begin(), changed.end(), trailerMagic.begin(), trailerMagic.end());
    ASSERT_NE(trailer, changed.end());
    *(trailer - 40) ^= 0x20;
    const fs::path changedSetup = scratch.Root() / "changed.exe";
    WriteBytes(changedSetup, changed);
    const RunResult broken = Verify(changedSetup, certificate, scratch.Root());
    EXPECT_NE(broken.exitCode, 0) << broken.out;
    // Verification must fail on the changed digest.
    EXPECT_NE(broken.out.find("MISMATCH"), std::string::npos) << broken.out;
}

// A registry string as `wine reg query` prints it, or empty.
std::string RegistryString(const std::string& key, const std::string& name, const fs::path& scratch)
{
    const RunResult query = RunCommand("wine reg query " + Quote(key) + " /v " + Quote(name), scratch);
    // The value is whatever follows REG_SZ on a line where the name comes before the type, with
    // trailing CRs cut. Any other type, or no such value, gives an empty string.
    for (const std::string& line : Lines(query.out)) {
        const size_t type = line.find("REG_SZ");
        if (type != std::string::npos && line.find(name) < type) {
            std::string value = line.substr(line.find_first_not_of(' ', type + 6));
            return value.substr(0, value.find_last_not_of("\r") + 1);
        }
    }
    return "";
}

// The unquoted paths of a command line of quoted parts: the program, then
// the value of each "--switch=\"...\"".
std::vector<std::string> QuotedParts(const std::string& commandLine)
{
    std::vector<std::string> parts;
    // Takes the text between each pair of quotes in turn, and an unmatched quote ends the scan:
    // for "A" --x="B" it gives A and B.
    for (size_t open = commandLine.find('"'); open != std::string::npos;) {
        const size_t close = commandLine.find('"', open + 1);
        if (close == std::string::npos)
            break;
        parts.push_back(commandLine.substr(open + 1, close - open - 1));
        open = commandLine.find('"', close + 1);
    }
    return parts;
}

// Packed with the vendor's signing command, the setup installs an
// uninstaller that verifies where it lies, and that uninstalls.
TEST(PackUnderWine, TheUninstallerASignCommandSignedVerifiesWhereTheInstallPutIt)
{
    ASSERT_FALSE(RuntimeStub().empty()) << "ZELTO_TEST_RUNTIME_STUB names no runtime";
    Scratch scratch;
    const fs::path project = scratch.Root() / "project", installed = scratch.Root() / "installed";
    const fs::path setup = scratch.Root() / "setup.exe";
    WriteFile(project / "setup.dat",
        "[Project Name]\r\nSigned Uninstaller Test\r\n[Install To]\r\n" + WindowsPath(installed)
            + "\\\r\n[CopyFile]\r\napp.txt\r\n<Destination>app.txt\r\n");
    WriteFile(project / "app.txt", "signed\r\n");
    const TestCertificate certificate = MakeCertificate(scratch.Root());
    const RunResult packed = Pack(project, setup, RuntimeStub(), scratch.Root(),
        "-q --strict --sign-command " + Quote(SignCommand(certificate)));
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    const RunResult install = RunCommand("wine " + Quote(setup) + " --silent --exitcode", scratch.Root());
    ASSERT_EQ(install.exitCode, 0) << install.err;
    // The Uninstall key is named after the project.
    const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Signed Uninstaller Test";
    const std::vector<std::string> command =
        QuotedParts(RegistryString(key, "UninstallString", scratch.Root()));
    // Two quoted parts: the program and its record.
    ASSERT_EQ(command.size(), 2u) << "no UninstallString of a program and its record";
    // winepath -u gives the uninstaller's Unix path, for osslsigncode.
    const std::string uninstaller = Lines(RunCommand("winepath -u " + Quote(command[0]), scratch.Root()).out).at(0);
    const RunResult verified = Verify(uninstaller, certificate, scratch.Root());
    EXPECT_NE(verified.out.find("Signature verification: ok"), std::string::npos) << verified.out << verified.err;
    EXPECT_LE(fs::file_size(uninstaller), 512u * 1024) << "the uninstaller is not the runtime alone";

    // Started by its "QuietUninstallString" as it stands, as a management tool starts it.
    WriteFile(scratch.Root() / "uninstall.bat",
        RegistryString(key, "QuietUninstallString", scratch.Root()) + "\r\nexit /b %ERRORLEVEL%\r\n");
    // The batch file runs the quiet uninstall string unchanged and passes its exit status back
    // through cmd.
    const RunResult removed =
        RunCommand("wine cmd /c " + Quote(WindowsPath(scratch.Root() / "uninstall.bat")), scratch.Root());
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(fs::exists(installed / "app.txt")) << "the signed uninstaller did not uninstall";
    // After uninstalling, the entry is gone, so the value reads empty.
    EXPECT_EQ(RegistryString(key, "UninstallString", scratch.Root()), "");
}

// A winget manifest read as winget reads it: each value by its path
// ("InstallerSwitches.Silent", "Installers[0].Scope", "InstallModes[]"
// for a list of plain items), quotes taken away. Enough YAML for what the
// packer writes: two-space indents, "- " items, single-quoted scalars.
std::multimap<std::string, std::string> ManifestValues(const fs::path& file)
{
    std::multimap<std::string, std::string> values;
    std::string top, nested;
    // top is the current top-level key, item the index in its list (-1 outside one), and nested
    // the mapping open inside an item. A line ending in ':' opens a mapping and '- ' starts an
    // item; a list item with no key is a plain value of top[]. "Installers:", "- Architecture:
    // x64", "  InstallerSwitches:", "    Custom: --a" give Installers[0].Architecture and
    // Installers[0].InstallerSwitches.Custom.
    int item = -1;
    for (const std::string& raw : Lines(ReadText(file))) {
        if (raw.empty() || raw[0] == '#')
            continue;
        const size_t indent = raw.find_first_not_of(' ');
        std::string line = raw.substr(indent);
        const bool listItem = line.rfind("- ", 0) == 0;
        if (listItem)
            line = line.substr(2);
        const size_t colon = line.find(": ");
        const bool opens = colon == std::string::npos && !line.empty() && line.back() == ':';
        const std::string key = opens ? line.substr(0, line.size() - 1)
            : colon == std::string::npos ? std::string()
                                         : line.substr(0, colon);
        std::string value = colon == std::string::npos ? (opens ? "" : line) : line.substr(colon + 2);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            // Single-quoted scalars lose their quotes, and each '' inside becomes '.
            value = value.substr(1, value.size() - 2);
            for (size_t at = value.find("''"); at != std::string::npos; at = value.find("''", at + 1))
                value.erase(at, 1);
        }
        // A top-level key resets the list and nested state; a top-level key that has a value is
        // stored under its own name.
        if (indent == 0 && !listItem) {
            top = key;
            item = -1;
            nested.clear();
            if (!opens)
                values.emplace(key, value);
            continue;
        }
        if (listItem && key.empty()) {
            values.emplace(top + "[]", value);
            continue;
        }
        if (listItem)
            ++item;
        const std::string owner = item >= 0 ? top + "[" + std::to_string(item) + "]" : top;
        if (opens) {
            nested = key;
            continue;
        }
        // A key belongs to the open mapping only while it is indented deeper than its owner's
        // keys: 4 spaces in a list item, 2 at the top. A shallower key closes the mapping.
        const bool inNested = !nested.empty() && indent >= (item >= 0 ? 4u : 2u) && !listItem;
        if (!inNested)
            nested.clear();
        values.emplace(owner + "." + (inNested ? nested + "." : "") + key, value);
    }
    return values;
}

std::string Value(const std::multimap<std::string, std::string>& values, const std::string& path)
{
    // The first value under a path; an absent path reads "(missing)", which tests compare against.
    const auto found = values.find(path);
    return found == values.end() ? "(missing)" : found->second;
}

std::vector<std::string> AllValues(const std::multimap<std::string, std::string>& values, const std::string& path)
{
    std::vector<std::string> all;
    for (auto [at, end] = values.equal_range(path); at != end; ++at)
        all.push_back(at->second);
    return all;
}

// The rules of winget's manifest schemas, version 1.10.0, that the values
// the packer writes fall under: patterns, lengths and enumerations.
struct FieldRule {
    const char* path;
    const char* pattern; // the whole value must match
    size_t minLength;
    size_t maxLength;
};

// Paths use [*] for any list index. A pattern must match the whole value, and lengths count bytes.
const FieldRule WingetRules[] = {
    {"PackageIdentifier", R"([^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7})", 1, 128},
    {"PackageVersion", R"([^\\/:\*\?"<>\|\x01-\x1f]+)", 1, 128},
    {"ManifestVersion", R"((0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])(\.(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])){2})", 1, 20},
    {"DefaultLocale", R"(([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*)", 1, 20},
    {"PackageLocale", R"(([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*)", 1, 20},
    {"Publisher", ".*", 2, 256},
    {"PackageName", ".*", 2, 256},
    {"License", ".*", 3, 512},
    {"ShortDescription", ".*", 3, 256},
    {"PackageUrl", R"(([Hh][Tt][Tt][Pp][Ss]?)://.+)", 1, 2048},
    {"PublisherSupportUrl", R"(([Hh][Tt][Tt][Pp][Ss]?)://.+)", 1, 2048},
    {"InstallerType", "msix|msi|appx|exe|zip|inno|nullsoft|wix|burn|pwa|portable|font", 1, 100},
    {"InstallModes[]", "interactive|silent|silentWithProgress", 1, 100},
    {"InstallerSwitches.Silent", ".*", 1, 512},
    {"InstallerSwitches.SilentWithProgress", ".*", 1, 512},
    {"InstallerSwitches.Log", ".*", 1, 512},
    {"InstallerSwitches.InstallLocation", ".*", 1, 512},
    {"InstallerSuccessCodes[]", "-?[1-9][0-9]*", 1, 11},
    {"ExpectedReturnCodes[*].InstallerReturnCode", "-?[1-9][0-9]*", 1, 11},
    {"ExpectedReturnCodes[*].ReturnResponse",
        "packageInUse|packageInUseByApplication|installInProgress|fileInUse|missingDependency|diskFull|"
        "insufficientMemory|invalidParameter|noNetwork|contactSupport|rebootRequiredToFinish|"
        "rebootRequiredForInstall|rebootInitiated|cancelledByUser|alreadyInstalled|downgrade|blockedByPolicy|"
        "systemNotSupported|custom",
        1, 100},
    {"UpgradeBehavior", "install|uninstallPrevious|deny", 1, 100},
    {"AppsAndFeaturesEntries[*].DisplayName", ".*", 1, 256},
    {"AppsAndFeaturesEntries[*].Publisher", ".*", 1, 256},
    {"AppsAndFeaturesEntries[*].DisplayVersion", ".*", 1, 128},
    {"AppsAndFeaturesEntries[*].ProductCode", ".*", 1, 255},
    {"Installers[*].Architecture", "x86|x64|arm|arm64|neutral", 1, 100},
    {"Installers[*].Scope", "user|machine", 1, 100},
    {"Installers[*].InstallerUrl", R"(([Hh][Tt][Tt][Pp][Ss]?)://.+)", 1, 2048},
    {"Installers[*].InstallerSha256", "[A-Fa-f0-9]{64}", 64, 64},
    {"Installers[*].ElevationRequirement", "elevationRequired|elevationProhibited|elevatesSelf", 1, 100},
    {"Installers[*].InstallerSwitches.Custom", ".*", 1, 2048},
};

// Whether a value's path falls under a rule ("[*]" is any item).
bool RuleCovers(const std::string& rule, const std::string& path)
{
    std::string pattern;
    // [*] becomes \[digits\] and '.', '[' and ']' are escaped, so "Installers[*].Scope" covers
    // "Installers[1].Scope" but not "Installers.Scope".
    for (size_t at = 0; at < rule.size(); ++at) {
        if (rule.compare(at, 3, "[*]") == 0) {
            pattern += R"(\[[0-9]+\])";
            at += 2;
        } else if (std::strchr(".[]", rule[at])) {
            pattern += std::string("\\") + rule[at];
        } else {
            pattern += rule[at];
        }
    }
    return std::regex_match(path, std::regex(pattern));
}

void ExpectFollowsTheSchema(const std::multimap<std::string, std::string>& values, const std::string& file)
{
    // Every value is checked against every rule that covers its path; values no rule covers pass
    // unchecked.
    for (const auto& [path, value] : values) {
        for (const FieldRule& rule : WingetRules) {
            if (!RuleCovers(rule.path, path))
                continue;
            EXPECT_TRUE(std::regex_match(value, std::regex(rule.pattern))) << file << ": " << path << " = " << value;
            EXPECT_GE(value.size(), rule.minLength) << file << ": " << path << " is too short: " << value;
            EXPECT_LE(value.size(), rule.maxLength) << file << ": " << path << " is too long";
        }
    }
}

std::string FileSha256(const fs::path& file, const fs::path& scratch)
{
    // sha256sum's 64 hex characters, in upper case as the manifest writes them.
    const RunResult summed = RunCommand("sha256sum " + Quote(file), scratch);
    std::string hex = summed.out.substr(0, 64);
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// The manifests for examples/full: winget's three files, every field the
// schema asks for, its patterns, lengths and enumerations, and the values
// that describe this setup: the id from the publisher and the project, the
// switches of the silent and passive runs, the codes, the Uninstall entry
// winget finds, and the SHA-256 of the very file written.
TEST(PackWinget, TheManifestsForAnExampleFollowTheSchemaAndDescribeTheSetup)
{
    const char* examples = std::getenv("ZELTO_TEST_EXAMPLES");
    ASSERT_NE(examples, nullptr) << "ZELTO_TEST_EXAMPLES names no folder of staged examples";
    Scratch scratch;
    // A file name with spaces, which the installer URL must carry as %20.
    const fs::path output = scratch.Root() / "Zelto Full Example setup.exe", manifests = scratch.Root() / "winget";
    const RunResult packed = RunCommand(Quote(kPacker) + " --fast -o " + Quote(output) + " --winget "
            + Quote(manifests) + " " + Quote(fs::path(examples) / "full"),
        scratch.Root());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // The id joins the publisher's and the project's names, each with its spaces removed.
    EXPECT_NE(packed.out.find("winget manifest ZeltoInstallerexamples.ZeltoFullExample 2.0"), std::string::npos)
        << packed.out;

    const std::string id = "ZeltoInstallerexamples.ZeltoFullExample";
    struct Manifest {
        std::string file;
        const char* type;
        const char* schema;
        std::vector<const char*> required;
    };
    // The three files, each with the fields its schema requires.
    const Manifest kinds[] = {
        {id + ".yaml", "version", "version", {"PackageIdentifier", "PackageVersion", "DefaultLocale"}},
        {id + ".installer.yaml", "installer", "installer",
            {"PackageIdentifier", "PackageVersion", "InstallerType", "Installers[0].Architecture",
                "Installers[0].InstallerUrl", "Installers[0].InstallerSha256"}},
        {id + ".locale.en-US.yaml", "defaultLocale", "defaultLocale",
            {"PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
                "ShortDescription"}},
    };
    for (const Manifest& kind : kinds) {
        SCOPED_TRACE(kind.file);
        ASSERT_TRUE(fs::exists(manifests / kind.file));
        const auto values = ManifestValues(manifests / kind.file);
        // The first line names the 1.10.0 schema of the file's kind.
        EXPECT_EQ(Lines(ReadText(manifests / kind.file))[0],
            std::string("# yaml-language-server: $schema=https://aka.ms/winget-manifest.") + kind.schema
                + ".1.10.0.schema.json");
        for (const char* field : kind.required)
            EXPECT_NE(Value(values, field), "(missing)") << "required: " << field;
        EXPECT_EQ(Value(values, "ManifestType"), kind.type);
        EXPECT_EQ(Value(values, "ManifestVersion"), "1.10.0");
        EXPECT_EQ(Value(values, "PackageIdentifier"), id);
        EXPECT_EQ(Value(values, "PackageVersion"), "2.0");
        ExpectFollowsTheSchema(values, kind.file);
    }

    const auto installer = ManifestValues(manifests / (id + ".installer.yaml"));
    EXPECT_EQ(Value(installer, "InstallerType"), "exe");
    EXPECT_EQ(Value(installer, "InstallerSwitches.Silent"), "--silent --exitcode");
    EXPECT_EQ(Value(installer, "InstallerSwitches.SilentWithProgress"), "--passive --exitcode");
    EXPECT_EQ(Value(installer, "InstallerSwitches.Log"), "--log=\"<LOGPATH>\"");
    EXPECT_EQ(Value(installer, "InstallerSwitches.InstallLocation"), "--installto=\"<INSTALLPATH>\"");
    EXPECT_EQ(AllValues(installer, "InstallerSuccessCodes[]"), (std::vector<std::string> {"3010", "1641"}));
    const std::map<std::string, std::string> expected = {{"1602", "cancelledByUser"}, {"1618", "installInProgress"}};
    std::map<std::string, std::string> returned;
    // Return codes are read until an index has none.
    for (int i = 0;; ++i) {
        const std::string item = "ExpectedReturnCodes[" + std::to_string(i) + "].";
        if (Value(installer, item + "InstallerReturnCode") == "(missing)")
            break;
        returned[Value(installer, item + "InstallerReturnCode")] = Value(installer, item + "ReturnResponse");
    }
    EXPECT_EQ(returned, expected);
    EXPECT_EQ(Value(installer, "UpgradeBehavior"), "uninstallPrevious");
    EXPECT_EQ(Value(installer, "AppsAndFeaturesEntries[0].DisplayName"), "Zelto Full Example");
    EXPECT_EQ(Value(installer, "AppsAndFeaturesEntries[0].Publisher"), "Zelto Installer examples");
    EXPECT_EQ(Value(installer, "AppsAndFeaturesEntries[0].DisplayVersion"), "2.0");
    EXPECT_EQ(Value(installer, "AppsAndFeaturesEntries[0].ProductCode"), "Zelto Full Example")
        << "the Uninstall key's name";
    EXPECT_EQ(AllValues(installer, "Installers[0].Scope"), (std::vector<std::string> {"machine"}));
    // A setup for the machine alone has one installer.
    EXPECT_EQ(Value(installer, "Installers[1].Scope"), "(missing)") << "one installer for a setup for the machine";
    EXPECT_EQ(Value(installer, "Installers[0].ElevationRequirement"), "elevatesSelf");
    EXPECT_EQ(Value(installer, "Installers[0].InstallerSha256"), FileSha256(output, scratch.Root()));
    EXPECT_EQ(Value(installer, "Installers[0].InstallerUrl"),
        "https://example.com/replace-with-the-download-address/Zelto%20Full%20Example%20setup.exe");
}

// Every example, as staged for packing, passes --check --strict without a
// word: the examples show scripts as they should be written.
TEST(PackExamples, EveryExampleChecksWithoutAMistakeOrANote)
{
    const char* examples = std::getenv("ZELTO_TEST_EXAMPLES");
    ASSERT_NE(examples, nullptr) << "ZELTO_TEST_EXAMPLES names no folder of staged examples";
    Scratch scratch;
    std::set<std::string> checked;
    for (const auto& entry : fs::directory_iterator(examples)) {
        // Every staged example with a setup.dat must pass --check --strict with nothing on
        // standard error, and the four named ones must be among them.
        if (!fs::exists(entry.path() / "setup.dat"))
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const RunResult run = RunCommand(Quote(kPacker) + " --check --strict " + Quote(entry.path()), scratch.Root());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind("zelto-pack: checked " + entry.path().string() + ": 0 errors, 0 warnings; ", 0), 0u)
            << run.out;
        checked.insert(entry.path().filename().string());
    }
    for (const char* example : {"hello", "foruser", "full", "container"})
        EXPECT_EQ(checked.count(example), 1u) << "no staged example " << example << " in " << examples;
}

// What the script says of scopes, and an id or address given on the
// command line, shape the manifest; a script without what winget needs,
// or an id winget refuses, stops with the reason and no manifest.
TEST(PackWinget, ScopesAndOptionsShapeTheManifestAndMissingFactsStopIt)
{
    struct WingetCase {
        const char* name;
        std::string script;
        std::string options;
        int exitCode;
        std::vector<std::pair<std::string, std::string>> values; // of the installer manifest
        std::string message;
    };
    const std::string head = "[Project Name]\r\nZelto Winget\r\n[Install To]\r\n<Program Files>Zelto Winget\\\r\n"
                             "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n";
    const std::string known = "[ProgramVersion]\r\n1.2.3\r\n[UninstallSettings]\r\nZelto Tests\r\n";
    // Either scope gives two installers, each forcing its scope by a custom switch. A user-only
    // script gives one installer with user scope, and [NoOfferUninstallOld] makes the upgrade
    // behaviour install.
    const WingetCase cases[] = {
        {"either scope: one installer per scope, each choosing it", head + known + "[Install For]\r\neither\r\n", "",
            0,
            {{"Installers[0].Scope", "machine"}, {"Installers[0].InstallerSwitches.Custom", "--scope=machine"},
                {"Installers[0].ElevationRequirement", "elevatesSelf"}, {"Installers[1].Scope", "user"},
                {"Installers[1].InstallerSwitches.Custom", "--scope=user"},
                {"Installers[1].ElevationRequirement", "elevationProhibited"}},
            ""},
        {"for the user alone, no removal of an earlier version offered",
            head + known + "[Install For]\r\nuser\r\n[NoOfferUninstallOld]\r\n", "", 0,
            {{"Installers[0].Scope", "user"}, {"Installers[0].ElevationRequirement", "elevationProhibited"},
                {"Installers[1].Scope", "(missing)"}, {"UpgradeBehavior", "install"}},
            ""},
        {"an id and an address given", head + known,
            "--winget-id Zelto.Tests.Winget --winget-url https://downloads.example.org/winget/setup.exe", 0,
            {{"PackageIdentifier", "Zelto.Tests.Winget"},
                {"Installers[0].InstallerUrl", "https://downloads.example.org/winget/setup.exe"}},
            ""},
        {"a publisher beyond ASCII, in the script's code page",
            head + "[ProgramVersion]\r\n1.0\r\n[UninstallSettings]\r\nZ\xFCrich Tests\r\n", "--winget-id Zelto.Tests.Winget", 0,
            {{"AppsAndFeaturesEntries[0].Publisher", "Z\xC3\xBCrich Tests"}}, ""},
        {"no version", head + "[UninstallSettings]\r\nZelto Tests\r\n", "", 1, {},
            "error: --winget needs \"[ProgramVersion]\""},
        {"no publisher and no id", head + "[ProgramVersion]\r\n1.0\r\n", "", 1, {},
            "error: --winget needs \"[UninstallSettings]\" (the publisher)"},
        {"an id winget refuses", head + known, "--winget-id OnePart", 1, {},
            "error: the package id 'OnePart' is not one winget accepts"},
        {"no Uninstall entry", head + known + "[NoUnInstall]\r\n", "", 1, {}, "error: --winget: the script has"},
    };
    for (const WingetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path project = scratch.Root() / "project", output = scratch.Root() / "setup.exe",
                       manifests = scratch.Root() / "winget";
        WriteFile(project / "setup.dat", c.script);
        WriteFile(project / "app.exe", "app");
        const RunResult packed
            = Pack(project, output, kProbe, scratch.Root(), "-q --winget " + Quote(manifests) + " " + c.options);
        EXPECT_EQ(packed.exitCode, c.exitCode) << packed.err;
        // A refused case writes neither the manifests folder nor the setup.
        if (c.exitCode != 0) {
            EXPECT_NE(packed.err.find(c.message), std::string::npos) << packed.err;
            EXPECT_FALSE(fs::exists(manifests)) << "a manifest was written";
            EXPECT_FALSE(fs::exists(output)) << "a setup was written";
            continue;
        }
        // Without --winget-id, the id is built from the [UninstallSettings] publisher and the
        // project name, each without spaces, joined by a dot.
        const std::string id = c.options.empty() ? "ZeltoTests.ZeltoWinget" : "Zelto.Tests.Winget";
        const auto values = ManifestValues(manifests / (id + ".installer.yaml"));
        for (const auto& [path, value] : c.values)
            EXPECT_EQ(Value(values, path), value) << path;
        ExpectFollowsTheSchema(values, id + ".installer.yaml");
    }
}

} // namespace

