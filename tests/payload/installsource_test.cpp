/*
 * Checks how an install source prepares itself from an archive carried in a module: Prepare
 * reports failure through its bool argument, unpacks setup.dat and, where present, setup.lic and
 * setup.bmp into a fresh temporary folder, and keeps the opened archive for later items. Release
 * must then remove the folder and drop the archive and folder. Damaged archives must show only the
 * expected Setup message boxes, each answered in turn by a BoxAnswerer. Every test's TearDown also
 * requires that no temporary file is left behind.
 */
#include "payload/installsource.h"

#include "core/containers.h"
#include "freedmemory.h"
#include "msgbox.h"
#include "payloadkit.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char Script[] = "[Project Name]\r\nSource Test\r\n";
const ShownBox CorruptedBox {L"Setup", CorruptedInstallMessage, OkButton, BoxIcon::Error};

class InstallSourceTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(TempLeftovers(), std::vector<std::wstring>()); }

    std::wstring CarrierPath() const { return scratch / L"carrier.exe"; }

    ScratchFolder scratch;
};

TEST_F(InstallSourceTest, PayloadWithoutBitmapOrTermsUnpacksOnlyTheScript)
{
    Bytes bytes = MakeArchive({{"Setup.dat", Script}, {"app.exe", "program bytes"}});
    PayloadModule module(CarrierPath(), &bytes);
    BoxAnswerer user({});
    InstallSource source;
    // Starts opposite to the expected result, so the test shows that Prepare really clears the
    // flag.
    bool failed = true;
    source.Prepare(failed, module.Handle());

    EXPECT_FALSE(failed);
    EXPECT_EQ(source.hasTerms, 0);
    ASSERT_TRUE(source.archive);
    // Both items are listed even though only the script is unpacked.
    EXPECT_EQ(source.archive->ItemCount(), 2);
    std::wstring folder = source.TempFolderPath().Text();
    // The trailing backslash lets the folder be joined directly with a file name, as the next
    // lines do.
    EXPECT_EQ(folder.back(), L'\\');
    // rfind at position 0 returning 0 means the folder path begins with the temporary folder
    // followed by ZTO.
    EXPECT_EQ(folder.rfind(TempFolder() + L"ZTO", 0), 0u) << Narrow(folder);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::wstring> {L"setup.dat"});
    EXPECT_EQ(ReadBytes(folder + L"setup.dat"), Script);

    source.Release();
    // Release deletes the folder together with the files unpacked into it.
    EXPECT_FALSE(FolderExists(folder));
    EXPECT_FALSE(source.archive);
    EXPECT_FALSE(source.tempFolder);
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
}

TEST_F(InstallSourceTest, TermsAndBitmapAreUnpackedUnderLowerCaseNames)
{
    Bytes bytes = MakeArchive({{"setup.dat", Script}, {"Setup.LIC", "Terms of use"}, {"SETUP.BMP", "BM bitmap"}});
    PayloadModule module(CarrierPath(), &bytes);
    BoxAnswerer user({});
    InstallSource source;
    bool failed = true;
    source.Prepare(failed, module.Handle());

    EXPECT_FALSE(failed);
    EXPECT_EQ(source.hasTerms, 1);
    std::wstring folder = source.TempFolderPath().Text();
    // Names are compared in lower case whatever case the archive stored them in.
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::wstring> {L"setup.bmp", L"setup.dat", L"setup.lic"}));
    EXPECT_EQ(ReadBytes(folder + L"setup.lic"), "Terms of use");
    EXPECT_EQ(ReadBytes(folder + L"setup.bmp"), "BM bitmap");

    source.Release();
    EXPECT_FALSE(FolderExists(folder));
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
}

enum class Box { Corrupted, Unreadable };

struct Failure {
    const char* name;
    std::vector<TestItem> items;
    void (*damage)(Bytes& bytes);
    bool failed;
    uint8_t hasTerms;
    std::vector<std::wstring> files;
    std::vector<Box> boxes;
};

TEST_F(InstallSourceTest, DamagedSetupFilesAreReportedAsACorruptedInstallation)
{
    const std::vector<TestItem> withTerms = {{"setup.dat", Script}, {"setup.lic", "Terms"}};
    // Each row gives the archive, its damage, and the expected flag, hasTerms, unpacked files and
    // boxes in order of appearance.
    const Failure failures[] = {
        {"no setup.dat", {{"setup.lic", "Terms"}, {"app.exe", "x"}}, [](Bytes&) {}, true, 1, {L"setup.lic"},
            {Box::Corrupted}},
        {"file checksum wrong", withTerms, [](Bytes& b) { b[3] ^= 0x01; }, true, 0, {},
            {Box::Corrupted, Box::Corrupted}},
        {"setup.dat stream damaged", withTerms,
            [](Bytes& b) {
                // ResealTrailer after the flip leaves only setup.dat's own stream wrong, so
                // setup.lic is still unpacked.
                b[EntryNamed(b, "setup.dat").offset + 14] ^= 0x01;
                ResealTrailer(b);
            },
            true, 1, {L"setup.lic"}, {Box::Corrupted}},
        {"setup.dat of unknown size", withTerms,
            [](Bytes& b) {
                EntryView entry = EntryNamed(b, "setup.dat");
                // The entry is resealed as well as the trailer, so the archive is otherwise
                // accepted; the expected result is an unreadable message before the corrupted one.
                PutU32(b, entry.offset + 5, 0xFFFFFFFF);
                ResealEntry(b, entry.at);
                ResealTrailer(b);
            },
            true, 1, {L"setup.lic"}, {Box::Unreadable, Box::Corrupted}},
        {"setup.lic damaged", withTerms,
            [](Bytes& b) {
                b[EntryNamed(b, "setup.lic").offset + 14] ^= 0x01;
                ResealTrailer(b);
            },
            false, 1, {L"setup.dat"}, {}},
    };
    for (const Failure& f : failures) {
        Bytes bytes = MakeArchive(f.items);
        f.damage(bytes);
        PayloadModule module(CarrierPath(), &bytes);
        // One OK press is queued per expected box, so a count mismatch shows up in the assertion
        // below.
        BoxAnswerer user(std::vector<BoxReply>(f.boxes.size(), Press(IDOK)));
        InstallSource source;
        // The flag starts opposite to the expected value in every row, so each outcome must be
        // written by Prepare.
        bool failed = !f.failed;
        source.Prepare(failed, module.Handle());
        std::vector<ShownBox> shown = user.Finish();

        EXPECT_EQ(failed, f.failed) << f.name;
        EXPECT_EQ(source.hasTerms, f.hasTerms) << f.name;
        // The folder path is still asked for after a failure, and must list exactly the files that
        // did unpack.
        EXPECT_EQ(FolderEntries(source.TempFolderPath().Text()), f.files) << f.name;
        ASSERT_EQ(shown.size(), f.boxes.size()) << f.name;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (f.boxes[i] == Box::Corrupted) {
                EXPECT_EQ(shown[i], CorruptedBox) << f.name;
            } else {
                // Only the start of the message is fixed; what follows "read '" is not checked.
                std::wstring lead = L"Error whilst uncompressing '" + std::wstring(source.TempFolderPath().Text())
                    + L"setup.dat', unable to read '";
                EXPECT_EQ(shown[i].text.compare(0, lead.size(), lead), 0) << f.name << ": " << Narrow(shown[i].text);
            }
        }
        source.Release();
        EXPECT_EQ(TempLeftovers(), std::vector<std::wstring>()) << f.name;
    }
}

class InstallSourceDecodingAhead : public InstallSourceTest { };

// An install worker left running past its stop timeout (Cancel during a
// long "[RunAndWaitFile]") leaves the install source to be released while
// an item is still being decoded ahead. Here the decoding thread holds the
// item's bytes, decoded or on their way, when the source goes; nothing the
// source frees may be touched after it is freed.
TEST_F(InstallSourceDecodingAhead, ReleasedWhileAnItemIsDecodedItTouchesNothingItFreed)
{
    const uint32_t streamLength = 32u << 20;
    const uint32_t itemSize = 1u << 20;
    Bytes bytes = MakeArchive({{"setup.dat", Script}, Zeros("large.bin", itemSize, streamLength)});
    PayloadModule module(CarrierPath(), &bytes);
    BoxAnswerer user({});
    // Made before the source, so every block the source allocates gets guarded pages, and kept
    // past the source's scope so later touches are still counted.
    FreedMemoryGuard guard;
    {
        InstallSource source;
        bool failed = true;
        source.Prepare(failed, module.Handle());
        ASSERT_FALSE(failed);
        XStringList plan;
        plan.AddString(L"large.bin");
        source.archive->StartDecodingAhead(plan);
        // Waiting until unpacking holds the item's size makes sure the decoding thread owns those
        // bytes when Release runs; otherwise release could come before any decoding and prove
        // nothing.
        ASSERT_TRUE(WaitUntilUnpackingHolds(itemSize)) << "the item was never decoded ahead";
        source.Release();
        EXPECT_FALSE(source.archive);
    }
    // Any fault on a block closed by delete since the guard was made counts here, from whichever
    // thread touched it.
    EXPECT_EQ(guard.FreedTouches(), 0) << "memory the source had freed was touched afterwards";
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
}

} // namespace
