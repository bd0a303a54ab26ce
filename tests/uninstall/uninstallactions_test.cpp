// Undoing installations: an application installed by RunInstall removed
// again by RunUninstall, with only the documented leftovers; files shared
// with another installed application kept until the last one goes;
// uninstall programs, files in use (a real restart of the prefix with
// wineboot -r), folders left empty, and the record read line by line.
#include "uninstall/uninstallactions.h"

#include "core/xfile.h"
#include "engine/installsequence.h"
#include "engine/shellintegration.h"
#include "engine/uninstallregistration.h"
#include "enginekit.h"
#include "machine.h"
#include "machinesnapshot.h"
#include "msgbox.h"
#include "script/pathmacros.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const wchar_t Caption[] = L"UnInstaller";
const wchar_t VendorFolderName[] = L"Zelto Test Vendor";
const wchar_t TestKey[] = L"Software\\ZeltoTest";
const wchar_t DocumentClass[] = L"Software\\Classes\\ZeltoTest.Document";
const wchar_t DocumentExtension[] = L"Software\\Classes\\.zeltodoc";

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

// The lines the recorder program wrote: its command line, its own path
// and its parent's process id.
std::vector<std::string> RecordedLines(const std::wstring& path)
{
    std::string text = FileExists(path) ? ReadBytes(path) : "";
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start - (end > start && text[end - 1] == '\r' ? 1 : 0)));
    return lines;
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class UninstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearMarkers();
        Settings().wow64 = On64BitWindows();
        Settings().silent = true;
        Settings().offerUninstallOld = false;
        uninstallerFolderExisted_ = FolderExists(UninstallerFolder().Text());
    }
    void TearDown() override
    {
        for (const std::wstring& project : projects_) {
            DeleteRegistryKey(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(project.c_str())).Text());
            DeleteFileW(UninstallRecordPathFor(XString(project.c_str())).Text());
        }
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, TestKey);
        DeleteRegistryKey(HKEY_CURRENT_USER, TestKey);
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, SavedPathKey);
        DeleteRegistryKey(HKEY_CURRENT_USER, SavedPathKey);
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"app.exe")).Text());
        if (!uninstallerFolderExisted_) {
            DeleteFileW((std::wstring(UninstallerFolder().Text()) + UninstallerName).c_str());
            RemoveDirectoryW(UninstallerFolder().Text());
        }
        RemoveTree(VendorFolder());
        ClearMarkers();
    }

    // Installs `script` silently as `project` into `folder`, with the
    // payload `items` beside it, and registers its uninstaller.
    void Install(const std::wstring& project, const std::wstring& folder, const std::string& script,
        std::vector<TestItem> items)
    {
        projects_.push_back(project);
        InstallSettings& s = Settings();
        s.projectName.Assign(project.c_str());
        s.installFolder.Assign(folder.c_str());
        s.handBackPath.Assign((scratch / L"handback.tmp").c_str());
        s.registeredOnce = false;
        s.uninstallerWanted = true;
        s.cancelled = false;
        s.dllRegistrations.DeleteAll();
        items.insert(items.begin(), TestItem {"setup.dat", script});
        TestPayload payload(items, scratch.Path());
        ASSERT_TRUE(payload.Prepared());
        RunReplayingHandBack([] { RunInstall(nullptr, nullptr); });
        ASSERT_FALSE(Settings().cancelled) << "the install of " << Narrow(project) << " ended early";
        // What the finish page does when no program of the script has.
        RegisterUninstaller();
        DeleteFileW((scratch / L"handback.tmp").c_str());
    }

    // Uninstalls `project` as the uninstaller does: its record, the folder
    // its Uninstall entry names, the uninstaller's caption. Returns the
    // message boxes shown, answered by `replies`.
    // How the last uninstall ended.
    RunOutcome outcome;

    std::vector<ShownBox> Uninstall(const std::wstring& project, std::vector<BoxReply> replies = {})
    {
        projects_.push_back(project);
        InstallSettings& s = Settings();
        s.projectName.Assign(project.c_str());
        s.uninstallRecordPath = UninstallRecordPathFor(s.projectName);
        s.installFolder = ReadInstalledFolder(s.projectName);
        s.messageCaption.Assign(Caption);
        BoxAnswerer user(std::move(replies));
        RunReplayingHandBack([this] { outcome = UninstallApplication(nullptr); });
        return user.Finish();
    }

    // A record written by hand, registered under `project` with the
    // install folder `installTo` (none when empty).
    void Register(const std::wstring& project, const std::string& record, const std::wstring& installTo)
    {
        projects_.push_back(project);
        CreateDirectoryW(UninstallerFolder().Text(), nullptr);
        WriteBytes(UninstallRecordPathFor(XString(project.c_str())).Text(), record);
        const std::wstring key = UninstallKeyPath(XString(project.c_str())).Text();
        WriteRegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayName", project);
        if (!installTo.empty())
            WriteRegistryText(HKEY_LOCAL_MACHINE, key, L"InstallTo", installTo);
    }

    std::pair<int, int> Progress() const
    {
        ProgressState& progress = Settings().progress;
        XMutexLock hold(progress.mutex);
        return {progress.position, progress.maximum};
    }

    static std::string Fixture(const wchar_t* name) { return ReadBytes(Program(name)); }

    SettingsScope restore;
    ScratchFolder scratch;
    std::vector<std::wstring> projects_;
    bool uninstallerFolderExisted_ = false;
};

const char RoundTripScript[] =
    "[Project Name]\r\nZelto Round Trip\r\n"
    "[ProgramVersion]\r\n1.2.3\r\n"
    "[Install To]\r\n<Program Files>Zelto Test Vendor\\Round Trip\r\n"
    "[Action]\r\nCopying files\r\n"
    "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n"
    "[CopyFile]\r\nlib.dll\r\n<Destination>bin\\lib.dll\r\n"
    "[CopyFile]\r\nnotes.txt\r\n<Destination>docs\\notes__ZTO_WIN64.txt\r\n"
    "[CopyFile]\r\nnotes.txt\r\n<Destination>docs\\notes__ZTO_UNICODE.txt\r\n"
    "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>Zelto Round Trip\\App.lnk\r\n--menu\r\nStart menu\r\n"
    "[CreateIcon]\r\n<Destination>app.exe\r\n<DeskTop>Zelto Round Trip.lnk\r\n\r\nDesktop\r\n"
    "[CreateIcon]\r\n<Destination>app.exe\r\n<Destination>Later.lnk\r\n\r\nOptional - A shortcut offered later\r\n"
    "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\RoundTrip\r\nSTRING\r\nFolder\r\n<Destination>\r\n"
    "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\RoundTrip\r\nDWORD\r\nCount\r\n42\r\n"
    "[Registry]\r\nHKLM\r\nSoftware\\ZeltoTest\\RoundTrip\r\nBINARY\r\nBlob\r\nnotes.txt\r\n"
    "[Registry]\r\nHKCU\r\nSoftware\\ZeltoTest\\RoundTrip\r\nSTRING\r\nWhere\r\n<Destination>\r\n"
    "[Message]\r\nInstalled.\r\nInformation\r\n"
    "[UninstallAction]\r\n<Destination>app.exe\r\n--uninstalling\r\n"
    "[RunFile]\r\n<Destination>app.exe\r\n--later\r\nOptional - Start the app\r\n";

TEST_F(UninstallTest, AnInstallationIsUndoneUpToTheDocumentedLeftovers)
{
    const std::wstring folder = VendorFolder() + L"Round Trip\\";
    const std::wstring recorded = scratch / L"uninstalling.txt";
    SetEnvironmentVariableW(L"ZELTO_RECORD", recorded.c_str());
    Settings().savedPath = true;
    Settings().savedPathValueName.Assign(L"RoundTrip");

    const Snapshot before = SettledSnapshot(scratch.Path());
    Install(L"Zelto Round Trip", folder, RoundTripScript,
        {{"app.exe", Fixture(L"recorder.exe")}, {"lib.dll", Fixture(L"marker-server.dll")}, {"notes.txt", "notes"}});
    ASSERT_TRUE(FileExists(folder + L"app.exe"));
    ASSERT_TRUE(FileExists(Expanded(L"<Start Programs>Zelto Round Trip\\App.lnk")));
    ASSERT_EQ(MarkerCount(L"lib.dll registered"), 1u);

    std::vector<ShownBox> shown = Uninstall(L"Zelto Round Trip");
    SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
    EXPECT_TRUE(shown.empty());
    const std::vector<std::string> uninstalling = RecordedLines(recorded);
    ASSERT_FALSE(uninstalling.empty()) << "the uninstall program did not run";
    EXPECT_EQ(uninstalling[0], Narrow(Quoted(folder + L"app.exe")) + " --uninstalling");
    EXPECT_EQ(MarkerCount(L"lib.dll unregistered"), 1u);
    EXPECT_FALSE(Settings().restartNeeded);
    ClearMarkers();
    DeleteFileW(recorded.c_str());

    const Snapshot after = TakeSnapshot(scratch.Path());
    for (const std::wstring& gone : Without(before, after))
        ADD_FAILURE() << "removed what was there before: " << Narrow(gone);
    bool emptyKeyKept = false;
    for (const std::wstring& added : Without(after, before)) {
        EXPECT_TRUE(IsLeftover(added)) << "left behind: " << Narrow(added);
        emptyKeyKept = emptyKeyKept || (added.rfind(L"key hklm", 0) == 0 && EndsWith(added, L"\\zeltotest\\roundtrip"));
    }
    EXPECT_TRUE(emptyKeyKept) << "the key of the \"[Registry]\" values was deleted";
}

// Two applications in one folder list the same DLL: it stays, registered,
// with its folder, until the second one is removed. The second lists it
// under a variant name, which counts as the same file.
TEST_F(UninstallTest, AFileTwoApplicationsListStaysUntilTheLastOneIsRemoved)
{
    const std::wstring folder = VendorFolder() + L"Shared\\";
    Install(L"Zelto Shared A", folder,
        "[CopyFile]\r\nlib.dll\r\n<Destination>lib.dll\r\n[CopyFile]\r\na.txt\r\n<Destination>a.txt\r\n",
        {{"lib.dll", Fixture(L"marker-server.dll")}, {"a.txt", "a"}});
    Install(L"Zelto Shared B", folder,
        "[CopyFile]\r\nlib.dll\r\n<Destination>lib__ZTO_UNICODE.dll\r\n[CopyFile]\r\nb.txt\r\n<Destination>b.txt\r\n",
        {{"lib.dll", Fixture(L"marker-server.dll")}, {"b.txt", "b"}});
    ASSERT_TRUE(FileExists(folder + L"lib.dll"));

    Uninstall(L"Zelto Shared A");
    EXPECT_FALSE(FileExists(folder + L"a.txt"));
    EXPECT_TRUE(FileExists(folder + L"lib.dll")) << "the DLL the other application needs was removed";
    EXPECT_EQ(MarkerCount(L"lib.dll unregistered"), 0u) << "the DLL the other application needs was unregistered";
    EXPECT_TRUE(FileExists(folder + L"b.txt"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(L"Zelto Shared A")).Text()));
    EXPECT_FALSE(FileExists(UninstallRecordPathFor(XString(L"Zelto Shared A")).Text()));

    Uninstall(L"Zelto Shared B");
    EXPECT_FALSE(FileExists(folder + L"lib.dll"));
    EXPECT_EQ(MarkerCount(L"lib.dll unregistered"), 1u);
    EXPECT_FALSE(FolderExists(folder)) << "the folder left empty stays";
    EXPECT_FALSE(FolderExists(VendorFolder())) << "the vendor's folder left empty stays";
    EXPECT_TRUE(FolderExists(ProgramFilesFolder()));
}

// The uninstall programs run in record order before anything is removed:
// programs and batch files waited for, a document never opened (the
// uninstaller has administrator rights), a missing program reported. A program is started quoted, so a
// program planted where its unquoted path would lead never runs.
TEST_F(UninstallTest, UninstallProgramsRunFirstAndInTheirWay)
{
    const std::wstring folder = scratch / L"My App\\";
    const std::wstring planted = scratch / L"My.exe";
    const std::wstring recorder = Program(L"recorder.exe");
    ASSERT_TRUE(CopyFileW(recorder.c_str(), planted.c_str(), FALSE));
    WriteRegistryText(HKEY_LOCAL_MACHINE, DocumentExtension, L"", L"ZeltoTest.Document");
    WriteRegistryText(HKEY_LOCAL_MACHINE, std::wstring(DocumentClass) + L"\\shell\\open\\command", L"",
        Quoted(recorder) + L" --record=" + scratch / L"opened.txt" + L" \"%1\"");
    const std::string batch =
        "@set ZELTO_RECORD=" + Narrow(scratch / L"batch.txt") + "\r\n@\"" + Narrow(folder) + "tool.exe\" %*\r\n";
    SetEnvironmentVariableW(L"ZELTO_RECORD", (scratch / L"tool.txt").c_str());
    SetEnvironmentVariableW(L"ZELTO_RECORD_DELAY", L"1000");
    Install(L"Zelto Actions", folder,
        "[CopyFile]\r\ntool.exe\r\n<Destination>tool.exe\r\n"
        "[CopyFile]\r\nsecond.bat\r\n<Destination>second.bat\r\n"
        "[CopyFile]\r\nreadme.zeltodoc\r\n<Destination>readme.zeltodoc\r\n"
        "[UninstallAction]\r\n<Destination>tool.exe\r\n\r\n"
        "[UninstallAction]\r\n<Destination>second.bat\r\none two\r\n"
        "[UninstallAction]\r\n<Destination>readme.zeltodoc\r\n\r\n"
        "[UninstallAction]\r\n<Destination>gone.exe\r\n\r\n",
        {{"tool.exe", Fixture(L"recorder.exe")}, {"second.bat", batch}, {"readme.zeltodoc", "read me"}});

    std::vector<ShownBox> shown = Uninstall(L"Zelto Actions", {Press(IDOK)});
    SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
    SetEnvironmentVariableW(L"ZELTO_RECORD_DELAY", nullptr);

    const std::vector<std::string> tool = RecordedLines(scratch / L"tool.txt");
    ASSERT_EQ(tool.size(), 3u) << "the program was not waited for";
    EXPECT_EQ(tool[0], Narrow(Quoted(folder + L"tool.exe"))) << "the program alone, quoted, is its command line";
    EXPECT_EQ(tool[1], Narrow(folder + L"tool.exe")) << "another program ran in its place";
    const std::vector<std::string> batchRun = RecordedLines(scratch / L"batch.txt");
    ASSERT_EQ(batchRun.size(), 3u) << "the batch file was not waited for";
    EXPECT_EQ(batchRun[0], Narrow(Quoted(folder + L"tool.exe")) + " one two") << "the batch file lost its arguments";
    // The uninstaller has administrator rights: a document is not opened
    // through an association, which the user's settings decide. Had it been,
    // its program would have left its record within seconds.
    bool opened = false;
    for (int i = 0; i < 100 && !opened; ++i) {
        opened = FileExists(scratch / L"opened.txt");
        Sleep(100);
    }
    EXPECT_FALSE(opened) << "the document was opened through its association";
    EXPECT_EQ(shown,
        (std::vector<ShownBox> {
            {Caption, L"Error whilst running '" + folder + L"gone.exe'.", OkButton, BoxIcon::Error}}));
    EXPECT_FALSE(FileExists(folder + L"tool.exe")) << "the uninstall stopped at the missing program";
    EXPECT_FALSE(FolderExists(folder));
    EXPECT_FALSE(Settings().restartNeeded);
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, DocumentExtension);
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, DocumentClass);
}

// A file held open by a running program is deleted at the next restart of
// Windows (here of the prefix), where only administrators write.
TEST_F(UninstallTest, AFileInUseIsDeletedAtTheNextRestart)
{
    const std::wstring folder = VendorFolder() + L"Busy\\";
    Install(L"Zelto Busy", folder,
        "[CopyFile]\r\nbusy.txt\r\n<Destination>busy.txt\r\n[CopyFile]\r\nfree.txt\r\n<Destination>free.txt\r\n",
        {{"busy.txt", "busy"}, {"free.txt", "free"}});
    FileHolder program(folder + L"busy.txt");
    ASSERT_TRUE(program.Holding());

    EXPECT_TRUE(Uninstall(L"Zelto Busy").empty());
    EXPECT_TRUE(Settings().restartNeeded);
    EXPECT_TRUE(FileExists(folder + L"busy.txt"));
    EXPECT_FALSE(FileExists(folder + L"free.txt"));
    const std::wstring pending = PendingRenames();
    EXPECT_NE(pending.find(L"\\??\\" + folder + L"busy.txt"), std::wstring::npos) << Narrow(pending);

    program.Release();
    ASSERT_TRUE(RestartThePrefix());
    EXPECT_FALSE(FileExists(folder + L"busy.txt")) << "the file in use is still there after the restart";
    EXPECT_EQ(Settings().filesLeftInUse, 0);
}

// A file that stood in the install folder before the first install, and
// that no install of the project placed (the user's own settings, say), is
// replaced, noted in the record, and left by the uninstall, also when a
// second version was installed over the first; a file the first version
// placed is the project's own and goes.
TEST_F(UninstallTest, AFileThatWasThereBeforeTheInstallIsLeftAndOneAnEarlierVersionPlacedIsRemoved)
{
    const std::wstring folder = VendorFolder() + L"Found\\";
    CreateDirectoryW(VendorFolder().c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"settings.ini", "the user's");
    const char script[] = "[CopyFile]\r\nsettings.ini\r\n<Destination>settings.ini\r\n"
                          "[CopyFile]\r\napp.txt\r\n<Destination>app.txt\r\n";
    for (const char* version : {"one", "two"})
        Install(L"Zelto Found", folder, script, {{"settings.ini", version}, {"app.txt", version}});
    ASSERT_EQ(ReadBytes(folder + L"settings.ini"), "two");

    EXPECT_TRUE(Uninstall(L"Zelto Found").empty());
    EXPECT_TRUE(FileExists(folder + L"settings.ini")) << "the file that was there before the install was deleted";
    EXPECT_FALSE(FileExists(folder + L"app.txt")) << "the file the first version placed stayed";
    DeleteFileW((folder + L"settings.ini").c_str());
    RemoveTree(VendorFolder());
}

// Where users can write (an install folder in the user's profile, the
// user's desktop), a process of the user could swap a folder on the way
// for a link before the restart, and Windows would delete by the path with
// its own rights: a file in use there is left in place, counted for the
// last page and logged, and nothing is queued for the restart.
TEST_F(UninstallTest, AFileInUseWhereUsersWriteIsLeftInPlace)
{
    const std::wstring folder = scratch / L"Busy\\";
    Install(L"Zelto Busy Here", folder,
        "[CopyFile]\r\nbusy.txt\r\n<Destination>busy.txt\r\n[CopyFile]\r\nfree.txt\r\n<Destination>free.txt\r\n",
        {{"busy.txt", "busy"}, {"free.txt", "free"}});
    FileHolder program(folder + L"busy.txt");
    ASSERT_TRUE(program.Holding());
    const std::wstring pendingBefore = PendingRenames();

    EXPECT_TRUE(Uninstall(L"Zelto Busy Here").empty());
    EXPECT_FALSE(Settings().restartNeeded);
    EXPECT_EQ(Settings().filesLeftInUse, 1);
    EXPECT_EQ(std::wstring(Settings().fileLeftInUse.Text()), folder + L"busy.txt");
    EXPECT_EQ(PendingRenames(), pendingBefore) << "a deletion was queued where users write";
    EXPECT_TRUE(FileExists(folder + L"busy.txt"));
    EXPECT_FALSE(FileExists(folder + L"free.txt"));
    program.Release();
}

namespace {

// A registry link at HKEY_CURRENT_USER\`link` to `target`, a key of the
// machine's, as any process of the user can make one; removed (the link
// itself, not its target) when it goes.
class PlantedRegistryLink {
public:
    PlantedRegistryLink(const std::wstring& link, const std::wstring& target)
        : link_(link)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, link.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            return;
        planted_ = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                       static_cast<DWORD>(target.size() * sizeof(wchar_t)))
            == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~PlantedRegistryLink()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, link_.c_str(), REG_OPTION_OPEN_LINK, DELETE, &key) != ERROR_SUCCESS)
            return;
        using DeleteKeyFunction = LONG(WINAPI*)(HANDLE);
        auto deleteKey = reinterpret_cast<DeleteKeyFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
        if (deleteKey)
            deleteKey(key);
        RegCloseKey(key);
    }
    bool Planted() const { return planted_; }

private:
    std::wstring link_;
    bool planted_ = false;
};

} // namespace

// Values of the user's own hive are removed with the user's rights and
// never through a registry link: a process of the user that made a key of
// the record a link into HKEY_LOCAL_MACHINE does not get the machine's
// value of that name deleted. (Wine enforces no rights, so only the link
// shows here.)
TEST_F(UninstallTest, AUsersValueBehindARegistryLinkIsNotRemoved)
{
    const std::wstring machineKey = std::wstring(TestKey) + L"\\Victim";
    const std::wstring bent = std::wstring(TestKey) + L"\\Bent";
    const std::wstring plain = std::wstring(TestKey) + L"\\Plain";
    HKEY victim = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, machineKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                  nullptr, &victim, nullptr),
        ERROR_SUCCESS);
    const wchar_t kept[] = L"the machine's";
    RegSetValueExW(victim, L"Setting", 0, REG_SZ, reinterpret_cast<const BYTE*>(kept), sizeof kept);
    RegCloseKey(victim);
    WriteRegistryText(HKEY_CURRENT_USER, plain, L"Setting", L"the user's");

    Install(L"Zelto Registry Link", scratch / L"Linked\\",
        "[Registry]\r\nHKCU\r\n" + Narrow(bent) + "\r\nSTRING\r\nSetting\r\nx\r\n"
        "[Registry]\r\nHKCU\r\n" + Narrow(plain) + "\r\nSTRING\r\nSetting\r\nx\r\n",
        {});
    {
        PlantedRegistryLink link(bent, L"\\Registry\\Machine\\Software\\ZeltoTest\\Victim");
        ASSERT_TRUE(link.Planted());
        EXPECT_TRUE(Uninstall(L"Zelto Registry Link").empty());
    }
    HKEY machine = nullptr;
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, machineKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &machine),
        ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(machine, L"Setting", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
        ERROR_SUCCESS)
        << "the machine's value was deleted through the user's link";
    RegCloseKey(machine);
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, plain, L"Setting"), L"(missing)") << "the user's own value stayed";
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &software) == ERROR_SUCCESS) {
        RegDeleteTreeW(software, L"ZeltoTest");
        RegCloseKey(software);
    }
}

// The record read line by line: destinations listed once however often
// they occur (the maximum counts every entry), variant markers dropped,
// hive names as exactly written, App Paths entries of removed programs
// (but another application's entry for a program of the same name).
TEST_F(UninstallTest, TheRecordIsReadAsTheInstallWroteIt)
{
    const std::wstring folder = scratch / L"Record\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"dup.txt", L"app.exe", L"kept.txt", L"write.exe"})
        WriteBytes(folder + name, "x");
    WriteRegistryText(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"app.exe")).Text(), L"", folder + L"app.exe");
    const std::wstring theirs = L"C:\\Program Files\\Other Vendor\\write.exe";
    WriteRegistryText(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"write.exe")).Text(), L"", theirs);
    const std::wstring key = std::wstring(TestKey) + L"\\Record";
    WriteRegistryText(HKEY_LOCAL_MACHINE, key, L"Lower", L"stays");
    WriteRegistryText(HKEY_LOCAL_MACHINE, key, L"Upper", L"goes");
    Register(L"Zelto Record",
        "[Project Name]\nZelto Record\n"
        "[CopyFile]\r\ndup.txt\r\n<Destination>dup.txt\r\n"
        "[CopyFile]\r\ndup.txt\r\n<DESTINATION>DUP.TXT\r\n"
        "[CopyFile]\r\napp.exe\r\n<Destination>app__ZTO_WIN64.exe\r"
        "[CopyFile]\rwrite.exe\r<Destination>write.exe\r"
        "[Registry]\rhklm\rSoftware\\ZeltoTest\\Record\rSTRING\rLower\rx\r"
        "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Record\nSTRING\nUpper\nx\n"
        "[copyfile]\r\nkept.txt\r\n<Destination>kept.txt\r\n",
        folder);

    Uninstall(L"Zelto Record");
    EXPECT_FALSE(FileExists(folder + L"dup.txt"));
    EXPECT_FALSE(FileExists(folder + L"app.exe")) << "the variant's marker was not dropped";
    EXPECT_TRUE(FileExists(folder + L"kept.txt")) << "a header in other letter case was taken";
    EXPECT_FALSE(FileExists(folder + L"write.exe"));
    EXPECT_EQ(Progress(), std::make_pair(3, 4)) << "position: listed files; maximum: \"[CopyFile]\" entries";
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"app.exe")).Text()));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"write.exe")).Text(), L""), theirs)
        << "another application's App Paths entry was removed";
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, AppPathKey(XString(L"write.exe")).Text());
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Lower"), L"stays") << "a lower-case hive name was taken";
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Upper"), L"(missing)");
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_FALSE(FileExists(UninstallRecordPathFor(XString(L"Zelto Record")).Text()));
}

// Without its "InstallTo" value an application's folder is unknown: none of
// its files are touched, its Start menu shortcuts still go.
TEST_F(UninstallTest, WithoutAnInstallFolderOnlyShortcutsOutsideItGo)
{
    const std::wstring folder = scratch / L"Orphan\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"app.exe", "x");
    const std::wstring group = Expanded(L"<Start Programs>Zelto Orphan\\");
    CreateDirectoryW(group.c_str(), nullptr);
    WriteBytes(group + L"App.lnk", "x");
    Register(L"Zelto Orphan",
        "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n"
        "[CreateIcon]\r\n<Destination>app.exe\r\n<Start Programs>Zelto Orphan\\App.lnk\r\n\r\nApp\r\n",
        L"");

    EXPECT_STREQ(ReadInstalledFolder(XString(L"Zelto Orphan")).Text(), L"Q:\\invalid\\");
    Uninstall(L"Zelto Orphan");
    EXPECT_TRUE(FileExists(folder + L"app.exe"));
    EXPECT_FALSE(FileExists(group + L"App.lnk"));
    EXPECT_FALSE(FolderExists(group));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(L"Zelto Orphan")).Text()));
}

// An install folder the user chose can be written by the user's own
// processes: one of them swaps a folder of the application (or the whole
// install folder) for a link to files of someone else's, hoping that the
// uninstaller's rights delete them or run a program of its own. Nothing
// through a link is deleted, unregistered, queued or run; what is not
// behind one still goes.
TEST_F(UninstallTest, NothingIsRemovedOrRunThroughALinkInTheInstallFolder)
{
    const std::wstring attacker = scratch / L"attacker\\";
    CreateDirectoryW(attacker.c_str(), nullptr);
    const std::vector<std::wstring> planted = {L"App.lnk", L"lib.dll", L"readme.txt", L"tool.exe"};
    for (const std::wstring& name : planted)
        WriteBytes(attacker + name, "precious");
    ASSERT_TRUE(CopyFileW(Program(L"recorder.exe").c_str(), (attacker + L"tool.exe").c_str(), FALSE));
    const std::wstring ran = scratch / L"ran.txt";
    SetEnvironmentVariableW(L"ZELTO_RECORD", ran.c_str());
    const struct {
        const char* name;
        std::wstring project;
        std::wstring folder;
        std::string linked; // the folder of the listed files below the install folder
    } cases[] = {
        {"a folder of the application", L"Zelto Linked Part", scratch / L"Linked Part\\", "data\\"},
        {"the install folder itself", L"Zelto Linked Whole", scratch / L"Linked Whole\\", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring own = scratch / L"own.txt";
        WriteBytes(own, "own");
        const std::wstring link = (c.folder + Wide(c.linked)).substr(0, c.folder.size() + c.linked.size() - 1);
        CreateDirectoryW(c.folder.c_str(), nullptr);
        if (c.linked.empty())
            RemoveDirectoryW(c.folder.c_str());
        ASSERT_TRUE(PlantSymbolicLink(link, scratch / L"attacker")) << "no link could be planted";
        const std::string d = "<Destination>" + c.linked;
        Register(c.project,
            "[CopyFile]\r\nown.txt\r\n" + Narrow(own)
                + "\r\n"
                  "[CopyFile]\r\nreadme.txt\r\n"
                + d
                + "readme.txt\r\n"
                  "[CopyFile]\r\nlib.dll\r\n"
                + d
                + "lib.dll\r\n"
                  "[CreateIcon]\r\n"
                + d + "tool.exe\r\n" + d
                + "App.lnk\r\n\r\nApp\r\n"
                  "[UninstallAction]\r\n"
                + d + "tool.exe\r\n\r\n",
            c.folder);

        EXPECT_EQ(Uninstall(c.project), std::vector<ShownBox>());
        EXPECT_EQ(FolderEntries(attacker), planted) << "deleted through the link";
        for (const std::wstring& name : planted)
            EXPECT_EQ(ReadBytes(attacker + name).substr(0, 2), name == L"tool.exe" ? "MZ" : "pr") << Narrow(name);
        EXPECT_FALSE(FileExists(ran)) << "the uninstall program ran from behind the link";
        EXPECT_FALSE(FileExists(own)) << "a file without a link on its way stayed";
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(c.project.c_str())).Text()));
        RemoveSymbolicLink(link);
    }
    SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
}

// A record that is gone: nothing is run or removed, and the Uninstall
// entry stays, so that the application is not left on disk with no way to
// remove it. The user is told why (a silent run tells its log), and the
// run has failed.
TEST_F(UninstallTest, WithoutItsRecordNothingIsRemovedAndTheEntryStays)
{
    const std::wstring folder = scratch / L"Lost\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"app.exe", "x");
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "with the window");
        Register(L"Zelto Lost", "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n", folder);
        const std::wstring record = UninstallRecordPathFor(XString(L"Zelto Lost")).Text();
        DeleteFileW(record.c_str());
        Settings().silent = silent;

        const std::vector<ShownBox> shown =
            Uninstall(L"Zelto Lost", silent ? std::vector<BoxReply>() : std::vector<BoxReply> {Press(IDOK)});
        if (silent) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].caption, Caption);
            EXPECT_EQ(shown[0].icon, BoxIcon::Error);
            EXPECT_EQ(shown[0].text.rfind(L"The uninstall record '" + record + L"' cannot be read: ", 0), 0u)
                << Narrow(shown[0].text);
            EXPECT_NE(shown[0].text.find(L"\r\n\r\nZelto Lost has not been removed."), std::wstring::npos)
                << Narrow(shown[0].text);
        }
        EXPECT_EQ(outcome.ExitCode(), 1603u) << "an uninstall without its record reported " << outcome.ExitCode();
        EXPECT_TRUE(FileExists(folder + L"app.exe"));
        EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(L"Zelto Lost")).Text()))
            << "the Uninstall entry went: the application can no longer be removed";
    }
}

// Only a record where the installer writes records is carried out: in the
// shared uninstaller folder itself, named as the installer names it.
TEST(UninstallNames, OnlyARecordInTheUninstallersFolderIsRegistered)
{
    const std::wstring folder = UninstallerFolder().Text();
    std::wstring upper = folder;
    CharUpperW(&upper[0]);
    const struct {
        const char* name;
        std::wstring path;
        bool registered;
    } cases[] = {
        {"the registered record", UninstallRecordPathFor(XString(L"My App")).Text(), true},
        {"the folder of 32-bit installs", std::wstring(UninstallerFolderOfMode(false).Text()) + L"ZeltoUninstall-A.dat",
            true},
        {"the folder of 64-bit installs", std::wstring(UninstallerFolderOfMode(true).Text()) + L"ZeltoUninstall-A.dat",
            true},
        {"the folder in other letter case", upper + L"ZeltoUninstall-My App.dat", true},
        {"the name in other letter case", folder + L"zeltouninstall-My App.DAT", true},
        {"a folder every user can write", L"C:\\Users\\Public\\ZeltoUninstall-My App.dat", false},
        {"a path that leaves the folder", folder + L"..\\..\\Users\\Public\\ZeltoUninstall-My App.dat", false},
        {"a folder below it", folder + L"sub\\ZeltoUninstall-My App.dat", false},
        {"another name", folder + L"My App.dat", false},
        {"the uninstaller itself", folder + L"ZeltoUninstall.exe", false},
        {"no project", folder + L"ZeltoUninstall-.dat", false},
        {"a stream", folder + L"ZeltoUninstall-My:App.dat", false},
        {"a forward slash", folder + L"ZeltoUninstall-x/../../../My App.dat", false},
        {"a relative path", L"ZeltoUninstall-My App.dat", false},
        {"empty", L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRegisteredRecordPath(XString(c.path.c_str())), c.registered) << c.name << ": " << Narrow(c.path);
}

TEST(UninstallNames, TheProjectNameIsTheRecordNameAfterItsFirstDash)
{
    const struct {
        const wchar_t* record;
        const wchar_t* project;
    } cases[] = {
        {L"C:\\Program Files\\ZeltoUninstall\\ZeltoUninstall-My App.dat", L"My App"},
        {L"C:\\x\\ZeltoUninstall-Tools-2024.dat", L"Tools-2024"},
        {L"C:\\x\\Plain.dat", L"Plain"},
        {L"ZeltoUninstall-.dat", L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ProjectNameFromRecordPath(XString(c.record)).Text(), c.project) << Narrow(c.record);
}

TEST(UninstallNames, TheInstalledFolderEndsInABackslash)
{
    SettingsScope restore;
    const XString project(L"Zelto Folder Name");
    const std::wstring key = UninstallKeyPath(project).Text();
    WriteRegistryText(HKEY_LOCAL_MACHINE, key, L"InstallTo", L"C:\\Apps\\Named");
    EXPECT_STREQ(ReadInstalledFolder(project).Text(), L"C:\\Apps\\Named\\");
    WriteRegistryText(HKEY_LOCAL_MACHINE, key, L"InstallTo", L"");
    EXPECT_STREQ(ReadInstalledFolder(project).Text(), L"Q:\\invalid\\");
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, key);
    EXPECT_STREQ(ReadInstalledFolder(project).Text(), L"Q:\\invalid\\");
}

// Servers unregister themselves; one this 32-bit process cannot load (a
// 64-bit DLL) is unregistered by regsvr32; DLLs and OCXs that export no
// DllUnregisterServer, and files that are no DLLs or OCXs, are not loaded
// at all, in this process or by regsvr32.
TEST(UnregisterServerFile, CallsTheServersOwnUnregistration)
{
    ScratchFolder scratch;
    const struct {
        const wchar_t* fixture;
        const wchar_t* copy;
        const wchar_t* marker;
        DWORD count;
    } cases[] = {
        {L"marker-server.dll", L"server.dll", L"server.dll unregistered", 1},
        {L"marker-plain.dll", L"plain.OCX", L"plain.OCX loaded", 0},
        {L"marker-plain.dll", L"plain.txt", L"plain.txt loaded", 0},
        {L"marker server64.dll", L"server 64.dll", L"server 64.dll unregistered", 1},
        {L"marker plain64.dll", L"plain 64.dll", L"plain 64.dll loaded", 0},
    };
    for (const auto& c : cases) {
        if (std::wstring(c.fixture) == L"marker server64.dll" && !On64BitWindows())
            continue;
        ClearMarkers();
        const std::wstring path = scratch / c.copy;
        ASSERT_TRUE(CopyFileW(Program(c.fixture).c_str(), path.c_str(), FALSE));
        UnregisterServerFile(XString(path.c_str()));
        EXPECT_EQ(MarkerCount(c.marker), c.count) << Narrow(c.copy);
    }
    ClearMarkers();
}

// The walk up from a removed file's folder removes what is left empty and
// stops at Windows' own folders, even empty ones, and at a folder that is
// not empty.
TEST(RemoveEmptyFolders, StopsAtWindowsOwnFoldersAndAtFoldersInUse)
{
    SettingsScope restore;
    const struct {
        const wchar_t* protectedFolder;
    } cases[] = {
        {L"<Program Files>"},
        {L"<Start Programs>"},
        {L"<Startup>"},
        {L"<QuickLaunch>"},
        {L"<DeskTop>"},
        {L"<MyDocuments>"},
    };
    for (const auto& c : cases) {
        std::wstring top = Expanded(c.protectedFolder);
        if (top.back() != L'\\')
            top += L'\\';
        const bool made = !FolderExists(top);
        CreateFolderTree(XString(top.c_str()));
        const std::wstring inner = top + L"Zelto Test Group\\Inner\\";
        CreateFolderTree(XString(inner.c_str()));

        RemoveEmptyFolders(XString(inner.c_str()));
        EXPECT_FALSE(FolderExists(top + L"Zelto Test Group")) << Narrow(c.protectedFolder);
        EXPECT_TRUE(FolderExists(top)) << Narrow(c.protectedFolder) << " was removed";
        if (made)
            RemoveDirectoryW(top.c_str());
    }

    const std::wstring vendor = VendorFolder();
    CreateFolderTree(XString((vendor + L"App\\Empty\\").c_str()));
    WriteBytes(vendor + L"App\\in use.txt", "x");
    RemoveEmptyFolders(XString((vendor + L"App\\Empty").c_str()));
    EXPECT_FALSE(FolderExists(vendor + L"App\\Empty"));
    EXPECT_TRUE(FolderExists(vendor + L"App")) << "a folder with a file in it was removed";
    RemoveTree(vendor);
}

} // namespace

// What the comparisons above rely on: a snapshot sees every key, value and
// file added anywhere, in either registry view, whatever the names hold,
// a value whose data changed, and nothing once all of it is gone again.
TEST(MachineSnapshot, SeesWhatIsAddedOrChangedAndNothingOnceItIsGone)
{
    ScratchFolder scratch;
    const Snapshot before = TakeSnapshot(scratch.Path());
    const wchar_t probe[] = L"Software\\ZeltoSnapshotProbe";
    const std::wstring inner = std::wstring(probe) + L"\\Deep [Inner]";
    const std::wstring quoted = L"Na\"me \\ \x00c9t\x00e9";
    const std::vector<BYTE> longData(300, 0x5a); // saved over several lines
    auto setValue = [](HKEY root, const std::wstring& key, REGSAM view, const std::wstring& name, DWORD type,
                        const void* data, size_t size) {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(opened, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                      static_cast<DWORD>(size)),
            ERROR_SUCCESS);
        RegCloseKey(opened);
    };
    const std::wstring text = L"C:\\data";
    setValue(HKEY_LOCAL_MACHINE, inner, KEY_WOW64_64KEY, quoted, REG_SZ, text.c_str(), (text.size() + 1) * 2);
    setValue(HKEY_LOCAL_MACHINE, inner, KEY_WOW64_64KEY, L"", REG_BINARY, longData.data(), longData.size());
    const DWORD number = 12;
    setValue(HKEY_LOCAL_MACHINE, probe, KEY_WOW64_32KEY, L"Count", REG_DWORD, &number, sizeof number);
    setValue(HKEY_CURRENT_USER, probe, 0, L"Count", REG_DWORD, &number, sizeof number);
    const std::wstring file = L"C:\\ZeltoSnapshotProbe.txt";
    WriteBytes(file, "probe");

    const Snapshot added = TakeSnapshot(scratch.Path());
    EXPECT_EQ(Without(before, added), std::vector<std::wstring>());
    // Paths and names in lower case; data as the registry saves it.
    const std::wstring machine = L"hklm\\software\\zeltosnapshotprobe";
    const std::wstring machine32 =
        On64BitWindows() ? L"hklm\\software\\wow6432node\\zeltosnapshotprobe" : machine;
    const std::wstring innerShown = machine + L"\\deep [inner]";
    const std::vector<std::wstring> subjects = {
        L"file c:\\zeltosnapshotprobe.txt 5",
        L"key " + machine,
        L"key " + innerShown,
        L"value " + innerShown + L" : na\"me \\ \x00e9t\x00e9 = ",
        L"value " + innerShown + L" :  = hex:5a,5a",
        L"value " + machine32 + L" : count = dword:0000000c",
        L"key hkcu\\software\\zeltosnapshotprobe",
        L"value hkcu\\software\\zeltosnapshotprobe : count = dword:0000000c",
    };
    const std::vector<std::wstring> seen = Without(added, before);
    std::string seenText;
    for (const std::wstring& entry : seen)
        seenText += Narrow(entry) + "\n";
    for (const std::wstring& subject : subjects) {
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::wstring& entry) {
            return entry.rfind(subject, 0) == 0;
        })) << "not seen: " << Narrow(subject) << "\nthe snapshot's new entries:\n" << seenText;
    }
    const auto longValue = std::find_if(seen.begin(), seen.end(), [&](const std::wstring& entry) {
        return entry.rfind(L"value " + innerShown + L" :  = ", 0) == 0;
    });
    ASSERT_NE(longValue, seen.end());
    EXPECT_EQ(std::count(longValue->begin(), longValue->end(), L','), 299) << Narrow(*longValue);

    const DWORD other = 13;
    setValue(HKEY_CURRENT_USER, probe, 0, L"Count", REG_DWORD, &other, sizeof other);
    const Snapshot changed = TakeSnapshot(scratch.Path());
    EXPECT_EQ(Without(changed, added), std::vector<std::wstring>{
        L"value hkcu\\software\\zeltosnapshotprobe : count = dword:0000000d"});

    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY software = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
            RegDeleteTreeW(software, L"ZeltoSnapshotProbe");
            RegCloseKey(software);
        }
    }
    DeleteRegistryKey(HKEY_CURRENT_USER, probe);
    DeleteFileW(file.c_str());
    const Snapshot after = TakeSnapshot(scratch.Path());
    EXPECT_EQ(Without(after, before), std::vector<std::wstring>());
    EXPECT_EQ(Without(before, after), std::vector<std::wstring>());
}
