// An install that fails, is cancelled or dies leaves the machine as it
// found it: every kind of change is undone wherever the install stops, a
// journal left by a copy that died is rolled back by the next start of
// setup and by what Windows runs at its next start, and a journal a user
// could have written is never replayed.
#include "changes/journal.h"
#include "core/xfile.h"
#include "engine/existingversion.h"
#include "engine/installsequence.h"
#include "engine/shellintegration.h"
#include "engine/uninstallregistration.h"
#include "enginekit.h"
#include "inuse.h"
#include "machine.h"
#include "machinesnapshot.h"
#include "msgbox.h"
#include "process/privatetemp.h"
#include "script/pathmacros.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"
#include "uidriver.h"
#include "uninstall/uninstallactions.h"
#include "wizard/uninstallwindow.h"
#include "wizardkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t VendorFolderName[] = L"Zelto Test Vendor";
const wchar_t TestKey[] = L"Software\\ZeltoTest\\Rollback";
const char UsersSettings[] = "the user's own settings";
// Where an elevated copy registers the journals it opens.
const wchar_t JournalsKey[] = L"Software\\ZeltoInstall\\Journals";

std::wstring Expanded(const wchar_t* text)
{
    XString expanded(text);
    ExpandMacros(expanded);
    return expanded.Text();
}

std::wstring VendorFolder()
{
    return ProgramFilesFolder() + VendorFolderName + L"\\";
}

// A journal as the installer writes it: UTF-16 with its signature line,
// then one change per line.
void WriteJournal(const std::wstring& folder, const std::vector<std::wstring>& entries)
{
    std::wstring text = L"\xFEFF";
    text += JournalSignature;
    text += L"\r\n";
    for (const std::wstring& entry : entries)
        text += entry + L"\r\n";
    WriteBytes(folder + JournalFileName,
        std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}

std::wstring WindowsTemp()
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp\\";
}

// The values of the RunOnce key whose name starts "Zelto Rollback".
std::vector<std::pair<std::wstring, std::wstring>> RollBackEntries()
{
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RunOnceKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return entries;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[1024];
        DWORD nameLength = 256;
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize)
            != ERROR_SUCCESS)
            break;
        if (std::wstring(name).rfind(L"Zelto Rollback", 0) == 0)
            entries.emplace_back(name, data);
    }
    RegCloseKey(key);
    return entries;
}

class RollbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallSettings& s = Settings();
        s.wow64 = On64BitWindows();
        s.silent = true;
        s.offerUninstallOld = false;
        s.handBackPath.Assign((scratch / L"handback.tmp").c_str());
        ClearMarkers();
        // As the runtime's start sets them.
        SetServerRegistration(CallServerRegistration);
        SetEarlierVersionRemoval(UninstallEarlierVersionInWindow);
    }
    void TearDown() override
    {
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, L"Software\\ZeltoTest");
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)).Text());
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"rollback-app.exe")).Text());
        DeleteFileW(UninstallRecordPathFor(XString(Project)).Text());
        RemoveTree(VendorFolder());
        RemoveTree(Expanded(L"<Start Programs>Zelto Rollback Test\\"));
        ClearMarkers();
    }

    // Installs `script` in this process, as the wizard's worker does
    // (registering the uninstaller at the end), with the change of number
    // `faultAt` failing (0: none). Returns whether the run was cancelled.
    bool Install(const std::string& script, std::vector<TestItem> items, int faultAt)
    {
        InstallSettings& s = Settings();
        s.projectName.Assign(Project);
        s.installFolder.Assign(folder.c_str());
        s.registeredOnce = false;
        s.uninstallerWanted = true;
        s.cancelled = false;
        s.rolledBack = false;
        s.faultAtChange = faultAt;
        s.dllRegistrations.DeleteAll();
        items.insert(items.begin(), TestItem {"setup.dat", script});
        TestPayload payload(items, scratch.Path());
        EXPECT_TRUE(payload.Prepared());
        InstallJob job;
        RunReplayingHandBack([&] { RunInstall(nullptr, &job); });
        DeleteFileW((scratch / L"handback.tmp").c_str());
        return Settings().cancelled;
    }

    static constexpr wchar_t Project[] = L"Zelto Rollback Test";
    SettingsScope restore;
    ScratchFolder scratch;
    const std::wstring folder = VendorFolder() + L"Rollback\\";
};

// One step of the table's script: what it changes, and its script lines.
struct Step {
    const char* change;
    std::string lines;
};

// The install fails at each step in turn: afterwards the machine is as it
// was before, the file the user had in the install folder byte for byte,
// the value that was there with its data. The step after the last
// completes the install, so the table holds every step.
TEST_F(RollbackTest, EveryKindOfChangeIsUndoneWhereverTheInstallStops)
{
    const Step steps[] = {
        {"a program placed where nothing stood, in a folder made for it, with its App Paths entry",
            "[CopyFile]\nrollback-app.exe\n<Destination>rollback-app.exe\n"},
        {"a file of the user's replaced", "[CopyFile]\nsettings.ini\n<Destination>settings.ini\n"},
        {"a file in use, to be replaced at the next restart", "[CopyFile]\nbusy.txt\n<Destination>busy.txt\n"},
        {"a file in a folder of its own", "[CopyFile]\nnotes.txt\n<Destination>docs\\deeper\\notes.txt\n"},
        {"a Start menu shortcut in a folder of its own",
            "[CreateIcon]\n<Destination>rollback-app.exe\n<Start Programs>Zelto Rollback Test\\App.lnk\n\nApp\n"},
        {"a value written in a key made for it",
            "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Rollback\\Made\nSTRING\nNew\n<Destination>\n"},
        {"a value that was there overwritten", "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Rollback\nSTRING\nExisting\nafter\n"},
        {"a number", "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Rollback\\Made\nDWORD\nCount\n42\n"},
        {"bytes from an item", "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Rollback\nBINARY\nBlob\nnotes.txt\n"},
        {"a COM server placed", "[CopyFile]\nserver-a.dll\n<Destination>server-a.dll\n"},
        {"a second COM server placed", "[CopyFile]\nserver-b.dll\n<Destination>server-b.dll\n"},
        {"a program run, which registers the uninstaller (its file, record and entry)",
            "[RunFile]\n<Destination>rollback-app.exe\n--ran\nRun\n"},
        {"a file placed after the uninstaller was registered", "[CopyFile]\nnotes.txt\n<Destination>last.txt\n"},
        // The COM servers are registered once every file is in place.
        {"a COM server registered", ""},
        {"a second COM server registered, after the first", ""},
    };
    std::string script = "[Project Name]\nZelto Rollback Test\n[Install To]\n" + Narrow(folder) + "\n";
    for (const Step& step : steps)
        script += step.lines;
    script = WithCrLf(script);
    const std::vector<TestItem> items = {{"rollback-app.exe", ReadBytes(Program(L"recorder.exe"))},
        {"settings.ini", "the vendor's settings"}, {"notes.txt", "notes"}, {"busy.txt", "the vendor's busy file"},
        {"server-a.dll", ReadBytes(Program(L"marker-server.dll"))},
        {"server-b.dll", ReadBytes(Program(L"marker-server.dll"))}};

    CreateDirectoryW(VendorFolder().c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"settings.ini", UsersSettings);
    WriteBytes(folder + L"busy.txt", "the user's busy file");
    FileHolder busy(folder + L"busy.txt");
    ASSERT_TRUE(busy.Holding());
    WriteRegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Existing", L"before");
    // The marker DLLs count in a key under this one, which stays.
    HKEY markersParent = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ZeltoTest", 0, nullptr, 0, KEY_READ, nullptr, &markersParent, nullptr);
    RegCloseKey(markersParent);
    const std::wstring pendingBefore = PendingRenames();
    const Snapshot before = SettledSnapshot(scratch.Path());

    const int count = static_cast<int>(std::size(steps));
    for (int failing = 1; failing <= count; ++failing) {
        const char* change = steps[failing - 1].change;
        EXPECT_TRUE(Install(script, items, failing)) << "failing at " << change << ": the install went on";
        EXPECT_TRUE(Settings().rolledBack) << "failing at " << change;
        for (const wchar_t* server : {L"server-a.dll", L"server-b.dll"}) {
            EXPECT_EQ(MarkerCount(server + std::wstring(L" unregistered")),
                MarkerCount(server + std::wstring(L" registered")))
                << "failing at " << change << ": " << Narrow(server) << " stayed registered";
        }
        if (failing == count) {
            EXPECT_EQ(MarkerCount(L"server-a.dll unregistered"), 1u) << "the first server's registration stayed";
        }
        ClearMarkers();
        const Snapshot after = TakeSnapshot(scratch.Path());
        for (const std::wstring& gone : Without(before, after))
            ADD_FAILURE() << "failing at " << change << ", not restored: " << Narrow(gone);
        for (const std::wstring& added : Without(after, before))
            ADD_FAILURE() << "failing at " << change << ", left behind: " << Narrow(added);
        EXPECT_EQ(ReadBytes(folder + L"settings.ini"), UsersSettings) << "failing at " << change;
        EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Existing"), L"before") << "failing at " << change;
        EXPECT_EQ(PendingRenames(), pendingBefore) << "failing at " << change << ": a restart replacement stayed";
    }

    EXPECT_FALSE(Install(script, items, count + 1)) << "the script has more steps than the table";
    EXPECT_FALSE(Settings().rolledBack);
    EXPECT_EQ(ReadBytes(folder + L"last.txt"), "notes") << "the install did not reach its end";
    EXPECT_EQ(MarkerCount(L"server-b.dll registered"), 1u);
    EXPECT_EQ(MarkerCount(L"server-b.dll unregistered"), 0u);
    EXPECT_EQ(ReadBytes(folder + L"settings.ini"), "the vendor's settings");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Existing"), L"after");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)).Text(), L"DisplayName"),
        Project);
    EXPECT_NE(PendingRenames(), pendingBefore) << "the file in use was not queued for the restart";
    busy.Release();
    ForgetPendingRenamesUnder(folder);
}

// Journals planted where a user can write them: in the user's temporary
// folder, and in a folder of the Windows folder's Temp that a user made
// (every user may make one there). Neither is replayed, by the start of
// setup nor by a command line naming it; one in a private folder is.
TEST_F(RollbackTest, OnlyAJournalAnInstallRegisteredIsReplayed)
{
    const std::wstring victim = scratch / L"victim.txt";
    auto plant = [&](const std::wstring& where) {
        CreateDirectoryW(where.c_str(), nullptr);
        WriteJournal(where, {std::wstring(L"file\t") + victim});
    };
    const std::wstring name = L"ZTO0123456789ABCDEF0123456789ABCDEF";
    const std::wstring inUsersTemp = scratch / (name + L"\\");
    const std::wstring madeByAUser = WindowsTemp() + name + L"\\";
    plant(inUsersTemp);
    plant(madeByAUser);
    WriteBytes(victim, "still here");

    EXPECT_FALSE(IsJournalFolder(XString(madeByAUser.c_str())));
    EXPECT_EQ(RollBackLeftJournals(XString()), 0);
    EXPECT_TRUE(FileExists(victim)) << "a journal a user could write was replayed at the start of setup";
    for (const std::wstring& named : {inUsersTemp, madeByAUser}) {
        std::wstring bare = named.substr(0, named.size() - 1);
        ChildProcess rollback(Program(L"zelto-setup.exe"), std::wstring(RollBackSwitch) + L"=\"" + bare + L"\"");
        ASSERT_TRUE(rollback.Started());
        rollback.ExitCode(60000);
        EXPECT_TRUE(FileExists(victim)) << "the journal named on the command line was replayed: " << Narrow(named);
    }
    RemoveTree(madeByAUser);

    // The same journal in a folder made as the installer makes its own,
    // registered for rollback as the elevated copy registers it.
    std::wstring privateFolder;
    {
        PrivateTempFolder made;
        ASSERT_TRUE(made.Create()) << Narrow(made.Failure().Text());
        privateFolder = made.Path().Text();
        WriteJournal(privateFolder, {std::wstring(L"file\t") + victim});
        std::wstring bare = privateFolder.substr(0, privateFolder.size() - 1);
        EXPECT_FALSE(IsJournalFolder(made.Path())) << "a private folder no install registered";
        WriteRegistryText(HKEY_LOCAL_MACHINE, JournalsKey, bare.substr(bare.rfind(L'\\') + 1).c_str(), bare);
        ASSERT_TRUE(IsJournalFolder(made.Path()));
        ChildProcess rollback(Program(L"zelto-setup.exe"), std::wstring(RollBackSwitch) + L"=\"" + bare + L"\"");
        ASSERT_TRUE(rollback.Started());
        rollback.ExitCode(60000);
        EXPECT_FALSE(FileExists(victim)) << "the private folder's journal was not replayed";
    }
    EXPECT_FALSE(FolderExists(privateFolder));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, JournalsKey)) << "the journal's registration stayed";
}

// A silent install that meets a destination it cannot use ends with 1603,
// and the user's value it overwrote under HKEY_CURRENT_USER (written by
// the user's process) is put back, and the one it added removed.
TEST_F(RollbackTest, TheUsersValuesAreRolledBackByTheUsersProcess)
{
    const std::wstring userKey = L"Software\\ZeltoTest\\RollbackUser";
    WriteRegistryText(HKEY_CURRENT_USER, userKey, L"Theme", L"the user's");
    SetupProject project(ScriptHead("Zelto Rollback Test", folder)
        + "[CopyFile]\nnotes.txt\n<Destination>notes.txt\n"
          "[Registry]\nHKCU\nSoftware\\ZeltoTest\\RollbackUser\nSTRING\nTheme\nthe vendor's\n"
          "[Registry]\nHKCU\nSoftware\\ZeltoTest\\RollbackUser\nDWORD\nAdded\n7\n"
          "[CopyFile]\nnotes.txt\n<Misspelt Macro>notes.txt\n");
    project.AddFile(L"notes.txt", "notes");
    const std::wstring setup = project.Pack(Runtime::Product, ScriptErrors::Allowed);
    ASSERT_FALSE(setup.empty());
    const std::wstring log = scratch / L"run.log";
    ChildProcess run(setup, L"--silent --exitcode --log=\"" + log + L"\"");
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.ExitCode(180000), 1603u);
    const std::string logged = FileExists(log) ? ReadBytes(log) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    EXPECT_FALSE(FileExists(folder + L"notes.txt")) << "the file placed was not rolled back";
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, userKey, L"Theme"), L"the user's");
    EXPECT_EQ(RegistryNumber(HKEY_CURRENT_USER, userKey, L"Added"), 0xDEADBEEFu) << "the value added stayed";
    DeleteRegistryKey(HKEY_CURRENT_USER, L"Software\\ZeltoTest");
}

// Version 1 of the project installed, then version 2 run as a user runs it,
// answering Yes to "Uninstall existing before installing new?": the
// install removes version 1 itself, within its transaction.
class UpgradeTest : public RollbackTest {
protected:
    void SetUp() override
    {
        RollbackTest::SetUp();
        // The uninstall takes values away and leaves their keys, which
        // other software may share: these stand before, as on a machine
        // the vendor's software was on.
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            HKEY made = nullptr;
            RegCreateKeyExW(root, root == HKEY_CURRENT_USER ? UserKey : TestKey, 0, nullptr, 0, KEY_READ, nullptr,
                &made, nullptr);
            RegCloseKey(made);
        }
        before_ = SettledSnapshot(scratch.Path());
    }
    void TearDown() override
    {
        DeleteRegistryKey(HKEY_CURRENT_USER, L"Software\\ZeltoTest");
        RollbackTest::TearDown();
    }

    std::string Script(const char* version, const std::string& body) const
    {
        return WithCrLf("[Project Name]\nZelto Rollback Test\n[ProgramVersion]\n" + std::string(version)
            + "\n[Install To]\n" + Narrow(folder) + "\n" + body);
    }

    // Every kind of change an uninstall takes back: files (one of them a
    // COM server), a shortcut in a folder of its own, values of the
    // machine's and of the user's, and the App Paths entry.
    void InstallVersion1()
    {
        const std::string body = "[CopyFile]\napp.exe\n<Destination>app.exe\n"
                                 "[CopyFile]\nold.txt\n<Destination>data\\old.txt\n"
                                 "[CopyFile]\nserver-a.dll\n<Destination>server-a.dll\n"
                                 "[CreateIcon]\n<Destination>app.exe\n<Start Programs>Zelto Rollback Test\\App.lnk\n\nApp\n"
                                 "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Rollback\nSTRING\nVersion\n1.0\n"
                                 "[Registry]\nHKCU\nSoftware\\ZeltoTest\\RollbackUser\nSTRING\nTheme\nversion 1\n";
        EXPECT_FALSE(Install(Script("1.0", body),
            {{"app.exe", "version 1"}, {"old.txt", "only version 1 has this"},
                {"server-a.dll", ReadBytes(Program(L"marker-server.dll"))}},
            0));
        ASSERT_EQ(ReadBytes(folder + L"app.exe"), "version 1");
        ASSERT_EQ(MarkerCount(L"server-a.dll registered"), 1u);
        ClearMarkers();
        // As the user's process writes it, from what the install handed
        // back.
        WriteRegistryText(HKEY_CURRENT_USER, UserKey, L"Theme", L"version 1");
    }

    // Version 2, with its change of number `faultAt` failing (0: none).
    // Returns whether it was cancelled; the question was asked once.
    bool InstallVersion2(int faultAt)
    {
        const std::string body = "[CopyFile]\napp.exe\n<Destination>app.exe\n"
                                 "[CopyFile]\nnew.txt\n<Destination>new.txt\n"
                                 "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Rollback\nSTRING\nVersion\n2.0\n";
        InstallSettings& s = Settings();
        s.silent = false;
        s.offerUninstallOld = true;
        s.programVersion.Assign(L"2.0");
        BoxAnswerer user({Press(IDYES)});
        const bool cancelled
            = Install(Script("2.0", body), {{"app.exe", "version 2"}, {"new.txt", "only version 2 has this"}}, faultAt);
        EXPECT_EQ(user.Finish().size(), 1u) << "not the one question about the existing version";
        s.silent = true;
        s.offerUninstallOld = false;
        return cancelled;
    }

    // The uninstaller's work, from the record the install registered.
    void Uninstall()
    {
        InstallSettings& s = Settings();
        s.projectName.Assign(Project);
        s.uninstallRecordPath = UninstallRecordPathFor(s.projectName);
        s.installFolder = ReadInstalledFolder(s.projectName);
        EXPECT_EQ(UninstallApplication(nullptr).Result(), RunOutcome::Completed);
    }

    void ExpectAsBeforeVersion1(const char* when)
    {
        const Snapshot after = TakeSnapshot(scratch.Path());
        for (const std::wstring& gone : Without(before_, after))
            ADD_FAILURE() << when << ", gone: " << Narrow(gone);
        for (const std::wstring& added : Without(after, before_)) {
            if (!IsLeftover(added))
                ADD_FAILURE() << when << ", left behind: " << Narrow(added);
        }
    }

    static constexpr wchar_t UserKey[] = L"Software\\ZeltoTest\\RollbackUser";
    Snapshot before_;
};

// Version 2 fails after version 1 was removed and its first file placed:
// version 1 is back as it was (its files byte for byte, its COM server
// registered again, its shortcut, values, Uninstall entry and record), and
// its uninstaller then removes it cleanly.
TEST_F(UpgradeTest, AFailedUpgradeLeavesTheEarlierVersionWorking)
{
    InstallVersion1();
    const Snapshot installed = TakeSnapshot(scratch.Path());

    EXPECT_TRUE(InstallVersion2(2)) << "version 2 went on past its fault";
    EXPECT_TRUE(Settings().rolledBack);
    EXPECT_EQ(MarkerCount(L"server-a.dll unregistered"), 1u) << "version 1 was not uninstalled first";
    EXPECT_EQ(MarkerCount(L"server-a.dll registered"), 1u) << "version 1's COM server was not registered again";
    ClearMarkers();
    const Snapshot after = TakeSnapshot(scratch.Path());
    for (const std::wstring& gone : Without(installed, after))
        ADD_FAILURE() << "not restored: " << Narrow(gone);
    for (const std::wstring& added : Without(after, installed))
        ADD_FAILURE() << "left behind: " << Narrow(added);
    EXPECT_EQ(ReadBytes(folder + L"app.exe"), "version 1");
    EXPECT_EQ(ReadBytes(folder + L"data\\old.txt"), "only version 1 has this");
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, UserKey, L"Theme"), L"version 1");
    EXPECT_EQ(std::wstring(ReadRecordVersion(UninstallRecordPathFor(XString(Project))).Text()), L"1.0");

    Uninstall();
    EXPECT_EQ(MarkerCount(L"server-a.dll unregistered"), 1u);
    ClearMarkers();
    ExpectAsBeforeVersion1("after version 1's uninstall");
}

// The same upgrade completing: version 1's files that version 2 lacks are
// gone, its COM server unregistered, and version 2's uninstall leaves the
// machine as it was before version 1.
TEST_F(UpgradeTest, ACompletedUpgradeReplacesTheEarlierVersion)
{
    InstallVersion1();
    EXPECT_FALSE(InstallVersion2(0));
    EXPECT_FALSE(Settings().rolledBack);
    EXPECT_EQ(MarkerCount(L"server-a.dll unregistered"), 1u);
    EXPECT_EQ(ReadBytes(folder + L"app.exe"), "version 2");
    EXPECT_FALSE(FileExists(folder + L"data\\old.txt"));
    EXPECT_FALSE(FileExists(folder + L"server-a.dll"));
    EXPECT_FALSE(FileExists(Expanded(L"<Start Programs>Zelto Rollback Test\\App.lnk")));
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, UserKey, L"Theme"), L"(missing)");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Version"), L"2.0");
    EXPECT_EQ(std::wstring(ReadRecordVersion(UninstallRecordPathFor(XString(Project))).Text()), L"2.0");
    ClearMarkers();

    Uninstall();
    ExpectAsBeforeVersion1("after version 2's uninstall");
}

// A setup whose install is held at a program it runs between its files,
// then its elevated copy killed there, as a crash or a lost power would
// end it.
class CrashTest : public RollbackTest {
protected:
    void SetUp() override
    {
        RollbackTest::SetUp();
        opened_ = CreateEventW(nullptr, TRUE, FALSE, OpenedEvent);
        release_ = CreateEventW(nullptr, TRUE, FALSE, ReleaseEvent);
    }
    void TearDown() override
    {
        SetEvent(release_);
        CloseHandle(opened_);
        CloseHandle(release_);
        RollbackTest::TearDown();
    }

    // Starts the setup silently, waits until the install is held by the
    // gate, kills the elevated copy and lets the user's process end.
    void InstallAndKill(const std::wstring& setup)
    {
        ResetEvent(opened_);
        ResetEvent(release_);
        ChildProcess user(setup, L"--silent");
        ASSERT_TRUE(user.Started());
        const DWORD copy = WaitForElevatedCopy(user.Id());
        ASSERT_NE(copy, 0u) << "no elevated copy started";
        ASSERT_EQ(WaitForSingleObject(opened_, 120000), WAIT_OBJECT_0) << "the install never reached the gate";
        HANDLE elevated = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, copy);
        ASSERT_NE(elevated, nullptr);
        TerminateProcess(elevated, 9);
        WaitForSingleObject(elevated, 60000);
        CloseHandle(elevated);
        SetEvent(release_);
        EXPECT_NE(user.ExitCode(120000), static_cast<DWORD>(STILL_ACTIVE)) << "the user's process never ended";
    }

    std::wstring CrashSetup()
    {
        setups_.push_back(std::make_unique<SetupProject>(ScriptHead("Zelto Rollback Test", folder)
            + "[CopyFile]\nrollback-app.exe\n<Destination>rollback-app.exe\n"
              "[CopyFile]\nsettings.ini\n<Destination>settings.ini\n"
              "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Rollback\nSTRING\nExisting\nafter\n"
              "[CopyFile]\ngate.exe\n<Destination>gate.exe\n"
              "[RunAndWaitFile]\n<Destination>gate.exe\n"
            + Narrow(OpenedEvent) + " " + Narrow(ReleaseEvent) + "\nHeld\n"
              "[CopyFile]\nnotes.txt\n<Destination>notes.txt\n"));
        SetupProject& project = *setups_.back();
        project.AddProgram(L"rollback-app.exe", L"recorder.exe");
        project.AddProgram(L"gate.exe", L"gate.exe");
        project.AddFile(L"settings.ini", "the vendor's settings");
        project.AddFile(L"notes.txt", "notes");
        return project.Pack();
    }

    void ExpectAsBefore(const char* when)
    {
        EXPECT_FALSE(FileExists(folder + L"rollback-app.exe")) << when;
        EXPECT_FALSE(FileExists(folder + L"gate.exe")) << when;
        EXPECT_EQ(ReadBytes(folder + L"settings.ini"), UsersSettings) << when;
        EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Existing"), L"before") << when;
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"rollback-app.exe")).Text())) << when;
        EXPECT_TRUE(RollBackEntries().empty()) << when << ": the RunOnce entry stayed";
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, JournalsKey)) << when << ": the registration stayed";
    }

    void PrepareMachine()
    {
        CreateDirectoryW(VendorFolder().c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteBytes(folder + L"settings.ini", UsersSettings);
        WriteRegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Existing", L"before");
    }

    static constexpr wchar_t OpenedEvent[] = L"ZeltoRollbackGateOpened";
    static constexpr wchar_t ReleaseEvent[] = L"ZeltoRollbackGateRelease";
    HANDLE opened_ = nullptr;
    HANDLE release_ = nullptr;
    std::vector<std::unique_ptr<SetupProject>> setups_;
};

// Killed in the middle: the files, the value and the RunOnce entry are
// there; Windows' next start runs the entry, which puts the machine back.
TEST_F(CrashTest, WhatWindowsRunsAtItsNextStartRollsBackAnInstallThatDied)
{
    PrepareMachine();
    const std::wstring setup = CrashSetup();
    ASSERT_FALSE(setup.empty());
    InstallAndKill(setup);
    EXPECT_TRUE(FileExists(folder + L"rollback-app.exe")) << "the install was killed before its first file";
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, TestKey, L"Existing"), L"after");
    const auto entries = RollBackEntries();
    ASSERT_EQ(entries.size(), 1u) << "the journal registered no RunOnce entry";
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, JournalsKey)) << "the journal was not registered";

    // Windows restarts: wineboot runs the machine's RunOnce entries, and
    // waits for them.
    ASSERT_TRUE(RestartThePrefix());
    ExpectAsBefore("after Windows' next start");
}

// Killed in the middle, then any setup started on the machine: it rolls
// the dead install back before its own.
TEST_F(CrashTest, TheNextStartOfSetupRollsBackAnInstallThatDied)
{
    PrepareMachine();
    const std::wstring setup = CrashSetup();
    ASSERT_FALSE(setup.empty());
    InstallAndKill(setup);
    ASSERT_TRUE(FileExists(folder + L"rollback-app.exe")) << "the install was killed before its first file";

    const std::wstring otherFolder = VendorFolder() + L"Other\\";
    SetupProject other(ScriptHead("Zelto Other Test", otherFolder) + "[NoUnInstall]\n"
        + "[CopyFile]\nnotes.txt\n<Destination>notes.txt\n");
    other.AddFile(L"notes.txt", "other");
    const std::wstring otherSetup = other.Pack();
    ChildProcess next(otherSetup, L"--silent --exitcode");
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.ExitCode(180000), 0u);
    EXPECT_TRUE(FileExists(otherFolder + L"notes.txt")) << "the other setup did not install";
    ExpectAsBefore("after the next setup started");
}

// A program the install started from a file it placed over the user's is
// still running when the install fails: that file cannot be put back
// before Windows restarts. The run says so with its own code, and the
// restart puts the user's file back.
class HeldFileTest : public CrashTest {};

TEST_F(HeldFileTest, AFileInUseIsPutBackWhenWindowsRestarts)
{
    CreateDirectoryW(VendorFolder().c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"tool.exe", "the user's tool");
    SetupProject project(ScriptHead("Zelto Rollback Test", folder)
        + "[CopyFile]\ngate.exe\n<Destination>tool.exe\n"
          "[RunFile]\n<Destination>tool.exe\n"
        + Narrow(OpenedEvent) + " " + Narrow(ReleaseEvent)
        + "\nHeld\n"
          "[CopyFile]\nnotes.txt\n<Misspelt Macro>notes.txt\n");
    project.AddProgram(L"gate.exe", L"gate.exe");
    project.AddFile(L"notes.txt", "notes");
    const std::wstring setup = project.Pack(Runtime::Product, ScriptErrors::Allowed);
    ASSERT_FALSE(setup.empty());
    const std::wstring log = scratch / L"run.log";
    ChildProcess run(setup, L"--silent --exitcode --log=\"" + log + L"\"");
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.ExitCode(180000), 3017u) << "not the code of a rollback a restart finishes";
    const std::string logged = FileExists(log) ? ReadBytes(log) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    EXPECT_EQ(WaitForSingleObject(opened_, 60000), WAIT_OBJECT_0) << "the program never ran";
    EXPECT_NE(PendingRenames().find(L"tool.exe-ZTORESTORE"), std::wstring::npos)
        << "the user's file is not queued to be put back";
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)).Text()));

    // The program ends, then Windows restarts.
    SetEvent(release_);
    ASSERT_TRUE(ui::WaitUntil([&] {
        HANDLE file = CreateFileW((folder + L"tool.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        return true;
    })) << "the program never let go of its file";
    ASSERT_TRUE(RestartThePrefix());
    // Compared as a whole: the program that stood in its place would fill
    // the failure message.
    EXPECT_TRUE(ReadBytes(folder + L"tool.exe") == "the user's tool") << "the restart did not put the user's file back";
    EXPECT_FALSE(FileExists(folder + L"tool.exe-ZTORESTORE"));
}

} // namespace
