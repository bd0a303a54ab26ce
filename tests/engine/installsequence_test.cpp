// The install sequence over whole scripts: every section, the progress it
// reports, what it hands back to the user's process, and each way it can
// end.
#include "engine/installsequence.h"

#include "archiveformat.h"
#include "engine/shellintegration.h"
#include "engine/uninstallregistration.h"
#include "enginekit.h"
#include "msgbox.h"
#include "process.h"
#include "process/handback.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdint>

#include <string>
#include <vector>

namespace {

// This must match the [Project Name] in FullScript, because TearDown removes the uninstall key and
// record under this name.
const wchar_t Project[] = L"Zelto Sequence Test";
// Values are written under both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, and TearDown deletes the
// key from both.
const wchar_t TestKey[] = L"Software\\ZeltoTest\\Sequence";

// Returns the raw bytes of a REG_BINARY value, or "(missing)" when the read fails for any reason.
// That includes a value of another type or one larger than 4096 bytes.
std::string RegistryBytes(HKEY root, const std::wstring& key, const wchar_t* name)
{
    std::string bytes(4096, '\0');
    DWORD size = static_cast<DWORD>(bytes.size());
    // Any non-zero result from RegGetValueW counts as missing, since it returns zero only on
    // success.
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_BINARY, nullptr, &bytes[0], &size))
        return "(missing)";
    // size now holds the number of bytes read, so embedded zero bytes stay in the string and the
    // unused tail is dropped.
    bytes.resize(size);
    return bytes;
}

class InstallSequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallSettings& s = Settings();
        s.projectName.Assign(Project);
        s.installFolder.Assign(folder.c_str());
        s.handBackPath.Assign((scratch / L"handback.tmp").c_str());
        // wow64 follows the real machine, so file variants and the 64-bit folder behave as Windows
        // would here.
        s.wow64 = On64BitWindows();
        // No registration has happened and no DLL registrations are pending, so each test starts
        // before the uninstaller is registered.
        s.registeredOnce = false;
        s.dllRegistrations.DeleteAll();
        ClearMarkers();
        // The uninstaller's folder may belong to a real installation, so TearDown removes it only
        // when it did not exist before the test.
        uninstallerFolderExisted_ = FolderExists(UninstallerFolder().Text());
    }
    void TearDown() override
    {
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, TestKey);
        DeleteRegistryKey(HKEY_CURRENT_USER, TestKey);
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)).Text());
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"app.exe")).Text());
        DeleteFileW(UninstallRecordPathFor(XString(Project)).Text());
        if (!uninstallerFolderExisted_) {
            DeleteFileW((std::wstring(UninstallerFolder().Text()) + UninstallerName).c_str());
            RemoveDirectoryW(UninstallerFolder().Text());
        }
        ClearMarkers();
    }

    // Runs the install of `script` with the payload `items` beside it, the
    // message boxes answered by `replies`; returns the handed-back blocks.
    std::vector<Block> Install(const std::string& script, std::vector<TestItem> items, std::vector<BoxReply> replies,
        std::vector<ShownBox>& shown)
    {
        // setup.dat goes first among the items.
        items.insert(items.begin(), TestItem {"setup.dat", script});
        TestPayload payload(items, scratch.Path());
        EXPECT_TRUE(payload.Prepared());
        BoxAnswerer user(std::move(replies));
        // stopEvent_ reaches the event only while RunInstall runs, so a reply's callback can
        // signal it through StopNow. The pointer is cleared before the event goes out of scope.
        XEvent stop;
        stop.Create(nullptr);
        stopEvent_ = &stop;
        std::vector<Block> blocks = RunReplayingHandBack([&] { RunInstall(&stop, nullptr); });
        stopEvent_ = nullptr;
        // Finish returns the boxes shown, in order, once the install has returned.
        shown = user.Finish();
        return blocks;
    }

    void StopNow()
    {
        if (stopEvent_)
            SetEvent(stopEvent_->Handle());
    }

    static std::string Fixture(const wchar_t* name) { return ReadBytes(Program(name)); }

    std::wstring ProgressText() const
    {
        ProgressState& progress = Settings().progress;
        // The progress fields are shared with the installing code, so they are read under its
        // mutex.
        XMutexLock hold(progress.mutex);
        return progress.statusText.Text();
    }

    SettingsScope restore;
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"Install\\";
    XEvent* stopEvent_ = nullptr;
    bool uninstallerFolderExisted_ = false;
};

const char FullScript[] =
    "[Project Name]\r\nZelto Sequence Test\r\n"
    "[Action]\r\nCopying files\r\n"
    "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n"
    "[CopyFile]\r\nlib.dll\r\n<Destination>lib.dll\r\n"
    "[CopyFile]\r\nnotes.txt\r\n<Destination>notes__ZTO_WIN64.txt\r\n"
    "[CreateIcon]\r\n<Destination>app.exe\r\n<Destination>Shortcuts\\App.lnk\r\n--from-shortcut\r\nStart menu entry\r\n"
    "[CreateIcon]\r\n<Destination>app.exe\r\n<Destination>Shortcuts\\Optional.lnk\r\n--optional\r\n"
    "Optional - Desktop shortcut!\r\n"
    "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\Sequence\r\nSTRING\r\nFolder\r\n<Destination>\r\n"
    "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\Sequence\r\nDWORD\r\nCount\r\n  42\r\n"
    "[Registry]\r\nHKCU\r\nSoftware\\ZeltoTest\\Sequence\r\nDWORD\r\nLaunches\r\n  -1\r\n"
    "[Registry]\r\nHKCU\r\nSoftware\\ZeltoTest\\Sequence\r\nSTRING\r\nWhere\r\n<Destination>\r\n"
    "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\Sequence\r\nBINARY\r\nBlob\r\ndata.bin\r\n"
    "[Registry]\r\nHKCU\r\nSoftware\\ZeltoTest\\Sequence\r\nBINARY\r\nUser Blob\r\ndata.bin\r\n"
    "[Registry]\r\nHKXX\r\nSoftware\\ZeltoTest\\Sequence\r\nSTRING\r\nNowhere\r\nx\r\n"
    "[Message]\r\nInstalled.\\nEnjoy <Destination>app.exe\r\nInformation\r\n"
    "[Action]\r\nRunning the helper\r\n"
    "[RunAndWaitFile]\r\n<Destination>app.exe\r\n--first\r\nSetup helper\r\n"
    "[RunFile]\r\n<Destination>app.exe\r\n--later\r\nOptional - Start the app\r\n";

TEST_F(InstallSequenceTest, AWholeScriptIsInstalledSectionBySection)
{
    // The length 11 is given explicitly so that the embedded zero byte stays part of the string.
    const std::string blob("\x01\x02\x00\xff binary", 11);
    std::vector<ShownBox> shown;
    std::vector<Block> blocks = Install(FullScript,
        {{"app.exe", Fixture(L"recorder.exe")}, {"lib.dll", Fixture(L"marker-server.dll")}, {"notes.txt", "notes"},
            {"data.bin", blob}},
        {Press(IDOK)}, shown);

    // Files, the variant for this Windows only.
    EXPECT_TRUE(ReadBytes(folder + L"app.exe") == Fixture(L"recorder.exe"));
    EXPECT_TRUE(FileExists(folder + L"lib.dll"));
    // The file marked __ZTO_WIN64 is placed under its plain name, and only on 64-bit Windows. It
    // never appears under its marked name.
    EXPECT_EQ(FileExists(folder + L"notes.txt"), On64BitWindows());
    EXPECT_FALSE(FileExists(folder + L"notes__ZTO_WIN64.txt"));
    // The App Paths entry for app.exe gets the placed program's full path as its default value.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"app.exe")).Text(), L""), folder + L"app.exe");

    // Progress: every entry counted, skipped variants too; the DLLs last.
    {
        ProgressState& progress = Settings().progress;
        XMutexLock hold(progress.mutex);
        // Three [CopyFile] entries give a maximum of 3. The position still reaches 3 on a machine
        // where the marked variant is skipped.
        EXPECT_EQ(progress.position, 3);
        EXPECT_EQ(progress.maximum, 3);
        EXPECT_TRUE(progress.changed);
        EXPECT_STREQ(progress.statusText.Text(), L"Registering Dlls");
    }
    // The DLL leaves a marker when it is registered, so a count of 1 means exactly one
    // registration. The pending list is empty afterwards.
    EXPECT_EQ(MarkerCount(L"lib.dll registered"), 1u) << "the placed DLL was not registered at the end";
    EXPECT_EQ(Settings().dllRegistrations.Count(), 0);
    EXPECT_FALSE(Settings().cancelled);

    // Shortcuts: the plain one now, the optional one offered.
    XString target;
    // ResolveShortcut uses COM, which is initialised just around the call.
    CoInitialize(nullptr);
    EXPECT_TRUE(ResolveShortcut(XString((folder + L"Shortcuts\\App.lnk").c_str()), target));
    CoUninitialize();
    EXPECT_EQ(_wcsicmp(target.Text(), (folder + L"app.exe").c_str()), 0) << Narrow(target.Text());
    EXPECT_FALSE(FileExists(folder + L"Shortcuts\\Optional.lnk"));
    ASSERT_EQ(Settings().optionalShortcuts.Count(), 1);
    // The "Optional - " prefix is cut off, leaving the rest as the row's label. The shortcut file
    // keeps its <Destination> form until the finish page runs it.
    EXPECT_STREQ(Settings().OptionalShortcut(0).label.Text(), L"Desktop shortcut!");
    EXPECT_STREQ(Settings().OptionalShortcut(0).shortcutFile.Text(), L"<Destination>Shortcuts\\Optional.lnk");
    EXPECT_STREQ(Settings().OptionalShortcut(0).arguments.Text(), L"--optional");
    ASSERT_EQ(Settings().optionalPrograms.Count(), 1);
    EXPECT_STREQ(Settings().OptionalProgram(0).program.Text(), L"<Destination>app.exe");
    EXPECT_STREQ(Settings().OptionalProgram(0).label.Text(), L"Start the app");
    // A [RunFile] entry gives wait false. A [RunAndWaitFile] entry is handed back with "1"
    // instead.
    EXPECT_FALSE(Settings().OptionalProgram(0).wait);

    // Registry: written here, or handed back for the user's own hive.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Folder"), folder);
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, TestKey, L"Count"), 42u);
    EXPECT_EQ(RegistryBytes(HKEY_LOCAL_MACHINE, TestKey, L"Blob"), blob);
    // User values are not written here. They appear among the handed-back blocks below, to be
    // written in the user's own hive.
    EXPECT_EQ(RegistryBytes(HKEY_CURRENT_USER, TestKey, L"User Blob"), "(missing)") << "a user value was written here";
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, TestKey, L"Where"), L"(missing)") << "a user value was written here";

    // The uninstaller was registered before the first program ran.
    EXPECT_TRUE(Settings().registeredOnce);
    // The uninstaller is registered before the first handed-back [run], so the block order below
    // ends with that run.
    EXPECT_TRUE(FileExists(UninstallRecordPathFor(XString(Project)).Text()));

    // User values travel as text. The DWORD keeps the leading spaces from the script, and the
    // binary value is sent as upper-case hex of its bytes. The run block carries the program, its
    // arguments and "1" for waiting.
    const std::vector<Block> expectedBlocks = {
        {L"[setreg_hkcu_dword]", L"Launches", TestKey, L"  -1"},
        {L"[setreg_hkcu_string]", L"Where", TestKey, folder},
        {L"[setreg_hkcu_binary]", L"User Blob", TestKey, L"010200FF2062696E617279"},
        {L"[run]", folder + L"app.exe", L"--first", L"1"},
    };
    EXPECT_EQ(blocks, expectedBlocks);
    // \n in the message becomes CR LF and <Destination> is expanded. The caption is Setup, not the
    // project's installer caption.
    const std::vector<ShownBox> expectedBoxes = {
        {L"Setup", L"Installed.\r\nEnjoy " + folder + L"app.exe", OkButton, BoxIcon::Information},
    };
    EXPECT_EQ(shown, expectedBoxes);
}

struct MessageCase {
    const char* kind;
    BoxIcon icon;
};

TEST_F(InstallSequenceTest, MessagesShowTheIconOfTheirKind)
{
    // Only the four exact, capitalised kinds select an icon. Lower case or an empty kind shows no
    // icon.
    const MessageCase cases[] = {
        {"Warning", BoxIcon::Warning},
        {"Information", BoxIcon::Information},
        {"Question", BoxIcon::Question},
        {"Error", BoxIcon::Error},
        {"warning", BoxIcon::None},
        {"", BoxIcon::None},
    };
    std::string script;
    std::vector<BoxReply> replies;
    std::vector<ShownBox> expected;
    for (const MessageCase& c : cases) {
        // Each message's text names its kind, so the box order matches each icon to its own
        // section.
        script += std::string("[Message]\r\nKind ") + c.kind + "\r\n" + c.kind + "\r\n";
        replies.push_back(Press(IDOK));
        expected.push_back(ShownBox {L"Setup", L"Kind " + Wide(c.kind), OkButton, c.icon});
    }
    std::vector<ShownBox> shown;
    Install(script, {}, std::move(replies), shown);
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(Settings().cancelled);
}

// In silent mode a message reads none of its lines: a header among them is
// acted on; optional entries are neither carried out nor offered.
TEST_F(InstallSequenceTest, SilentInstallShowsNoMessagesAndDropsOptionalItems)
{
    Settings().silent = true;
    std::vector<ShownBox> shown;
    // [Message] is followed directly by [CopyFile], which must still be acted on. The empty third
    // line of each optional entry is its empty argument list.
    Install("[Message]\r\n[CopyFile]\r\nnotes.txt\r\n<Destination>notes.txt\r\n"
            "[CreateIcon]\r\n<Destination>app.exe\r\n<Destination>Optional.lnk\r\n\r\nOptional - Shortcut\r\n"
            "[RunFile]\r\n<Destination>app.exe\r\n\r\nOptional - Run\r\n",
        {{"notes.txt", "notes"}}, {}, shown);
    EXPECT_EQ(shown, std::vector<ShownBox>());
    EXPECT_EQ(ReadBytes(folder + L"notes.txt"), "notes") << "the message's first line was not taken as a header";
    EXPECT_EQ(Settings().optionalShortcuts.Count(), 0);
    EXPECT_EQ(Settings().optionalPrograms.Count(), 0);
    EXPECT_FALSE(FileExists(folder + L"Optional.lnk"));
    // A run that ends early shows "Rolling back changes" instead, as the ending test checks.
    EXPECT_EQ(ProgressText(), L"Registering Dlls") << "the install ended as a success";
}

struct EndingCase {
    const char* name;
    std::string script;
    std::vector<BoxReply> replies;
    // cancelled is the expected Settings().cancelled value. dllsRegistered also stands for whether
    // the run reached its end, since file presence and the progress text are checked against it.
    bool cancelled;
    bool dllsRegistered;
};

// Every way the sequence can end, with what happened before and what did
// not happen after.
TEST_F(InstallSequenceTest, EachWayOfEndingLeavesTheCancelFlagAndTheDllsAsItShould)
{
    const std::string copyDll = "[CopyFile]\r\nlib.dll\r\n<Destination>lib.dll\r\n";
    const std::string thenNotes = "[CopyFile]\r\nnotes.txt\r\n<Destination>notes.txt\r\n";
    // A refused registry key ends the run with no box. A missing item, a device name or a trailing
    // dot shows one box. No to a question stops the run without setting the cancel flag.
    const EndingCase cases[] = {
        {"end of the script", copyDll + thenNotes, {}, false, true},
        {"No to a yes-or-no question", copyDll + "[Message]\r\nGo on?\r\nQuestionYesNo\r\n" + thenNotes, {Press(IDNO)},
            false, false},
        {"Yes to a yes-or-no question", copyDll + "[Message]\r\nGo on?\r\nQuestionYesNo\r\n" + thenNotes,
            {Press(IDYES)}, false, true},
        {"stopped while a message is up", copyDll + "[Message]\r\nStop me\r\nInformation\r\n" + thenNotes,
            {Press(IDOK, [this] { StopNow(); })}, true, false},
        {"cancelled by the user while a message is up", copyDll + "[Message]\r\nCancel\r\nInformation\r\n" + thenNotes,
            {Press(IDOK, [] { Settings().cancelled = true; })}, true, false},
        {"damaged payload item", copyDll + "[CopyFile]\r\nabsent.txt\r\n<Destination>absent.txt\r\n" + thenNotes,
            {Press(IDOK)}, true, false},
        {"a destination named for a device", copyDll + "[CopyFile]\r\nnotes.txt\r\n<Destination>aux.dll\r\n" + thenNotes,
            {Press(IDOK)}, true, false},
        {"a destination ending in a dot", copyDll + "[CopyFile]\r\nnotes.txt\r\n<Destination>notes.\r\n" + thenNotes,
            {Press(IDOK)}, true, false},
        // A registry value that was not written ends the install as a file
        // that could not be placed does.
        {"a registry key Windows refuses",
            copyDll + "[Registry]\r\nHKLM\r\n\\Software\\ZeltoTest\\Sequence\r\nSTRING\r\nName\r\nx\r\n" + thenNotes, {},
            true, false},
        {"a registry key Windows refuses, for the user",
            copyDll + "[Registry]\r\nHKCU\r\n\\Software\\ZeltoTest\\Sequence\r\nDWORD\r\nName\r\n1\r\n" + thenNotes, {},
            true, false},
        {"a binary value whose item is missing",
            copyDll + "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\Sequence\r\nBINARY\r\nBlob\r\nabsent.bin\r\n" + thenNotes,
            {Press(IDOK)}, true, false},
    };
    for (const EndingCase& c : cases) {
        SettingsScope each;
        std::vector<ShownBox> shown;
        // While the box is up, the file before it is in place; a run that
        // ends there is rolled back, and it is gone again.
        std::vector<BoxReply> replies = c.replies;
        // Without a box, nothing can check placement in the middle of the run, so the flag starts
        // true.
        bool placedBeforeTheBox = replies.empty();
        for (BoxReply& reply : replies) {
            // Each reply's callback is wrapped to check lib.dll first and then run the case's own
            // callback. That callback is captured by value so it outlives this loop.
            reply.meanwhile = [this, &placedBeforeTheBox, then = reply.meanwhile] {
                placedBeforeTheBox = FileExists(folder + L"lib.dll");
                if (then)
                    then();
            };
        }
        Install(c.script, {{"lib.dll", Fixture(L"marker-server.dll")}, {"notes.txt", "notes"}}, replies, shown);
        // One box per scripted reply, and no more were shown.
        EXPECT_EQ(shown.size(), c.replies.size()) << c.name;
        EXPECT_EQ(Settings().cancelled, c.cancelled) << c.name;
        EXPECT_EQ(MarkerCount(L"lib.dll registered"), c.dllsRegistered ? 1u : 0u) << c.name;
        EXPECT_EQ(ProgressText() == L"Registering Dlls", c.dllsRegistered) << c.name;
        EXPECT_TRUE(placedBeforeTheBox) << c.name << ": the first file was not placed before the box";
        EXPECT_EQ(FileExists(folder + L"lib.dll"), c.dllsRegistered)
            << c.name << (c.dllsRegistered ? ": the first file is gone" : ": the first file was not rolled back");
        // A run that does not reach its end shows the rollback status last, and one that does
        // shows the DLL status.
        EXPECT_EQ(ProgressText() == L"Rolling back changes", !c.dllsRegistered) << c.name;
        EXPECT_EQ(FileExists(folder + L"notes.txt"), c.dllsRegistered) << c.name << ": the sequence did not end there";
        // Markers and files are cleared by hand because the fixture's cleanup runs only after the
        // whole loop.
        ClearMarkers();
        DeleteFileW((folder + L"lib.dll").c_str());
        DeleteFileW((folder + L"notes.txt").c_str());
    }
}

// stored says whether the damaged item is kept uncoded. damage changes that entry's bytes, and
// unreadableMessage says whether an extra box comes first.
struct DamagedItem {
    const char* name;
    bool stored;
    void (*damage)(Bytes& archive, const EntryView& entry);
    bool unreadableMessage; // "unable to read" before the corrupted-file message
};

// Items are decoded ahead on a second thread; what the user and the machine
// see keeps its order: an item used twice, an item asked for out of turn
// (a registry value before its copy), an incompressible item that the
// second thread starts first since its decoding would hold the install up,
// stored items among the coded ones, and a damaged item, coded or stored,
// whose messages come at its turn, after the files before it and before
// nothing after it.
TEST_F(InstallSequenceTest, DecodingAheadKeepsEveryEffectInItsPlace)
{
    const std::string script =
        "[CopyFile]\r\nfirst.txt\r\n<Destination>first.txt\r\n"
        "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\Sequence\r\nBINARY\r\nBlob\r\nblob.bin\r\n"
        "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\Sequence\r\nBINARY\r\nStored Blob\r\nstored-blob.bin\r\n"
        "[CopyFile]\r\nblob.bin\r\n<Destination>blob.bin\r\n"
        "[CopyFile]\r\nfirst.txt\r\n<Destination>again\\first.txt\r\n"
        "[CopyFile]\r\nmedia.bin\r\n<Destination>media.bin\r\n"
        "[CopyFile]\r\nlarge.bin\r\n<Destination>large.bin\r\n"
        "[CopyFile]\r\nstored-blob.bin\r\n<Destination>stored-blob.bin\r\n"
        "[CopyFile]\r\nmedia.bin\r\n<Destination>again\\media.bin\r\n"
        "[CopyFile]\r\ndamaged.txt\r\n<Destination>damaged.txt\r\n"
        "[CopyFile]\r\nlast.txt\r\n<Destination>last.txt\r\n";
    // 3 MiB of pseudo-random bytes from a fixed seed, so every run gets the same content. Only the
    // top byte of each step is kept.
    std::string large(3 << 20, '\0');
    uint32_t noise = 12345;
    for (char& byte : large) {
        noise = noise * 1103515245u + 12345u;
        byte = static_cast<char>(noise >> 24);
    }
    // 2 MiB of random content, stored uncoded and copied twice by the script.
    const std::string media = RandomContent(2 << 20, 77);
    const DamagedItem damagedItems[] = {
        // A properties byte no decoder accepts, under a sum that fits.
        {"coded, unreadable", false,
            [](Bytes& archive, const EntryView& entry) {
                // This entry is resealed so its sum fits the changed byte. The stored case is not
                // resealed, so its entry sum fails.
                archive[entry.offset] = 225;
                ResealEntry(archive, entry.at);
            },
            true},
        // One byte of its data changed: its entry sum fails.
        {"stored, one byte changed", true,
            [](Bytes& archive, const EntryView& entry) { archive[entry.offset + entry.compressedSize - 1] ^= 0x01; },
            false},
    };
    for (const DamagedItem& damagedItem : damagedItems) {
        SCOPED_TRACE(damagedItem.name);
        SettingsScope each;
        TestItem damagedTxt {"damaged.txt", "damaged"};
        damagedTxt.stored = damagedItem.stored;
        Bytes archive = MakeArchive({{"setup.dat", script}, {"first.txt", "first"}, {"blob.bin", "blob bytes"},
            Stored("stored-blob.bin", "stored blob"), Stored("media.bin", media), {"large.bin", large}, damagedTxt,
            {"last.txt", "last"}});
        // The entry is located before the damage, so its offset and size come from the unchanged
        // archive.
        EntryView damaged = EntryNamed(archive, "damaged.txt");
        ASSERT_EQ(IsStoredEntry(archive, damaged), damagedItem.stored);
        damagedItem.damage(archive, damaged);
        // The trailer is resealed after either kind of damage, so the archive still opens and the
        // failure shows only at the damaged item's turn.
        ResealTrailer(archive);

        std::vector<ShownBox> shown;
        {
            // The payload is scoped so it is destroyed before the temporary folder is checked for
            // leftovers.
            TestPayload payload(std::move(archive), scratch.Path());
            ASSERT_TRUE(payload.Prepared());
            // What was placed before the damaged item is in place when its
            // message shows; the run then ends and is rolled back.
            // (Noted on the answering thread, checked on this one.)
            std::vector<std::string> notInPlace;
            // This runs on the thread that answers the box, so it only records names. The failures
            // are raised on the test thread after the run.
            auto effectsBeforeTheDamage = [&] {
                auto expect = [&](bool holds, const char* what) {
                    if (!holds)
                        notInPlace.push_back(what);
                };
                auto holds = [](const std::wstring& path, const std::string& bytes) {
                    return FileExists(path) && ReadBytes(path) == bytes;
                };
                expect(holds(folder + L"first.txt", "first"), "first.txt");
                expect(holds(folder + L"again\\first.txt", "first"), "again\\first.txt");
                expect(holds(folder + L"blob.bin", "blob bytes"), "blob.bin");
                expect(holds(folder + L"stored-blob.bin", "stored blob"), "stored-blob.bin");
                expect(RegistryBytes(HKEY_LOCAL_MACHINE, TestKey, L"Blob") == "blob bytes", "the value Blob");
                expect(RegistryBytes(HKEY_LOCAL_MACHINE, TestKey, L"Stored Blob") == "stored blob",
                    "the value Stored Blob");
                expect(holds(folder + L"large.bin", large), "large.bin");
                expect(holds(folder + L"media.bin", media), "media.bin");
                expect(holds(folder + L"again\\media.bin", media), "again\\media.bin");
                expect(!FileExists(folder + L"damaged.txt"), "no damaged.txt");
                expect(!FileExists(folder + L"last.txt"), "no last.txt: the install went on after the damaged item");
            };
            // The coded damage shows an "unable to read" box first. Only the last box, the
            // corruption message, runs the checks.
            BoxAnswerer user(damagedItem.unreadableMessage
                    ? std::vector<BoxReply> {Press(IDOK), Press(IDOK, effectsBeforeTheDamage)}
                    : std::vector<BoxReply> {Press(IDOK, effectsBeforeTheDamage)});
            // RunInstall gets no stop event here, so only the damaged item can end the run.
            RunReplayingHandBack([] { RunInstall(nullptr, nullptr); });
            shown = user.Finish();
            for (const std::string& what : notInPlace)
                ADD_FAILURE() << "not as it should be when the damaged item's message showed: " << what;
        }
        EXPECT_TRUE(Settings().cancelled);
        EXPECT_FALSE(FileExists(folder + L"first.txt")) << "the run was not rolled back";
        EXPECT_FALSE(FileExists(folder + L"large.bin")) << "the run was not rolled back";
        EXPECT_EQ(RegistryBytes(HKEY_LOCAL_MACHINE, TestKey, L"Blob"), "(missing)") << "the run was not rolled back";
        ASSERT_EQ(shown.size(), damagedItem.unreadableMessage ? 2u : 1u);
        if (damagedItem.unreadableMessage) {
            EXPECT_EQ(shown[0].text.rfind(L"Error whilst uncompressing '", 0), 0u) << Narrow(shown[0].text);
            EXPECT_NE(shown[0].text.find(L"', unable to read '"), std::wstring::npos) << Narrow(shown[0].text);
        }
        EXPECT_EQ(shown.back(),
            (ShownBox {L"Setup", L"This installation file is corrupted, please obtain a new copy.", OkButton,
                BoxIcon::Error}));
        // Temporary files whose names start with Ins or Ext would be left over from the run. None
        // may remain after the rollback.
        for (const std::wstring& name : TempLeftovers()) {
            EXPECT_NE(name.rfind(L"Ins", 0), 0u) << Narrow(name) << " was left behind";
            EXPECT_NE(name.rfind(L"Ext", 0), 0u) << Narrow(name) << " was left behind";
        }
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, TestKey);
        // The registry key and the install folder are cleared between the two damaged-item runs.
        RemoveFolderTree(XString(folder.c_str()), L"*.*");
    }
}

// Each 128-byte random block is followed by the same five letters, so coding finds only a little
// to shrink.
std::string BarelyCompressible(size_t size, uint32_t seed)
{
    std::string data;
    // For 200 KiB, blocks of 133 bytes take 1540 rounds to reach 204800 bytes, and the resize
    // trims the surplus.
    for (uint32_t block = 0; data.size() < size; ++block)
        data += RandomContent(128, seed + block) + "setup";
    data.resize(size);
    return data;
}

struct PackedCase {
    const char* name;
    const wchar_t* options;
    std::vector<std::string> stored;
};

// A project packed by the Windows packer: random data and data that coding
// would barely shrink are stored, text is coded (with --no-store every
// item is coded, as archives were before items could be stored); the
// install places each byte for byte.
TEST_F(InstallSequenceTest, PackedItemsStoredOrCodedInstallByteForByte)
{
    const std::wstring project = scratch / L"project\\";
    const std::string script = "[Project Name]\r\nZelto Sequence Test\r\n"
                               "[Install To]\r\n<Program Files>Zelto Sequence Test\\\r\n"
                               "[CopyFile]\r\nrandom.bin\r\n<Destination>random.bin\r\n"
                               "[CopyFile]\r\nbarely.bin\r\n<Destination>barely.bin\r\n"
                               "[CopyFile]\r\ntext.txt\r\n<Destination>text.txt\r\n";
    std::string text;
    // Lines are added until the text reaches at least 200 KiB of plainly repetitive content, which
    // coding shrinks.
    for (int line = 0; text.size() < (200u << 10); ++line)
        text += "Line " + std::to_string(line) + ": install the program files into the folder.\r\n";
    const std::vector<std::pair<std::wstring, std::string>> files = {{L"setup.dat", script},
        {L"random.bin", RandomContent(200 << 10, 90)}, {L"barely.bin", BarelyCompressible(200 << 10, 91)},
        {L"text.txt", text}};
    ASSERT_TRUE(CreateDirectoryW(project.c_str(), nullptr));
    for (const auto& file : files)
        WriteBytes(project + file.first, file.second);
    const PackedCase cases[] = {
        {"stored where coding does not pay", L"", {"barely.bin", "random.bin"}},
        {"--no-store", L"--no-store ", {}},
    };
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsScope each;
        const std::wstring setup = scratch / L"setup.exe";
        {
            // The project folder is passed without its trailing backslash. Non-empty options end
            // in a space so they stay apart from -o.
            ChildProcess packer(ProgramFolder() + L"zelto-pack.exe",
                std::wstring(L"--quiet ") + c.options + L"-o " + Quoted(setup) + L" "
                    + Quoted(project.substr(0, project.size() - 1)));
            // Waits up to 120000 ms for the packer to exit.
            ASSERT_EQ(packer.ExitCode(120000), 0u) << "zelto-pack did not pack the project";
        }
        // The payload is taken out of the built setup.exe and installed like any other archive.
        Bytes archive = PayloadOfSetup(setup);
        ASSERT_FALSE(archive.empty()) << "the setup carries no payload";
        std::vector<std::string> stored;
        for (const EntryView& entry : Entries(archive)) {
            if (IsStoredEntry(archive, entry))
                stored.push_back(entry.name);
        }
        // The stored names are compared in the order Entries lists them.
        EXPECT_EQ(stored, c.stored);

        std::vector<ShownBox> shown;
        {
            TestPayload payload(std::move(archive), scratch.Path());
            ASSERT_TRUE(payload.Prepared());
            BoxAnswerer user({});
            RunReplayingHandBack([] { RunInstall(nullptr, nullptr); });
            shown = user.Finish();
        }
        EXPECT_EQ(shown, std::vector<ShownBox>());
        EXPECT_FALSE(Settings().cancelled);
        for (const auto& file : files) {
            if (file.first != L"setup.dat") {
                // Every item except setup.dat must match its source bytes exactly.
                EXPECT_TRUE(ReadBytes(folder + file.first) == file.second) << Narrow(file.first) << " differs";
            }
        }
        RemoveFolderTree(XString(folder.c_str()), L"*.*");
        DeleteFileW(setup.c_str());
    }
}

TEST_F(InstallSequenceTest, ProgramsBeforeAnyCopiedFileRunWithoutTheUninstallerAndWithoutHandBack)
{
    // ran.txt only appears if the recorder ran in this process's install, since no [run] block is
    // handed back.
    SetEnvironmentVariableW(L"ZELTO_RECORD", (scratch / L"ran.txt").c_str());
    std::vector<ShownBox> shown;
    std::vector<Block> blocks = Install(
        "[RunAndWaitFile]\r\n" + Narrow(Program(L"recorder.exe")) + "\r\n--early\r\nPrerequisite\r\n", {}, {}, shown);
    // The variable is cleared so later runs of the recorder do not write here.
    SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
    EXPECT_TRUE(blocks.empty()) << "handed back before any file was copied";
    EXPECT_TRUE(FileExists(scratch / L"ran.txt")) << "the program did not run here";
    // With no file copied yet, the uninstaller is neither registered nor recorded, and no progress
    // range is set.
    EXPECT_FALSE(Settings().registeredOnce);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)).Text(), L"DisplayName"),
        L"(missing)");
    EXPECT_FALSE(FileExists(UninstallRecordPathFor(XString(Project)).Text()));
    ProgressState& progress = Settings().progress;
    XMutexLock hold(progress.mutex);
    EXPECT_EQ(progress.maximum, 0);
    EXPECT_EQ(progress.position, 0);
}

TEST_F(InstallSequenceTest, CancelToTheEarlierVersionQuestionInstallsNothing)
{
    // An existing uninstall entry whose paths do not exist makes the install ask about the earlier
    // version, whose version cannot be read.
    const std::wstring key = UninstallKeyPath(XString(Project)).Text();
    const std::wstring command = L"\"C:\\nowhere\\uninstall.exe\" --uninstall=\"C:\\nowhere\\record.dat\"";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"UninstallString", REG_SZ, command.c_str(),
        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    Settings().programVersion.Assign(L"2.0");
    std::vector<ShownBox> shown;
    // Cancel answers the only box. The copy never runs and the progress text stays empty.
    Install("[CopyFile]\r\nnotes.txt\r\n<Destination>notes.txt\r\n", {{"notes.txt", "notes"}}, {Press(IDCANCEL)},
        shown);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"Existing Version: [Unkonwn]"), std::wstring::npos) << Narrow(shown[0].text);
    EXPECT_TRUE(Settings().cancelled);
    EXPECT_FALSE(FileExists(folder + L"notes.txt"));
    EXPECT_EQ(ProgressText(), L"");
}

} // namespace
