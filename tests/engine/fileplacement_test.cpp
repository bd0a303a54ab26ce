// Placing payload items: which variant applies on which Windows, versions
// that are never downgraded, files in use replaced at the next restart (a
// real restart of the prefix with wineboot -r), and the failure messages.
#include "engine/fileplacement.h"

#include "core/installlog.h"
#include "core/sysquery.h"

#include "enginekit.h"
#include "msgbox.h"
#include "process.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

namespace {

struct VariantCase {
    const char* name;
    std::vector<const wchar_t*> destinations;
    // The destination each entry is placed as on 32-bit and on 64-bit
    // Windows; empty when it is not placed.
    std::vector<const wchar_t*> placed32;
    std::vector<const wchar_t*> placed64;
};

TEST(SelectVariant, ExactlyTheVariantForThisWindowsIsPlacedUnderThePlainName)
{
    SettingsScope restore;
    const VariantCase cases[] = {
        {"plain only", {L"<Destination>app.exe"}, {L"<Destination>app.exe"}, {L"<Destination>app.exe"}},
        {"plain and Unicode", {L"<Destination>app.exe", L"<Destination>app__ZTO_UNICODE.exe"},
            {L"", L"<Destination>app.exe"}, {L"", L"<Destination>app.exe"}},
        {"Unicode and 64-bit", {L"<Destination>app__ZTO_UNICODE.exe", L"<Destination>app__ZTO_WIN64.exe"},
            {L"<Destination>app.exe", L""}, {L"", L"<Destination>app.exe"}},
        {"all three",
            {L"<Destination>app.exe", L"<Destination>app__ZTO_UNICODE.exe", L"<Destination>app__ZTO_WIN64.exe"},
            {L"", L"<Destination>app.exe", L""}, {L"", L"", L"<Destination>app.exe"}},
        {"64-bit only", {L"<Destination>app__ZTO_WIN64.exe"}, {L""}, {L"<Destination>app.exe"}},
        {"plain and 64-bit", {L"<Destination>lib.dll", L"<Destination>lib__ZTO_WIN64.dll"},
            {L"<Destination>lib.dll", L""}, {L"", L"<Destination>lib.dll"}},
        {"twins compared ignoring case", {L"<Destination>App.exe", L"<DESTINATION>APP__ZTO_UNICODE.EXE"},
            {L"", L"<DESTINATION>APP.EXE"}, {L"", L"<DESTINATION>APP.EXE"}},
        {"decoration in other case is no decoration", {L"<Destination>app.exe", L"<Destination>app__zto_unicode.exe"},
            {L"", L"<Destination>app__zto_unicode.exe"}, {L"", L"<Destination>app__zto_unicode.exe"}},
        {"other folder macro is another file", {L"<Destination>app.exe", L"<Program Files>Zelto\\app__ZTO_UNICODE.exe"},
            {L"<Destination>app.exe", L"<Program Files>Zelto\\app.exe"},
            {L"<Destination>app.exe", L"<Program Files>Zelto\\app.exe"}},
    };
    for (bool windows64 : {false, true}) {
        Settings().wow64 = windows64;
        for (const VariantCase& c : cases) {
            XStringList all;
            for (const wchar_t* destination : c.destinations)
                all.AddString(destination);
            const std::vector<const wchar_t*>& expected = windows64 ? c.placed64 : c.placed32;
            for (size_t i = 0; i < c.destinations.size(); ++i) {
                XString destination(c.destinations[i]);
                bool placed = SelectVariant(destination, all);
                std::wstring as = placed ? destination.Text() : L"";
                EXPECT_EQ(as, expected[i]) << c.name << ", " << (windows64 ? "64" : "32") << "-bit Windows, entry "
                                           << Narrow(c.destinations[i]);
            }
        }
    }
}

std::wstring ErrorText(DWORD error)
{
    return SystemErrorText(error).Text();
}

class PlaceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings().dllRegistrations.DeleteAll();
        Settings().installFolder.Assign(folder.c_str());
        CreateDirectoryW(folder.c_str(), nullptr);
    }

    std::string Fixture(const wchar_t* name) { return ReadBytes(Program(name)); }

    // Places `item` at <Destination>`name`: whether the install must stop,
    // and the messages shown, each answered with `replies`.
    bool Place(const char* item, const std::wstring& name, std::vector<BoxReply> replies, std::vector<ShownBox>& shown)
    {
        BoxAnswerer user(std::move(replies));
        placement = PlaceFile(XString(item), XString((L"<Destination>" + name).c_str()), nullptr);
        shown = user.Finish();
        return placement == Placement::Stopped;
    }

    bool Queued(const std::wstring& name) const
    {
        return Settings().dllRegistrations.Contains((folder + name).c_str(), true);
    }

    Placement placement = Placement::Placed;
    SettingsScope restore;
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"Install\\";
    TestPayload payload {{{"setup.dat", "x"}, {"v1.dll", Fixture(L"versioned-1.0.dll")},
                             {"v15.dll", Fixture(L"versioned-1.5.dll")}, {"v2.dll", Fixture(L"versioned-2.0.dll")},
                             {"plain.dll", Fixture(L"unversioned.dll")}, {"notes.txt", "notes"}},
        scratch.Path()};
};

TEST_F(PlaceFileTest, VersionsAreReadFromTheVersionResource)
{
    EXPECT_EQ(GetFileVersion(XString(Program(L"versioned-1.5.dll").c_str())), uint64_t {0x0001000500000000});
    EXPECT_EQ(GetFileVersion(XString(Program(L"versioned-2.0.dll").c_str())), uint64_t {0x0002000000000000});
    EXPECT_EQ(GetFileVersion(XString(Program(L"unversioned.dll").c_str())), 0u);
    EXPECT_EQ(GetFileVersion(XString((scratch / L"missing.dll").c_str())), 0u);
}

struct PlacementCase {
    const char* name;
    const char* item;
    const wchar_t* existing; // fixture already at the destination, or null
    bool readOnly;
    const wchar_t* result; // fixture expected at the destination afterwards
};

TEST_F(PlaceFileTest, AFileIsPlacedUnlessANewerVersionIsThereAndQueuedEitherWay)
{
    const PlacementCase cases[] = {
        {"missing destination", "v1.dll", nullptr, false, L"versioned-1.0.dll"},
        {"older in place", "v2.dll", L"versioned-1.0.dll", false, L"versioned-2.0.dll"},
        {"newer in place", "v1.dll", L"versioned-2.0.dll", false, L"versioned-2.0.dll"},
        {"versionless over versioned", "plain.dll", L"versioned-1.0.dll", false, L"versioned-1.0.dll"},
        {"versioned over versionless", "v1.dll", L"unversioned.dll", false, L"versioned-1.0.dll"},
        {"read-only destination", "v2.dll", L"versioned-1.5.dll", true, L"versioned-2.0.dll"},
    };
    for (const PlacementCase& c : cases) {
        const std::wstring destination = folder + L"lib.dll";
        if (c.existing) {
            ASSERT_TRUE(CopyFileW(Program(c.existing).c_str(), destination.c_str(), FALSE)) << c.name;
            if (c.readOnly)
                SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_READONLY);
        }
        std::vector<ShownBox> shown;
        EXPECT_FALSE(Place(c.item, L"lib.dll", {}, shown)) << c.name;
        EXPECT_TRUE(ReadBytes(destination) == Fixture(c.result)) << c.name << ": the wrong file is in place";
        EXPECT_TRUE(Queued(L"lib.dll")) << c.name << ": not queued for registration";
        Settings().dllRegistrations.DeleteAll();
        SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(destination.c_str());
    }
}

TEST_F(PlaceFileTest, TheSameVersionIsCopiedAgainAndTheFolderIsMadeFirst)
{
    const std::wstring destination = folder + L"deep\\er\\lib.dll";
    CreateDirectoryW((folder + L"deep").c_str(), nullptr);
    CreateDirectoryW((folder + L"deep\\er").c_str(), nullptr);
    WriteBytes(destination, Fixture(L"versioned-1.0.dll") + "an older build of the same version");
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("v1.dll", L"deep\\er\\lib.dll", {}, shown));
    EXPECT_TRUE(ReadBytes(destination) == Fixture(L"versioned-1.0.dll"));

    EXPECT_FALSE(Place("NOTES.TXT", L"new\\folder\\notes.txt", {}, shown));
    EXPECT_EQ(ReadBytes(folder + L"new\\folder\\notes.txt"), "notes");
    EXPECT_FALSE(Queued(L"new\\folder\\notes.txt")) << "only DLLs are queued";
}

// Where nothing stands yet, the item goes straight to its place: the
// install writes no temporary copy of it, and the file is placed and
// queued for registration as any other.
TEST_F(PlaceFileTest, AFileWhereNoneStandsIsPlacedWithoutATemporaryCopy)
{
    auto created = std::make_unique<CreatedNames>(TempFolder());
    ASSERT_TRUE(created->Watching()) << "the temporary folder cannot be watched";
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("v1.dll", L"lib.dll", {}, shown));
    EXPECT_FALSE(Place("notes.txt", L"sub\\notes.txt", {}, shown));
    EXPECT_EQ(created->UntilMarker(), std::vector<std::wstring>()) << "files were created in the temporary folder";
    EXPECT_EQ(shown, std::vector<ShownBox>());
    EXPECT_TRUE(ReadBytes(folder + L"lib.dll") == Fixture(L"versioned-1.0.dll"));
    EXPECT_EQ(ReadBytes(folder + L"sub\\notes.txt"), "notes");
    EXPECT_TRUE(Queued(L"lib.dll"));
}

TEST_F(PlaceFileTest, ADamagedItemEndsTheInstallWithItsMessage)
{
    std::vector<ShownBox> shown;
    EXPECT_TRUE(Place("missing.dll", L"missing.dll", {Press(IDOK)}, shown));
    EXPECT_EQ(shown,
        (std::vector<ShownBox> {
            {L"Setup", L"This installation file is corrupted, please obtain a new copy.", OkButton, BoxIcon::Error}}));
    EXPECT_FALSE(FileExists(folder + L"missing.dll"));
    EXPECT_FALSE(Queued(L"missing.dll"));
}

// A folder of the destination's name makes every copy fail for a reason
// other than a file in use; the message says Windows' reason.
TEST_F(PlaceFileTest, ACopyThatFailsSaysWhyOffersRetryAndCancelEndsTheInstall)
{
    const std::wstring destination = folder + L"notes.txt";
    const ShownBox denied {L"Setup", L"Cannot install '" + destination + L"': " + ErrorText(ERROR_ACCESS_DENIED),
        RetryCancelButtons, BoxIcon::Error};
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("notes.txt", L"notes.txt",
        {Press(IDRETRY), Press(IDRETRY, [&] { RemoveDirectoryW(destination.c_str()); })}, shown));
    EXPECT_EQ(shown, (std::vector<ShownBox> {denied, denied}));
    EXPECT_EQ(ReadBytes(destination), "notes") << "the copy after the second Retry";

    DeleteFileW(destination.c_str());
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    EXPECT_TRUE(Place("notes.txt", L"notes.txt", {Press(IDCANCEL)}, shown));
    EXPECT_EQ(shown, std::vector<ShownBox> {denied});
    RemoveDirectoryW(destination.c_str());

    // A file where the destination's folder should be: the folder is named
    // as the reason, and made on Retry once the file is gone.
    const std::wstring blocker = folder + L"lib";
    WriteBytes(blocker, "a file, not a folder");
    const ShownBox noFolder {L"Setup",
        L"Cannot install '" + blocker + L"\\notes.txt': its folder could not be created. "
            + ErrorText(ERROR_FILE_EXISTS),
        RetryCancelButtons, BoxIcon::Error};
    EXPECT_FALSE(Place("notes.txt", L"lib\\notes.txt", {Press(IDRETRY, [&] { DeleteFileW(blocker.c_str()); })}, shown));
    EXPECT_EQ(shown, std::vector<ShownBox> {noFolder});
    EXPECT_EQ(ReadBytes(blocker + L"\\notes.txt"), "notes") << "the copy after Retry";
}

// Destinations Windows cannot write, whatever the user does: the install
// stops with a message that says so, without offering Retry.
TEST_F(PlaceFileTest, ADestinationThatIsNoValidPathEndsTheInstallWithoutRetry)
{
    struct Case {
        const wchar_t* destination;
        bool usable;
    };
    const Case cases[] = {
        {L"C:\\Apps\\Zelto\\notes.txt", true},
        {L"\\\\server\\share\\notes.txt", true},
        {L"<ProgramFles>\\Zelto\\notes.txt", false},
        {L"C:\\Apps\\<Destinaton>notes.txt", false},
        {L"C:\\Apps\\new/notes.txt", false},
        {L"Apps\\notes.txt", false},
        {L"C:notes.txt", false},
        {L"C:\\Apps\\notes.txt:stream", false},
        {L"C:\\Apps\\what?.txt", false},
        {L"C:\\Apps\\", false},
        {L"", false},
        // Names Windows keeps for devices, or would store otherwise.
        {L"C:\\Apps\\con.txt", false},
        {L"C:\\Apps\\AUX.dll", false},
        {L"C:\\Apps\\com1", false},
        {L"C:\\Apps\\lpt9 .log", false},
        {L"C:\\Apps\\nul\\notes.txt", false},
        {L"\\\\server\\share\\prn.txt", false},
        {L"C:\\Apps\\trail.", false},
        {L"C:\\Apps\\trail ", false},
        {L"C:\\Apps\\Vendor Notes\\ \\notes.txt", false},
        {L"C:\\Apps\\dots.\\notes.txt", false},
        {L"C:\\Apps\\com10.txt", true},
        {L"C:\\Apps\\console.txt", true},
        {L"C:\\Apps\\.config", true},
        {L"C:\\Apps\\..\\Shared\\notes.txt", true},
        {L"C:\\Apps\\\\notes.txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUsableDestination(XString(c.destination)), c.usable) << Narrow(c.destination);

    std::vector<ShownBox> shown;
    EXPECT_TRUE(Place("notes.txt", L"new/notes.txt", {Press(IDOK)}, shown));
    EXPECT_EQ(shown,
        (std::vector<ShownBox> {{L"Setup",
            L"Cannot install '" + folder
                + L"new/notes.txt': this is not a valid path for a file. Setup's "
                  L"script names a destination Windows cannot use.",
            OkButton, BoxIcon::Error}}));
    EXPECT_FALSE(FolderExists(folder + L"new"));
}

// A silent run has nobody to answer: the failed copy ends the install as
// Cancel would, at once, without a box.
TEST_F(PlaceFileTest, ASilentRunEndsAFailedCopyWithoutWaitingForAnAnswer)
{
    const std::wstring destination = folder + L"notes.txt";
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    SetUnattended(true);
    std::vector<ShownBox> shown;
    const bool abort = Place("notes.txt", L"notes.txt", {}, shown);
    SetUnattended(false);
    EXPECT_TRUE(abort) << "the failed copy did not end the silent install";
    EXPECT_TRUE(shown.empty()) << "a silent run showed " << Narrow(shown[0].text);
    RemoveDirectoryW(destination.c_str());
}

TEST_F(PlaceFileTest, AFileInUseOfTheSameVersionIsLeftAsItIs)
{
    const std::wstring destination = folder + L"lib.dll";
    ASSERT_TRUE(CopyFileW(Program(L"versioned-1.0.dll").c_str(), destination.c_str(), FALSE));
    const std::wstring pendingBefore = PendingRenames();
    FileHolder program(destination);
    ASSERT_TRUE(program.Holding());
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("v1.dll", L"lib.dll", {}, shown));
    EXPECT_FALSE(FileExists(destination + L"-ZTOTMP"));
    EXPECT_FALSE(Settings().restartNeeded);
    EXPECT_EQ(PendingRenames(), pendingBefore) << "nothing is arranged for the restart";
    EXPECT_TRUE(Queued(L"lib.dll"));
}

// An install folder where only administrators write (in the program
// folder), removed afterwards.
class ProgramFilesInstallFolder {
public:
    ProgramFilesInstallFolder()
    {
        RemoveTree(path);
        CreateDirectoryW(path.c_str(), nullptr);
        Settings().installFolder.Assign(path.c_str());
    }
    ~ProgramFilesInstallFolder() { RemoveTree(path); }
    ProgramFilesInstallFolder(const ProgramFilesInstallFolder&) = delete;
    ProgramFilesInstallFolder& operator=(const ProgramFilesInstallFolder&) = delete;

    const std::wstring path = ProgramFilesFolder() + L"Zelto Placement Test\\";
};

// The new file waits beside the one in use; a restart of Windows (here of
// the prefix) puts it in place. Only where only administrators write: see
// the next test.
TEST_F(PlaceFileTest, AFileInUseIsReplacedAtTheNextRestart)
{
    ProgramFilesInstallFolder programFolder;
    const std::wstring destination = programFolder.path + L"lib.dll";
    ASSERT_TRUE(CopyFileW(Program(L"versioned-1.0.dll").c_str(), destination.c_str(), FALSE));
    FileHolder program(destination);
    ASSERT_TRUE(program.Holding());
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("v2.dll", L"lib.dll", {}, shown));
    EXPECT_TRUE(Settings().restartNeeded);
    EXPECT_TRUE(ReadBytes(destination + L"-ZTOTMP") == Fixture(L"versioned-2.0.dll"));
    const std::wstring pending = PendingRenames();
    EXPECT_NE(pending.find(L"\\??\\" + destination + L"-ZTOTMP"), std::wstring::npos) << Narrow(pending);
    EXPECT_NE(pending.find(L"\\??\\" + destination), std::wstring::npos);
    EXPECT_TRUE(Settings().dllRegistrations.Contains(destination.c_str(), true));

    program.Release();
    ASSERT_TRUE(RestartThePrefix());
    EXPECT_TRUE(ReadBytes(destination) == Fixture(L"versioned-2.0.dll")) << "the new file is not in place";
    EXPECT_FALSE(FileExists(destination + L"-ZTOTMP"));
}

// In an install folder users can write (here the user's own temporary
// folder), a process of the user could swap a folder on the way for a link
// after the install arranged the replacement, and Windows would then
// delete and rename with its own rights where the link points. Nothing is
// arranged for the restart there; the file in use is reported as one that
// could not be replaced.
TEST_F(PlaceFileTest, AFileInUseWhereUsersWriteIsNotReplacedAtTheRestart)
{
    const std::wstring destination = folder + L"lib.dll";
    ASSERT_TRUE(CopyFileW(Program(L"versioned-1.0.dll").c_str(), destination.c_str(), FALSE));
    FileHolder program(destination);
    ASSERT_TRUE(program.Holding());
    const std::wstring pendingBefore = PendingRenames();
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("v2.dll", L"lib.dll", {Press(IDOK)}, shown));
    EXPECT_EQ(shown,
        (std::vector<ShownBox> {
            {L"Setup", L"Unable to replace file(s) in use, uninstall existing version, restart Windows and reinstall.",
                OkButton, BoxIcon::None}}));
    EXPECT_EQ(placement, Placement::LeftInUse);
    EXPECT_EQ(PendingRenames(), pendingBefore) << "a deletion or rename was arranged where users write";
    EXPECT_FALSE(FileExists(destination + L"-ZTOTMP"));
    EXPECT_FALSE(Settings().restartNeeded);
    program.Release();
    EXPECT_TRUE(ReadBytes(destination) == Fixture(L"versioned-1.0.dll")) << "the file in use was changed";
}

// A process of the user swaps a folder of an install folder the user can
// write for a link to a file of someone else's that is in use: Windows
// would delete and replace it at the restart with its own rights. Nothing
// is arranged for the restart through the link; the file in use is
// reported as one that could not be replaced.
TEST_F(PlaceFileTest, NothingIsArrangedForTheRestartThroughALink)
{
    const std::wstring victim = scratch / L"victim\\";
    ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(Program(L"versioned-1.0.dll").c_str(), (victim + L"lib.dll").c_str(), FALSE));
    ASSERT_TRUE(PlantSymbolicLink(folder + L"bin", scratch / L"victim")) << "no link could be planted";
    FileHolder program(victim + L"lib.dll");
    ASSERT_TRUE(program.Holding());
    const std::wstring pendingBefore = PendingRenames();
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("v2.dll", L"bin\\lib.dll", {Press(IDOK)}, shown));
    EXPECT_EQ(shown.size(), 1u) << "the file in use was not reported";
    EXPECT_EQ(PendingRenames(), pendingBefore) << "a deletion or rename was arranged through the link";
    EXPECT_EQ(FolderEntries(victim), std::vector<std::wstring> {L"lib.dll"});
    EXPECT_FALSE(Settings().restartNeeded);
    program.Release();
    RemoveSymbolicLink(folder + L"bin");
}

TEST_F(PlaceFileTest, ReplacementRefusedForAFileInUseIsReportedAndTheInstallGoesOn)
{
    // The waiting copy cannot be written where a folder has its name.
    const std::wstring destination = folder + L"lib.dll";
    ASSERT_TRUE(CopyFileW(Program(L"versioned-1.0.dll").c_str(), destination.c_str(), FALSE));
    ASSERT_TRUE(CreateDirectoryW((destination + L"-ZTOTMP").c_str(), nullptr));
    FileHolder program(destination);
    ASSERT_TRUE(program.Holding());
    std::vector<ShownBox> shown;
    EXPECT_FALSE(Place("v2.dll", L"lib.dll", {Press(IDOK)}, shown));
    EXPECT_EQ(shown,
        (std::vector<ShownBox> {
            {L"Setup", L"Unable to replace file(s) in use, uninstall existing version, restart Windows and reinstall.",
                OkButton, BoxIcon::None}}));
    EXPECT_EQ(placement, Placement::LeftInUse) << "the file left in use was reported as placed";
    EXPECT_FALSE(Settings().restartNeeded);
    program.Release();
    RemoveDirectoryW((destination + L"-ZTOTMP").c_str());
}

} // namespace
