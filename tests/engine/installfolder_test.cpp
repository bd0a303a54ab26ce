// The settings reader as the wizard opens: names, flags and the total size
// from the script, the install folder by its rules (script, remembered
// folder, shortcut, earlier installation), the 64-bit mode decision, the
// Windows version requirement; and the folder chooser's naming rule.
#include "engine/installfolder.h"

#include "engine/shellintegration.h"
#include "engine/uninstallregistration.h"
#include "enginekit.h"
#include "msgbox.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

// Project names the uninstall key that the earlier-installation cases write. SavedValue is the
// value name that [SaveInstallPath] looks up under SavedPathKey.
const wchar_t Project[] = L"Zelto Folder Rules Test";
const wchar_t SavedValue[] = L"ZeltoFolderRulesTest";

// The wizard's side, as the reader sees it.
class RecordingPage : public InstallFolderPage {
public:
    // Returning null means any box the reader shows has no owner window.
    HWND PageWindow() const override { return nullptr; }
    // Keeps the last text shown, so a case can compare it with the settings' install folder.
    void ShowInstallFolder(const XString& folder) override { shown = folder.Text(); }
    void RedrawPage() override { ++redraws; }
    void EndWizard(const XString&) override { ended = true; }

    std::wstring shown;
    int redraws = 0;
    bool ended = false;
};

// A setup.dat (and other items) published as the install source, with the
// settings, the earlier installation and the remembered folder put back
// afterwards.
class SettingsReaderTest : public ::testing::Test {
protected:
    // COM is initialised for the fixture's lifetime because the shortcut cases create and resolve
    // shell links. The destructor removes the registry state before uninitialising COM.
    SettingsReaderTest() { CoInitialize(nullptr); }
    ~SettingsReaderTest() override
    {
        // Registry entries outlive the process, so they are removed here even when a test fails
        // midway.
        ForgetEarlierInstallation();
        ForgetRememberedFolder();
        CoUninitialize();
    }

    // Reads `script`, with these items besides it, as the wizard does.
    void Read(const std::string& script, std::vector<TestItem> items = {})
    {
        // setup.dat is added last among the items, and the payload is rebuilt from scratch on each
        // call.
        items.push_back({"setup.dat", script});
        // The source pointer is cleared before the old payload is destroyed, so Settings never
        // points at a freed payload in between.
        Settings().installSource = nullptr;
        payload.reset();
        payload = std::make_unique<TestPayload>(items, scratch.Path());
        // An ASSERT here returns only from Read. ReadInstallSettings is then skipped, but the
        // calling test body keeps running.
        ASSERT_TRUE(payload->Prepared());
        Settings().installSource = &payload->Source();
        ReadInstallSettings(page);
    }

    // The folder remembered for the machine, or only for the user.
    void RememberFolder(const std::wstring& folder, HKEY root = HKEY_LOCAL_MACHINE)
    {
        // The byte count includes the terminating null. For example, a 15-character folder gives
        // (15 + 1) * 2 = 32 bytes.
        RegSetKeyValueW(root, SavedPathKey, SavedValue, REG_SZ, folder.c_str(),
            static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    }

    void ForgetRememberedFolder()
    {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SavedPathKey, SavedValue);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, SavedPathKey, SavedValue);
    }

    // An installation of the project before this one, whose record says
    // where it went.
    void InstalledEarlierTo(const std::wstring& folder)
    {
        // The record is a small script holding the project name and an [Install To] folder. The
        // uninstall command points at it after --uninstall=.
        const std::wstring record = scratch / L"earlier.dat";
        WriteBytes(record, "[Project Name]\r\nZelto\r\n[Install To]\r\n" + Narrow(folder) + "\r\n");
        // The quoted executable is never created, yet the cases still expect the record's folder,
        // so the reader takes the folder from the record.
        const std::wstring command = L"\"C:\\ZeltoUninstall.exe\" --uninstall=\"" + record + L"\"";
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)), L"UninstallString", REG_SZ,
            command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }

    void ForgetEarlierInstallation()
    {
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)).Text());
    }

    std::wstring InstallFolder() const { return Settings().installFolder.Text(); }

    SettingsScope restore;
    ScratchFolder scratch;
    std::unique_ptr<TestPayload> payload;
    RecordingPage page;
};

// Every script starts with this section, using the same CR LF line ends as the rest of each
// script.
std::string Header(const std::wstring& project)
{
    return "[Project Name]\r\n" + Narrow(project) + "\r\n";
}

TEST_F(SettingsReaderTest, ReadsNamesFlagsAndTotalSizeAndShowsTheExpandedFolder)
{
    // The two [CopyFile] entries name big.bin in different letter case, and the second destination
    // carries the __ZTO_UNICODE marker. missing.bin has no item at all.
    Read(Header(Project)
            + "[ProgramVersion]\r\n3.1 beta\r\n[UninstallSettings]\r\nZelto Publishing\r\n"
              "[NoUnInstall]\r\n[NoOfferUninstallOld]\r\n[NoTestAdmin]\r\n"
              "[Install To]\r\n<Program Files>Zelto Rules\\\r\n"
              "[CopyFile]\r\nbig.bin\r\n<Destination>big.bin\r\n"
              "[CopyFile]\r\nBIG.BIN\r\n<Destination>big__ZTO_UNICODE.bin\r\n"
              "[CopyFile]\r\nmissing.bin\r\n<Destination>missing.bin\r\n",
        {{"big.bin", std::string(3000, 'x')}});
    const InstallSettings& settings = Settings();
    EXPECT_STREQ(settings.projectName.Text(), Project);
    EXPECT_EQ(std::wstring(settings.messageCaption.Text()), std::wstring(Project) + L" Installer");
    EXPECT_STREQ(settings.programVersion.Text(), L"3.1 beta");
    EXPECT_STREQ(settings.publisher.Text(), L"Zelto Publishing");
    EXPECT_FALSE(settings.uninstallerWanted);
    EXPECT_FALSE(settings.offerUninstallOld);
    // 3000 bytes twice is 6000 bytes, and 6000 / 1024 truncates to 5. Rounding each entry down on
    // its own would give 4, and rounding each up would give 6.
    EXPECT_EQ(settings.totalSize, 5u) << "two 3000-byte entries in KB, the missing item counting 0";
    // folderText keeps the unexpanded <Program Files> form, while both the install folder and the
    // shown text are expanded.
    EXPECT_STREQ(page.folderText.Text(), L"<Program Files>Zelto Rules\\");
    EXPECT_EQ(InstallFolder(), ProgramFilesFolder() + L"Zelto Rules\\");
    EXPECT_EQ(page.shown, InstallFolder());
    EXPECT_GT(page.freeSpaceMb, 0) << "no free space measured on drive C";
    EXPECT_GE(page.redraws, 1);
    EXPECT_FALSE(page.ended);
}

// remembered is written under HKEY_LOCAL_MACHINE and rememberedForTheUser under HKEY_CURRENT_USER.
// expected must match both the settings' folder and the page's shown text.
struct FolderCase {
    const char* name;
    std::string sections; // after the project name
    const wchar_t* remembered; // null: nothing remembered for the machine
    const wchar_t* earlier; // null: no earlier installation
    std::wstring expected;
    const wchar_t* rememberedForTheUser = nullptr;
};

// A remembered folder, a shortcut's folder and the earlier installation's
// folder, each against the script's own; sections take effect in file
// order, and the earlier installation only counts when neither a
// remembered folder nor a shortcut gave one. What any process of the user
// may write (the user's copy of the remembered folder, a shortcut in the
// user's folders) sets nothing.
TEST_F(SettingsReaderTest, FindsTheInstallFolderByItsRules)
{
    // A user process cannot write the machine-wide programs folder, unlike the scratch folder that
    // holds usersShortcut.
    wchar_t allUsersPrograms[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, allUsersPrograms), S_OK);
    const std::wstring shortcut = std::wstring(allUsersPrograms) + L"\\Zelto Folder Rules Test.lnk";
    const std::wstring usersShortcut = scratch / L"located.lnk";
    // Both shortcuts point at D:\Located\app.exe. Only the one in the common folder is expected to
    // set the folder, giving D:\Located\.
    for (const std::wstring& file : {shortcut, usersShortcut})
        ASSERT_TRUE(SUCCEEDED(
            CreateShortcut(XString(file.c_str()), ScriptShortcut(XString(L"D:\\Located\\app.exe"), XString()))));
    const std::string installTo = "[Install To]\r\nC:\\Script\\\r\n";
    const std::string save = "[SaveInstallPath]\r\n" + Narrow(SavedValue) + "\r\n";
    const std::string locate = "[LocateInstall]\r\n" + Narrow(shortcut) + "\r\n";
    const std::string locateUsers = "[LocateInstall]\r\n" + Narrow(usersShortcut) + "\r\n";
    const std::string locateMissing = "[LocateInstall]\r\n" + Narrow(scratch / L"none.lnk") + "\r\n";
    const FolderCase cases[] = {
        {"script only", installTo, nullptr, nullptr, L"C:\\Script\\"},
        {"remembered after the script", installTo + save, L"C:\\Remembered\\", nullptr, L"C:\\Remembered\\"},
        {"script after the remembered", save + installTo, L"C:\\Remembered\\", nullptr, L"C:\\Script\\"},
        {"nothing remembered", installTo + save, nullptr, nullptr, L"C:\\Script\\"},
        {"remembered only for the user", installTo + save, nullptr, nullptr, L"C:\\Script\\", L"C:\\Users\\Public\\"},
        {"remembered for both", installTo + save, L"C:\\Remembered\\", nullptr, L"C:\\Remembered\\",
            L"C:\\Users\\Public\\"},
        {"shortcut", installTo + locate, nullptr, nullptr, L"D:\\Located\\"},
        {"shortcut where users write", installTo + locateUsers, nullptr, nullptr, L"C:\\Script\\"},
        {"missing shortcut", installTo + locateMissing, nullptr, nullptr, L"C:\\Script\\"},
        {"earlier installation", installTo, nullptr, L"C:\\Earlier\\", L"C:\\Earlier\\"},
        {"remembered wins over earlier", installTo + save, L"C:\\Remembered\\", L"C:\\Earlier\\", L"C:\\Remembered\\"},
        {"shortcut wins over earlier", installTo + locate, nullptr, L"C:\\Earlier\\", L"D:\\Located\\"},
        {"earlier without a folder in the script", "", nullptr, L"C:\\Earlier\\", L"C:\\Earlier\\"},
    };
    for (const FolderCase& c : cases) {
        // Each case restores the settings and clears both registry sources before writing its own,
        // so no earlier case can decide the result.
        SettingsScope restoreCase;
        ForgetRememberedFolder();
        ForgetEarlierInstallation();
        if (c.remembered)
            RememberFolder(c.remembered);
        if (c.rememberedForTheUser)
            RememberFolder(c.rememberedForTheUser, HKEY_CURRENT_USER);
        if (c.earlier)
            InstalledEarlierTo(c.earlier);
        // A fresh page per case, so text shown by a previous case cannot satisfy the check.
        page = RecordingPage();
        Read(Header(Project) + c.sections);
        EXPECT_EQ(InstallFolder(), c.expected) << c.name;
        EXPECT_EQ(page.shown, c.expected) << c.name;
    }
    // The shortcut in the common programs folder lies outside the scratch folder, so it is deleted
    // by hand.
    DeleteFileW(shortcut.c_str());
}

// set is the expected answer of AllProgramsHave64BitTwins for the listed destinations.
struct Mode64Case {
    const char* name;
    std::vector<const wchar_t*> destinations;
    bool set;
};

TEST(SixtyFourBitMode, IsSetWhenEveryProgramHasItsWin64Twin)
{
    // The cases show the rules. No programs, or no entries at all, count as all paired. Matching
    // ignores letter case, even in <destination>. An __ZTO_UNICODE name pairs with its plain
    // name's twin. A twin in another folder does not count. A .dll needs a twin just as an .exe
    // does.
    const Mode64Case cases[] = {
        {"pairs",
            {L"<Destination>app.exe", L"<Destination>app__ZTO_WIN64.exe", L"<Destination>lib.DLL",
                L"<Destination>lib__ZTO_WIN64.dll"},
            true},
        {"no programs at all", {L"<Destination>readme.txt", L"<Destination>data.bin"}, true},
        {"nothing", {}, true},
        {"one unpaired library",
            {L"<Destination>app.exe", L"<Destination>app__ZTO_WIN64.exe", L"<Destination>extra.dll"}, false},
        {"twin in other letter case", {L"<Destination>App.exe", L"<destination>APP__ZTO_WIN64.EXE"}, true},
        {"unicode variants", {L"<Destination>app__ZTO_UNICODE.exe", L"<Destination>app__ZTO_WIN64.exe"}, true},
        {"twin in another folder", {L"<Destination>app.exe", L"<Destination>bin\\app__ZTO_WIN64.exe"}, false},
    };
    for (const Mode64Case& c : cases) {
        XStringList destinations;
        for (const wchar_t* destination : c.destinations)
            destinations.AddString(destination);
        EXPECT_EQ(AllProgramsHave64BitTwins(destinations), c.set) << c.name;
    }
}

TEST_F(SettingsReaderTest, SixtyFourBitWindowsInstallsPairedProgramsToTheSixtyFourBitFolder)
{
    // wow64 is set by hand, so mode64Bit is checked on any machine. The folder is checked only
    // when the machine really runs 64-bit Windows.
    Settings().wow64 = true;
    Read(Header(Project)
        + "[Install To]\r\n<Program Files>Zelto Rules\\\r\n"
          "[CopyFile]\r\napp.exe\r\n<Destination>app.exe\r\n"
          "[CopyFile]\r\napp64.exe\r\n<Destination>app__ZTO_WIN64.exe\r\n");
    EXPECT_TRUE(Settings().mode64Bit);
    if (On64BitWindows()) {
        // In 64-bit mode, <Program Files> expands to the 64-bit folder.
        EXPECT_EQ(InstallFolder(), L"C:\\Program Files\\Zelto Rules\\");
    }
}

// "[Windows Version]" 4 asks for 64-bit Windows: there it sets 64-bit
// mode; elsewhere the user is told, the wizard ends, and the script is
// read no further (the folder is still worked out and shown).
TEST_F(SettingsReaderTest, WindowsVersionFourNeedsSixtyFourBitWindows)
{
    const std::string script = Header(Project)
        + "[Install To]\r\nC:\\Script\\\r\n[Windows Version]\r\n4\r\n"
          "[ProgramVersion]\r\n2.0\r\n";
    // With wow64 set, value 4 passes, so the script is read to its end and [ProgramVersion] is
    // taken.
    Settings().wow64 = true;
    Read(script);
    EXPECT_TRUE(Settings().mode64Bit);
    EXPECT_FALSE(page.ended);
    EXPECT_STREQ(Settings().programVersion.Text(), L"2.0");

    // The nested scope restores the settings at the end of the test. The fields are reset by hand
    // so the second read starts from values the first could not have set.
    SettingsScope again;
    Settings().wow64 = false;
    Settings().mode64Bit = false;
    Settings().programVersion = L"";
    page = RecordingPage();
    // The user presses OK on the single refusal box that is expected.
    BoxAnswerer user({Press(IDOK)});
    Read(script);
    const ShownBox refusal {std::wstring(Project) + L" Installer", L"This install requires Windows 64 bit or above.",
        OkButton, BoxIcon::Error};
    EXPECT_EQ(user.Finish(), std::vector<ShownBox> {refusal});
    EXPECT_TRUE(page.ended);
    EXPECT_FALSE(Settings().mode64Bit);
    // An empty version shows that [ProgramVersion], which comes after [Windows Version], was never
    // reached.
    EXPECT_STREQ(Settings().programVersion.Text(), L"") << "the script was read past the failed requirement";
    EXPECT_EQ(page.shown, L"C:\\Script\\");
}

// With wow64 false, every number except 4 passes, including 0 and negative numbers.
TEST(CheckWindowsVersion, OnlyFourIsARequirement)
{
    SettingsScope restore;
    Settings().wow64 = false;
    for (int32_t number : {0, 1, 3, 5, 6, 10, -4})
        EXPECT_TRUE(CheckWindowsVersion(number)) << number;
}

struct ChooserCase {
    const wchar_t* chosen;
    const wchar_t* folderText;
    const wchar_t* expected;
};

TEST(ChosenInstallFolder, KeepsTheFolderTextsOwnNameUnderTheChosenFolder)
{
    const ChooserCase cases[] = {
        {L"D:\\Apps", L"<Program Files>\\Example Viewer", L"D:\\Apps\\Example Viewer\\"},
        {L"D:\\Apps", L"<Program Files>\\Example Viewer\\", L"D:\\Apps\\Example Viewer\\"},
        {L"D:\\Apps\\", L"C:\\Tools\\Viewer\\\\", L"D:\\Apps\\Viewer\\"},
        {L"D:\\Apps", L"<Program Files>", L"D:\\Apps\\"},
        {L"D:\\Apps", L"<Program Files>\\", L"D:\\Apps\\"},
        {L"D:\\Apps", L"<Program Files>\\<Company>", L"D:\\Apps\\"},
        {L"D:\\Apps", L"Viewer", L"D:\\Apps\\"},
        {L"D:\\", L"<Program Files>Example\\Viewer", L"D:\\Viewer\\"},
        {L"D:\\Apps", L"<Program Files>Zelto Hello\\", L"D:\\Apps\\Zelto Hello\\"},
        {L"D:\\Apps", L"<Program Files>Zelto Hello", L"D:\\Apps\\Zelto Hello\\"},
        {L"D:\\Apps", L"<Program Files><Company>", L"D:\\Apps\\"},
    };
    for (const ChooserCase& c : cases) {
        EXPECT_STREQ(ChosenInstallFolder(XString(c.chosen), XString(c.folderText)).Text(), c.expected)
            << Narrow(c.chosen) << " with " << Narrow(c.folderText);
    }
}

} // namespace
