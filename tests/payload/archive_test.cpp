/*
 * Tests the archive reader that pulls a setup payload out of a carrier module: item listing,
 * case-insensitive lookup, byte-exact extraction, and the message and result each kind of damage
 * gives. Every archive is built in memory by MakeArchive, placed in a carrier by PayloadModule,
 * and opened by PayloadArchive. Most tests run twice: once reading in place, and once through an
 * open handle to the carrier file. BoxAnswerer stands in for the user at each message box and
 * records what was shown. TearDown then checks that no temporary file outlives a test.
 */
#include "payload/payloadarchive.h"

#include "msgbox.h"
#include "payloadkit.h"
#include "process.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The one box expected while an archive that fails its whole-archive checks is opened; the opening
// step of CheckDamage compares against it.
const ShownBox CorruptedBox {L"Setup", CorruptedInstallMessage, OkButton, BoxIcon::Error};

// The bytes depend only on size and seed, so a test can rebuild the same content later to compare
// against, as with RandomBytes(70000, 3).
std::string RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Appends numbered lines until the text is at least size long, then truncates, so the last line is
// usually cut; Text(5) gives "Line " and Text(0) gives an empty string.
std::string Text(size_t size)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog.\r\n";
    text.resize(size);
    return text;
}

// Like program data: runs of text, tables of small numbers and noise.
std::string Mixed(size_t size, uint32_t seed)
{
    // Each round picks a text run of 1 to 4096 bytes, a run of 0 to 4095 values below 16, or 1 to
    // 1024 random bytes seeded from the same generator. The final resize cuts the last run to fit.
    std::mt19937 generator(seed);
    std::string bytes;
    while (bytes.size() < size) {
        switch (generator() % 3) {
        case 0:
            bytes += Text(1 + generator() % 4096);
            break;
        case 1:
            for (uint32_t i = generator() % 4096; i > 0; --i)
                bytes += static_cast<char>(generator() % 16);
            break;
        default:
            bytes += RandomBytes(1 + generator() % 1024, generator());
            break;
        }
    }
    bytes.resize(size);
    return bytes;
}

// "Error whilst uncompressing '<destination>', unable to read '<raw copy>'",
// where the raw copy is an "Ext" temporary file.
bool IsUnreadableMessage(const std::wstring& text, const std::wstring& destination)
{
    // The text must start with lead, end with tail and hold something between them. The part
    // between may be only hex digits, at most four of them: "...Ext1A2F.tmp'" passes, while
    // "...Ext12345.tmp'" or "...Ext.tmp'" fails.
    std::wstring lead = L"Error whilst uncompressing '" + destination + L"', unable to read '" + TempFolder() + L"Ext";
    std::wstring tail = L".tmp'";
    if (text.size() <= lead.size() + tail.size() || text.compare(0, lead.size(), lead) != 0
        || text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::wstring digits = text.substr(lead.size(), text.size() - lead.size() - tail.size());
    for (wchar_t c : digits) {
        if (!std::iswxdigit(c))
            return false;
    }
    return digits.size() <= 4;
}

// The carrier's own file, open for reading while the test reads the archive
// through it, as the elevated copy reads its held program file.
class CarrierFile {
public:
    // With open false the handle is INVALID_HANDLE_VALUE, which the archive then receives as its
    // "read in place" mode. Sharing read and delete lets PayloadModule and the archive keep using
    // the carrier while it is held.
    CarrierFile(const std::wstring& path, bool open)
        : handle_(open ? CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, 0, nullptr)
                       : INVALID_HANDLE_VALUE)
    {
    }
    ~CarrierFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    // Not copyable, so the handle is closed by exactly one destructor.
    CarrierFile(const CarrierFile&) = delete;
    CarrierFile& operator=(const CarrierFile&) = delete;

    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

const char* ModeName(bool throughFile)
{
    // Labels SCOPED_TRACE and failure messages with the mode under test.
    return throughFile ? "read through the file" : "read in place";
}

class PayloadArchiveTest : public ::testing::Test {
protected:
    // Runs after each test, so any temporary file an archive left behind fails that test.
    void TearDown() override { EXPECT_EQ(TempLeftovers(), std::vector<std::wstring>()); }

    std::wstring CarrierPath() const { return scratch / L"carrier.exe"; }

    ScratchFolder scratch;
};

TEST_F(PayloadArchiveTest, ItemsComeOutByteForByte)
{
    const std::vector<TestItem> items = {
        {"setup.dat", "[Project Name]\r\nRound Trip\r\n"},
        {"empty.txt", ""},
        {"empty-coded.txt", "", true},
        {"one.bin", "\x7f"},
        {"readme.txt", Text(200000)},
        {"noise.bin", RandomBytes(65536, 7)},
        {"large.bin", Mixed(2500000, 11)},
        {"sub\\tool.exe", Mixed(30000, 13)},
        Stored("stored.bin", RandomBytes(70000, 17)),
        Stored("stored-text.txt", Text(5000)),
        Stored("stored-empty.txt", ""),
    };
    Bytes bytes = MakeArchive(items);
    PayloadModule module(CarrierPath(), &bytes);
    BoxAnswerer user({});
    // Each mode builds a fresh CarrierFile and PayloadArchive over the same module, so the two
    // modes share no state but the carrier.
    for (bool throughFile : {false, true}) {
        SCOPED_TRACE(ModeName(throughFile));
        CarrierFile file(CarrierPath(), throughFile);
        ASSERT_EQ(file.Handle() != INVALID_HANDLE_VALUE, throughFile);
        PayloadArchive archive(module.Handle(), file.Handle());
        ASSERT_EQ(archive.ItemCount(), static_cast<int>(items.size()));
        // Names outside 0 to ItemCount()-1 come back as an empty string rather than failing.
        EXPECT_STREQ(archive.ItemName(archive.ItemCount()).Text(), L"");
        EXPECT_STREQ(archive.ItemName(-1).Text(), L"");
        for (size_t i = 0; i < items.size(); ++i) {
            const TestItem& item = items[i];
            EXPECT_EQ(archive.ItemName(static_cast<int>(i)).Text(), Wide(item.name)) << "item " << i;
            ArchiveEntry entry;
            // Items are looked up by their wide names; the entry found carries the narrow name and
            // the uncompressed size.
            ASSERT_TRUE(archive.FindItem(Wide(item.name).c_str(), &entry)) << item.name;
            EXPECT_EQ(entry.uncompressedSize, item.content.size()) << item.name;
            EXPECT_STREQ(entry.name, item.name.c_str());
            std::wstring destination = scratch / L"out.bin";
            ASSERT_TRUE(archive.ExtractItem(Wide(item.name).c_str(), destination.c_str())) << item.name;
            EXPECT_TRUE(ReadBytes(destination) == item.content) << "the unpacked bytes of " << item.name << " differ";
            // Removed so the next item is written where nothing stood.
            DeleteFileW(destination.c_str());
        }
        ArchiveEntry missing;
        // Filling the entry with 0xAB first means a zero compressedSize can only come from
        // FindItem clearing it.
        std::memset(&missing, 0xAB, sizeof missing);
        // "sub\\tool.exe" is in the archive, so this shows a lookup matches the whole stored name,
        // not its last part.
        EXPECT_FALSE(archive.FindItem(L"tool.exe", &missing));
        EXPECT_EQ(missing.compressedSize, 0u) << "the entry is zeroed even when nothing is found";
        EXPECT_FALSE(archive.ExtractItem(L"absent.txt", (scratch / L"absent.txt").c_str()));
        EXPECT_FALSE(FileExists(scratch / L"absent.txt"));
    }
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
}

// Points the temporary folder somewhere for the length of one test.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::wstring& folder)
        : original_(TempFolder())
    {
        // TMP and TEMP are both set, so either one the temporary folder is read from points at the
        // given folder.
        SetEnvironmentVariableW(L"TMP", folder.c_str());
        SetEnvironmentVariableW(L"TEMP", folder.c_str());
    }
    ~TempFolderOverride()
    {
        // Restores the folder read at construction, so later tests and TearDown see the usual
        // temporary folder.
        SetEnvironmentVariableW(L"TMP", original_.c_str());
        SetEnvironmentVariableW(L"TEMP", original_.c_str());
    }
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
    std::wstring original_;
};

// The archive is read where the image holds it: nothing of it is written
// to a temporary folder, where another program of the user's could change
// it between the check and the use. A temporary folder that cannot be
// written does not keep the archive from being read.
TEST_F(PayloadArchiveTest, ArchiveIsReadInPlaceWithoutATemporaryCopy)
{
    // The temporary folder is pointed at a plain file, so any attempt to copy the archive there
    // would fail and break the reads below. The inner block ends the archive and the override
    // before the results are checked.
    const std::string script = "[Project Name]\r\nTrusted\r\n";
    Bytes bytes = MakeArchive({{"setup.dat", script}, Stored("stored.bin", RandomBytes(70000, 3))});
    PayloadModule module(CarrierPath(), &bytes);
    std::wstring blocker = scratch / L"blocker";
    WriteBytes(blocker, "not a folder");
    BoxAnswerer user({});
    {
        TempFolderOverride temp(blocker);
        PayloadArchive archive(module.Handle());
        ASSERT_EQ(archive.ItemCount(), 2);
        EXPECT_EQ(TempLeftovers(), std::vector<std::wstring>()) << "the archive was copied to the temporary folder";
        ASSERT_TRUE(archive.ExtractItem(L"setup.dat", (scratch / L"setup.dat").c_str()));
        ASSERT_TRUE(archive.ExtractItem(L"stored.bin", (scratch / L"stored.bin").c_str()));
    }
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
    EXPECT_EQ(ReadBytes(scratch / L"setup.dat"), script);
    EXPECT_TRUE(ReadBytes(scratch / L"stored.bin") == RandomBytes(70000, 3)) << "the stored item's bytes differ";
}

TEST_F(PayloadArchiveTest, LookupsIgnoreCaseAndFindTheFirstOfSameNamedItems)
{
    // Two items differ only in case, and the three sizes differ, so the entry found shows which
    // one matched.
    Bytes bytes = MakeArchive({{"Setup.dat", "script"}, {"Readme.txt", "first"}, {"README.TXT", "second one"}});
    PayloadModule module(CarrierPath(), &bytes);
    PayloadArchive archive(module.Handle());

    EXPECT_TRUE(archive.FindItem(L"SETUP.DAT"));
    ArchiveEntry entry;
    ASSERT_TRUE(archive.FindItem(L"readme.txt", &entry));
    EntryView first = EntryNamed(bytes, "Readme.txt");
    // The offset of the first same-named entry in the built bytes proves the lookup stopped at the
    // first match.
    EXPECT_EQ(entry.offset, first.offset);
    EXPECT_EQ(entry.uncompressedSize, 5u);
    EXPECT_STREQ(entry.name, "Readme.txt");

    // Every matching entry is unpacked in turn, so the last one stays.
    std::wstring destination = scratch / L"readme.txt";
    ASSERT_TRUE(archive.ExtractItem(L"readme.txt", destination.c_str()));
    EXPECT_EQ(ReadBytes(destination), "second one");
}

// Extracted means the original bytes come out, EmptyFile means an empty destination file and
// success, SkippedQuietly means failure with no file and no box, and Unreadable means failure with
// one error box naming a raw copy.
enum class Outcome { Extracted, EmptyFile, SkippedQuietly, Unreadable };

struct Damage {
    const char* name;
    // Changes a copy of the intact archive; each case either leaves the sums stale or reseals
    // them, to choose which check the damage meets.
    void (*apply)(Bytes& bytes);
    // How many directory entries ItemCount reports once the damaged archive is opened.
    int itemsLoaded;
    bool corruptedBox;
    Outcome dataItem; // what extracting "data.bin" gives
};

size_t DataEntry(const Bytes& bytes)
{
    // Where the directory entry for "data.bin" starts; its stream offset sits at +0 and its
    // compressed size at +4.
    return EntryNamed(bytes, "data.bin").at;
}

size_t DataStream(const Bytes& bytes)
{
    // Where the stream of "data.bin" starts within the archive bytes.
    return EntryNamed(bytes, "data.bin").offset;
}

void ResealData(Bytes& bytes)
{
    // The entry is resealed before the trailer, so the trailer's sums are taken after the entry
    // has changed; only the decoder can then reject the item.
    ResealEntry(bytes, DataEntry(bytes));
    ResealTrailer(bytes);
}

// Cases that change bytes without resealing fail the stored checksum and show the corrupted box.
// Cases that change trailer fields and reseal are rejected quietly, or loaded in full when the
// count exceeds the directory. Stream header changes under ResealData pass every sum and reach the
// decoder, which gives Unreadable.
const Damage Damages[] = {
    {"intact archive", [](Bytes&) {}, 3, false, Outcome::Extracted},
    {"stored file checksum 0", [](Bytes& b) { PutU32(b, TrailerAt(b), 0); }, 0, true, Outcome::SkippedQuietly},
    {"header area byte changed", [](Bytes& b) { b[5] ^= 0x01; }, 0, true, Outcome::SkippedQuietly},
    {"stream byte changed without new checksum", [](Bytes& b) { b[DataStream(b) + 20] ^= 0x10; }, 0, true,
        Outcome::SkippedQuietly},
    {"first magic changed", [](Bytes& b) { PutU32(b, TrailerAt(b) + 16, 0x03345284); }, 0, false,
        Outcome::SkippedQuietly},
    {"second magic changed", [](Bytes& b) { PutU32(b, TrailerAt(b) + 20, 0x0EFFF342); }, 0, false,
        Outcome::SkippedQuietly},
    {"trailer sum changed", [](Bytes& b) { b[TrailerAt(b) + 4] ^= 0x01; }, 0, false, Outcome::SkippedQuietly},
    {"trailer truncated by one byte", [](Bytes& b) { b.pop_back(); }, 0, false, Outcome::SkippedQuietly},
    {"archive shorter than a trailer", [](Bytes& b) { b.resize(20); }, 0, false, Outcome::SkippedQuietly},
    {"entry count beyond the directory",
        [](Bytes& b) {
            // The entry count sits at trailer +12; a count past the directory still loads the
            // three real entries.
            PutU32(b, TrailerAt(b) + 12, 4);
            ResealTrailer(b);
        },
        3, false, Outcome::Extracted},
    {"entry count 0xFFFFFFFF",
        [](Bytes& b) {
            PutU32(b, TrailerAt(b) + 12, 0xFFFFFFFF);
            ResealTrailer(b);
        },
        3, false, Outcome::Extracted},
    {"directory offset past the end",
        [](Bytes& b) {
            // The directory offset sits at trailer +8; with it past the end, nothing loads and no
            // box is shown.
            PutU32(b, TrailerAt(b) + 8, 0xFFFFFF00);
            ResealTrailer(b);
        },
        0, false, Outcome::SkippedQuietly},
    {"entry's stream byte changed",
        [](Bytes& b) {
            // Only the trailer is resealed, so the archive opens with all three items, but the
            // entry's own sum fails and the item is skipped without a message.
            b[DataStream(b) + 20] ^= 0x10;
            ResealTrailer(b);
        },
        3, false, Outcome::SkippedQuietly},
    {"stream size field 0xFFFFFFFF",
        [](Bytes& b) {
            PutU32(b, DataStream(b) + 5, 0xFFFFFFFF);
            ResealData(b);
        },
        3, false, Outcome::Unreadable},
    {"stream size high bytes set",
        [](Bytes& b) {
            b[DataStream(b) + 11] = 0x01;
            ResealData(b);
        },
        3, false, Outcome::Unreadable},
    {"properties byte 225",
        [](Bytes& b) {
            b[DataStream(b)] = 225;
            ResealData(b);
        },
        3, false, Outcome::Unreadable},
    {"stream cut to half its coded data",
        [](Bytes& b) {
            size_t entry = DataEntry(b);
            // Keeps the 13 header bytes and half of the rest: a compressedSize of 1013 becomes 13
            // + 500 = 513.
            PutU32(b, entry + 4, 13 + (U32At(b, entry + 4) - 13) / 2);
            ResealData(b);
        },
        3, false, Outcome::Unreadable},
    {"compressedSize 0",
        [](Bytes& b) {
            // A zero compressed size reads as an empty item, which still succeeds with an empty
            // destination file.
            PutU32(b, DataEntry(b) + 4, 0);
            ResealData(b);
        },
        3, false, Outcome::EmptyFile},
    {"stream offset past the end",
        [](Bytes& b) {
            PutU32(b, DataEntry(b), static_cast<uint32_t>(b.size()));
            ResealTrailer(b);
        },
        3, false, Outcome::SkippedQuietly},
    {"compressedSize past the end",
        [](Bytes& b) {
            PutU32(b, DataEntry(b) + 4, 0xFFFFFFF0);
            ResealTrailer(b);
        },
        3, false, Outcome::SkippedQuietly},
};

// Damage stored items meet in their header, which must announce exactly
// the bytes that follow it, and in the dictionary field, without which
// the properties byte is no LZMA stream's.
const Damage StoredDamages[] = {
    {"stored size field one less than its bytes",
        [](Bytes& b) {
            // Both size cases move the stored size field by one from the count of bytes that
            // follow, so the header no longer fits and the item is unreadable.
            PutU32(b, DataStream(b) + 5, U32At(b, DataStream(b) + 5) - 1);
            ResealData(b);
        },
        3, false, Outcome::Unreadable},
    {"stored size field one more than its bytes",
        [](Bytes& b) {
            PutU32(b, DataStream(b) + 5, U32At(b, DataStream(b) + 5) + 1);
            ResealData(b);
        },
        3, false, Outcome::Unreadable},
    {"stored dictionary field not 0",
        [](Bytes& b) {
            b[DataStream(b) + 1] = 0x01;
            ResealData(b);
        },
        3, false, Outcome::Unreadable},
};

// Opens the damaged archive in a carrier at `carrier`, extracts "data.bin"
// into `scratch` and checks the messages and the result against what the
// damage should give.
void CheckDamage(const Bytes& intact, const std::string& data, const Damage& damage, const std::wstring& carrier,
    const ScratchFolder& scratch, bool throughFile)
{
    // Each call builds its own module from a fresh copy of the intact bytes, so no case sees
    // another's damage.
    const std::string what = std::string(damage.name) + ", " + ModeName(throughFile);
    Bytes bytes = intact;
    damage.apply(bytes);
    PayloadModule module(carrier, &bytes);
    std::wstring destination = scratch / L"data.bin";
    {
        CarrierFile file(carrier, throughFile);
        // Press(IDOK) is queued only when the corrupted box is expected; with no reply queued, any
        // box counts as an unexpected message.
        BoxAnswerer opening(damage.corruptedBox ? std::vector<BoxReply> {Press(IDOK)} : std::vector<BoxReply> {});
        // The block ends the archive and the carrier handle before the destination is deleted and
        // the temporary folder checked, so a raw copy held by the archive must be gone by then.
        PayloadArchive archive(module.Handle(), file.Handle());
        std::vector<ShownBox> expected;
        if (damage.corruptedBox)
            expected.push_back(CorruptedBox);
        EXPECT_EQ(opening.Finish(), expected) << what;
        EXPECT_EQ(archive.ItemCount(), damage.itemsLoaded) << what;

        BoxAnswerer extracting(
            damage.dataItem == Outcome::Unreadable ? std::vector<BoxReply> {Press(IDOK)} : std::vector<BoxReply> {});
        bool extracted = archive.ExtractItem(L"data.bin", destination.c_str());
        std::vector<ShownBox> shown = extracting.Finish();

        switch (damage.dataItem) {
        case Outcome::Extracted:
            EXPECT_TRUE(extracted) << what;
            EXPECT_TRUE(ReadBytes(destination) == data) << what << ": the unpacked bytes differ";
            break;
        case Outcome::EmptyFile:
            EXPECT_TRUE(extracted) << what;
            EXPECT_EQ(ReadBytes(destination), "") << what;
            break;
        case Outcome::SkippedQuietly:
            EXPECT_FALSE(extracted) << what;
            EXPECT_FALSE(FileExists(destination)) << what;
            break;
        case Outcome::Unreadable:
            EXPECT_FALSE(extracted) << what;
            EXPECT_FALSE(FileExists(destination)) << what;
            // Caption, buttons and icon are checked one by one, because the raw copy's name in the
            // text changes from run to run.
            ASSERT_EQ(shown.size(), 1u) << what;
            EXPECT_EQ(shown[0].caption, L"Setup") << what;
            EXPECT_EQ(shown[0].buttons, OkButton) << what;
            EXPECT_EQ(shown[0].icon, BoxIcon::Error) << what;
            EXPECT_TRUE(IsUnreadableMessage(shown[0].text, destination)) << what << ": " << Narrow(shown[0].text);
            break;
        }
    }
    DeleteFileW(destination.c_str());
    EXPECT_EQ(TempLeftovers(), std::vector<std::wstring>()) << what << ": after the archive is gone";
}

TEST_F(PayloadArchiveTest, EachKindOfDamageGivesItsMessageAndResult)
{
    // data.bin sits between two other items, so damage to it is shown not to spill into its
    // neighbours.
    const std::string data = Mixed(6000, 3);
    const Bytes intact =
        MakeArchive({{"setup.dat", "[Project Name]\r\nDamage\r\n"}, {"data.bin", data}, {"last.txt", "the end"}});
    for (bool throughFile : {false, true}) {
        for (const Damage& damage : Damages)
            CheckDamage(intact, data, damage, CarrierPath(), scratch, throughFile);
    }
}

// A stored item meets every damage a coded one does with the same message
// and result: a byte changed fails its entry sum, a header that does not
// fit is unreadable.
TEST_F(PayloadArchiveTest, EachKindOfDamageToAStoredItemGivesTheMessageAndResultOfACodedOne)
{
    // The same bytes are stored, not coded, and the assertion proves it, so both tables run
    // against the stored path.
    const std::string data = RandomContent(6000, 3);
    const Bytes intact =
        MakeArchive({{"setup.dat", "[Project Name]\r\nDamage\r\n"}, Stored("data.bin", data), {"last.txt", "the end"}});
    ASSERT_TRUE(IsStoredEntry(intact, EntryNamed(intact, "data.bin")));
    for (bool throughFile : {false, true}) {
        for (const Damage& damage : Damages)
            CheckDamage(intact, data, damage, CarrierPath(), scratch, throughFile);
        for (const Damage& damage : StoredDamages)
            CheckDamage(intact, data, damage, CarrierPath(), scratch, throughFile);
    }
}

// An item is written as it is decoded, its sum known only at its end: a
// byte damaged pieces into the stream fails the item after much of it was
// written, and none of that may stay. A file that stood at the destination
// keeps its bytes; where nothing stood, nothing is left; decoded ahead or
// not, ExtractItem or PlaceNewFile.
TEST_F(PayloadArchiveTest, AnItemDamagedInTheMiddleOfItsStreamLeavesNoPartOfItself)
{
    // The stream spans several pieces: for a stored item of just over 5 MiB, the flip lands about
    // 4 MiB in, after earlier pieces have been written. Only the trailer is resealed, so the entry
    // sum fails only at the end of the item.
    const size_t size = 5u << 20;
    for (bool stored : {false, true}) {
        TestItem item = stored ? Stored("data.bin", RandomBytes(size, 9)) : Noise("data.bin", size, 9);
        Bytes bytes = MakeArchive({{"setup.dat", "script"}, item});
        EntryView entry = EntryNamed(bytes, "data.bin");
        ASSERT_GT(entry.compressedSize, 3u << 20) << "the stream must span several pieces";
        bytes[entry.offset + entry.compressedSize - (1u << 20)] ^= 0x10;
        ResealTrailer(bytes);
        PayloadModule module(CarrierPath(), &bytes);
        for (bool ahead : {false, true}) {
            for (bool standing : {false, true}) {
                const std::string what = std::string(stored ? "stored" : "coded") + (ahead ? ", decoded ahead" : "")
                    + (standing ? ", over a file" : ", where nothing stood");
                const std::wstring folder = scratch / L"out";
                // Each round starts from a folder that holds either nothing or the standing file,
                // so FolderEntries can show that no partial file is left.
                CreateDirectoryW(folder.c_str(), nullptr);
                const std::wstring destination = folder + L"\\data.bin";
                if (standing)
                    WriteBytes(destination, "the installed file");
                BoxAnswerer user({});
                {
                    PayloadArchive archive(module.Handle());
                    if (ahead) {
                        XStringList plan;
                        // The plan names data.bin twice, matching the two calls below.
                        plan.AddString(L"data.bin");
                        plan.AddString(L"data.bin");
                        archive.StartDecodingAhead(plan);
                    }
                    // Both calls must fail without a box, since an entry sum failure is quiet.
                    EXPECT_FALSE(archive.PlaceNewFile(L"data.bin", destination.c_str())) << what;
                    EXPECT_FALSE(archive.ExtractItem(L"data.bin", destination.c_str())) << what;
                }
                EXPECT_EQ(user.Finish(), std::vector<ShownBox>()) << what;
                if (standing)
                    EXPECT_EQ(ReadBytes(destination), "the installed file") << what << ": the file was changed";
                else
                    EXPECT_FALSE(FileExists(destination)) << what << ": a part of the item was left";
                // Only the standing file, or nothing, may remain; a leftover partial name would
                // show up here.
                EXPECT_EQ(FolderEntries(folder + L"\\"), standing ? std::vector<std::wstring> {L"data.bin"}
                                                           : std::vector<std::wstring> {})
                    << what;
                DeleteFileW(destination.c_str());
            }
        }
    }
}

// An item is written under "<destination>.partial" before it takes the
// destination's place. A link another process planted at that name is
// neither written through nor removed (Wine would remove what it points
// to): the item fails with its message, and what the link leads to stays.
TEST_F(PayloadArchiveTest, ALinkPlantedAtThePartialNameIsNeitherFollowedNorRemoved)
{
    Bytes bytes = MakeArchive({{"setup.dat", "script"}, {"data.bin", Text(3000)}});
    PayloadModule module(CarrierPath(), &bytes);
    const std::wstring folder = scratch / L"out";
    const std::wstring victim = scratch / L"victim";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
    WriteBytes(victim + L"\\kept.txt", "kept");
    const std::wstring destination = folder + L"\\data.bin";
    const std::wstring partial = destination + L".partial";
    // The link points at a folder holding a file, so a write through the link or a removal of its
    // target would change kept.txt.
    ASSERT_TRUE(PlantSymbolicLink(partial, victim));
    BoxAnswerer user({Press(IDOK)});
    {
        PayloadArchive archive(module.Handle());
        EXPECT_FALSE(archive.ExtractItem(L"data.bin", destination.c_str()));
    }
    // The write error names the destination both as the item and as the file that could not be
    // written, not the partial name.
    EXPECT_EQ(user.Finish(),
        (std::vector<ShownBox> {
            {L"Setup", L"Error whilst uncompressing '" + destination + L"', unable to write '" + destination + L"'",
                OkButton, BoxIcon::Error}}));
    EXPECT_EQ(ReadBytes(victim + L"\\kept.txt"), "kept") << "what the link leads to was changed";
    EXPECT_FALSE(FileExists(destination));
    // Removes the link itself so the scratch folder can be cleared.
    RemoveSymbolicLink(partial);
}

// The raw copy of each item was an internal file the install wrote and
// deleted again, hundreds of times; no item needs one.
TEST_F(PayloadArchiveTest, ItemsUnpackWithoutATemporaryFileOfTheirOwn)
{
    Bytes bytes = MakeArchive({{"setup.dat", "script"}, {"coded.txt", Text(20000)},
        Stored("stored.bin", RandomBytes(20000, 5)), {"empty.txt", ""}});
    PayloadModule module(CarrierPath(), &bytes);
    PayloadArchive archive(module.Handle());
    // Watching starts after the archive is opened, so only names created by the three extractions
    // are counted.
    auto created = std::make_unique<CreatedNames>(TempFolder());
    ASSERT_TRUE(created->Watching()) << "the temporary folder cannot be watched";
    for (const char* name : {"coded.txt", "stored.bin", "empty.txt"})
        EXPECT_TRUE(archive.ExtractItem(Wide(name).c_str(), (scratch / Wide(name)).c_str())) << name;
    EXPECT_EQ(created->UntilMarker(), std::vector<std::wstring>()) << "files were created in the temporary folder";
    EXPECT_TRUE(ReadBytes(scratch / L"coded.txt") == Text(20000));
    EXPECT_TRUE(ReadBytes(scratch / L"stored.bin") == RandomBytes(20000, 5));
}

// The message about an unreadable item names a raw copy of its stream,
// which holds the stream while the message is shown.
TEST_F(PayloadArchiveTest, UnreadableItemsMessageNamesARawCopyOfItsStream)
{
    for (bool stored : {false, true}) {
        TestItem item {"data.bin", Text(3000)};
        item.stored = stored;
        Bytes bytes = MakeArchive({{"setup.dat", "script"}, item});
        EntryView entry = EntryNamed(bytes, "data.bin");
        // The first stream byte is set to 225, and entry and trailer are resealed, so every sum
        // passes and only the decoder rejects the item.
        bytes[entry.offset] = 225;
        ResealEntry(bytes, entry.at);
        ResealTrailer(bytes);
        const std::string stream(bytes.begin() + entry.offset, bytes.begin() + entry.offset + entry.compressedSize);
        PayloadModule module(CarrierPath(), &bytes);
        PayloadArchive archive(module.Handle());
        const std::wstring destination = scratch / L"data.bin";
        std::string copied = "(no message)";
        // The callback runs while the box is up and reads the named raw copy then. Sixteen is the
        // length of "unable to read '"; the final quote is dropped. If no box appears, copied
        // keeps its placeholder and the comparison fails.
        BoxAnswerer user({Press(IDOK, [&] {
            std::wstring text = Inspect(FindMessageBox()).text;
            size_t from = text.find(L"unable to read '");
            if (from != std::wstring::npos) {
                from += 16;
                copied = ReadBytes(text.substr(from, text.size() - from - 1));
            }
        })});
        EXPECT_FALSE(archive.ExtractItem(L"data.bin", destination.c_str()));
        std::vector<ShownBox> shown = user.Finish();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(IsUnreadableMessage(shown[0].text, destination)) << Narrow(shown[0].text);
        EXPECT_TRUE(copied == stream) << (stored ? "stored" : "coded") << ": the named file does not hold the stream";
    }
}

TEST_F(PayloadArchiveTest, PayloadResourceMissingGivesAnEmptyDirectoryWithoutMessage)
{
    // A null pointer builds a carrier with no payload, which reads as an empty archive without any
    // message.
    PayloadModule module(CarrierPath(), nullptr);
    BoxAnswerer user({});
    PayloadArchive archive(module.Handle());
    EXPECT_EQ(archive.ItemCount(), 0);
    EXPECT_FALSE(archive.FindItem(L"setup.dat"));
    EXPECT_FALSE(archive.ExtractItem(L"setup.dat", (scratch / L"setup.dat").c_str()));
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
}

TEST_F(PayloadArchiveTest, EmptyItemWhoseDestinationCannotBeCreatedIsAFailure)
{
    Bytes bytes = MakeArchive({{"setup.dat", "script"}, {"empty.txt", ""}});
    PayloadModule module(CarrierPath(), &bytes);
    PayloadArchive archive(module.Handle());
    std::wstring destination = scratch / L"missing\\empty.txt";
    BoxAnswerer user({Press(IDOK)});
    // The destination's folder does not exist, so even an empty item fails with a write error.
    EXPECT_FALSE(archive.ExtractItem(L"empty.txt", destination.c_str()));
    EXPECT_EQ(user.Finish(),
        (std::vector<ShownBox> {
            {L"Setup", L"Error whilst uncompressing '" + destination + L"', unable to write '" + destination + L"'",
                OkButton, BoxIcon::Error}}));
    // The same archive then extracts the item to a writable path, so one failed write does not
    // spoil later ones.
    EXPECT_TRUE(archive.ExtractItem(L"empty.txt", (scratch / L"empty.txt").c_str()));
    EXPECT_EQ(ReadBytes(scratch / L"empty.txt"), "");
}

struct Decompression {
    const char* name;
    // Points at the bytes to write as the source file, or is null so no source file exists.
    const std::string* source; // null: the source file does not exist
    bool destinationWritable;
    bool result;
    // Selects the expected message: "read" names the source and "write" names the destination.
    const char* message; // read or write, or null for no message
};

TEST_F(PayloadArchiveTest, DecompressFileNamesTheFileItCouldNotReadOrWrite)
{
    const std::string content = Text(5000);
    // Takes the raw stream of the single entry straight from the built archive bytes, so
    // DecompressFile sees exactly what an item holds.
    const std::string stream = [&] {
        Bytes bytes = MakeArchive({{"x", content}});
        EntryView entry = Entries(bytes)[0];
        return std::string(bytes.begin() + entry.offset, bytes.begin() + entry.offset + entry.compressedSize);
    }();
    // Nine bytes end partway through the header, which gives a read failure.
    const std::string header = stream.substr(0, 9);
    const std::string empty;
    const Decompression cases[] = {
        {"intact stream", &stream, true, true, nullptr},
        {"missing source", nullptr, true, true, nullptr},
        {"empty source", &empty, true, true, nullptr},
        {"header cut short", &header, true, false, "read"},
        {"destination folder missing", &stream, false, false, "write"},
        // An empty file that cannot be created is a failure too.
        {"empty source, destination folder missing", &empty, false, false, "write"},
        {"missing source, destination folder missing", nullptr, false, false, "write"},
    };
    // Both files are deleted at the end of every case, so no case sees another's source or output.
    for (const Decompression& c : cases) {
        XString source((scratch / L"stream.lzma").c_str());
        if (c.source)
            WriteBytes(source.Text(), *c.source);
        XString destination(
            c.destinationWritable ? (scratch / L"out.txt").c_str() : (scratch / L"no\\out.txt").c_str());

        BoxAnswerer user(c.message ? std::vector<BoxReply> {Press(IDOK)} : std::vector<BoxReply> {});
        EXPECT_EQ(DecompressFile(source, destination), c.result) << c.name;
        std::vector<ShownBox> expected;
        if (c.message) {
            std::wstring what = std::string(c.message) == "read" ? source.Text() : destination.Text();
            expected.push_back(ShownBox {L"Setup",
                L"Error whilst uncompressing '" + std::wstring(destination.Text()) + L"', unable to " + Wide(c.message)
                    + L" '" + what + L"'",
                OkButton, BoxIcon::Error});
        }
        EXPECT_EQ(user.Finish(), expected) << c.name;
        if (c.result) {
            // A successful missing or empty source leaves an empty destination, and only the
            // intact stream gives the text back.
            EXPECT_TRUE(ReadBytes(destination.Text()) == (c.source == &stream ? content : ""))
                << c.name << ": wrong destination bytes";
        }
        DeleteFileW(source.Text());
        DeleteFileW(destination.Text());
    }
}

} // namespace
