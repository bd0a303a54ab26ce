// The uninstaller copy, the uninstall record written byte for byte, and the
// application's entry under the Windows Uninstall key.
#include "engine/uninstallregistration.h"

#include "enginekit.h"
#include "process.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The project name also names the uninstall key and the record file, ZeltoUninstall-<Project>.dat.
const wchar_t Project[] = L"Zelto Registration Test";
// The record's [Install To] values, InstallLocation, InstallTo and the saved path are all expected
// to equal this folder.
const wchar_t InstallFolder[] = L"C:\\Apps\\Zelto Test\\";

class RegisterUninstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallSettings& s = Settings();
        s.projectName.Assign(Project);
        s.installFolder.Assign(InstallFolder);
        // registeredOnce is cleared so that RegisterUninstaller acts. Once it is set, a second
        // call writes nothing.
        s.registeredOnce = false;
        s.uninstallerWanted = true;
        // What a script read before may have named.
        s.displayIcon = XString();
        s.aboutLink = XString();
        s.helpLink = XString();
        // TearDown removes the uninstaller and its folder only when this test created the folder.
        folderExisted_ = FolderExists(UninstallerFolder().Text());
    }
    void TearDown() override
    {
        // The record and the uninstall key are removed after every test, so one test's results
        // cannot satisfy the next.
        DeleteFileW(RecordPath().c_str());
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, UninstallKeyPath(XString(Project)).Text());
        if (!folderExisted_) {
            // The uninstaller file is deleted first, because RemoveDirectoryW removes only an
            // empty folder.
            DeleteFileW((std::wstring(UninstallerFolder().Text()) + UninstallerName).c_str());
            RemoveDirectoryW(UninstallerFolder().Text());
        }
    }

    std::wstring RecordPath() const { return UninstallRecordPathFor(XString(Project)).Text(); }
    std::wstring Key() const { return UninstallKeyPath(XString(Project)).Text(); }

    // Registers with `script` as the setup script of the run.
    void Register(const std::string& script)
    {
        // The payload object lives only for this call. A failed ASSERT_TRUE in this void helper
        // returns from the helper alone and skips RegisterUninstaller.
        TestPayload payload({{"setup.dat", script}}, scratch.Path());
        ASSERT_TRUE(payload.Prepared());
        RegisterUninstaller();
    }

    SettingsScope restore;
    ScratchFolder scratch;
    bool folderExisted_ = false;
};

struct RecordCase {
    const char* name;
    std::string script;
    std::string record;
};

TEST_F(RegisterUninstallerTest, RecordIsTheScriptWithCrLfAfterEveryLineAndTheRealInstallFolder)
{
    const std::string folder = "C:\\Apps\\Zelto Test\\";
    // In the LF case, \n, a lone \r and \r\n each end a line. The unterminated last line gains
    // \r\n, and byte \xe9 is copied unchanged.
    const RecordCase cases[] = {
        {"CR LF",
            "[Project Name]\r\nZelto\r\n[Install To]\r\n<Program Files>Zelto\\\r\n\r\n[CopyFile]\r\napp.exe\r\n"
            "<Destination>app__ZTO_WIN64.exe\r\n",
            "[Project Name]\r\nZelto\r\n[Install To]\r\n" + folder
                + "\r\n\r\n[CopyFile]\r\napp.exe\r\n"
                  "<Destination>app__ZTO_WIN64.exe\r\n"},
        {"LF and lone CR, last line unterminated",
            "[Install To]\n<Program Files>Zelto\r[CopyFile]\rcaf\xe9.txt\n<Destination>x",
            "[Install To]\r\n" + folder + "\r\n[CopyFile]\r\ncaf\xe9.txt\r\n<Destination>x\r\n"},
        {"several sections, the last header at the end",
            "[Install To]\r\nfirst\r\n[Action]\r\n[Install To]\r\nsecond\r\n[Install To]",
            "[Install To]\r\n" + folder + "\r\n[Action]\r\n[Install To]\r\n" + folder + "\r\n[Install To]\r\n" + folder
                + "\r\n"},
        // The line after a header is its value, whatever it holds.
        {"a header as the value", "[Install To]\r\n[Install To]\r\nlast\r\n",
            "[Install To]\r\n" + folder + "\r\nlast\r\n"},
        {"only exact headers", "[Install To] \r\nkept\r\n[install to]\r\nkept too\r\n",
            "[Install To] \r\nkept\r\n[install to]\r\nkept too\r\n"},
        {"no install folder", "[Project Name]\r\nZelto", "[Project Name]\r\nZelto\r\n"},
    };
    for (const RecordCase& c : cases) {
        // Each case registers anew, since a second RegisterUninstaller call with registeredOnce
        // set writes nothing.
        Settings().registeredOnce = false;
        Register(c.script);
        EXPECT_EQ(ReadBytes(RecordPath()), c.record) << c.name;
        // The record is deleted between cases, so each comparison reads only that case's record.
        DeleteFileW(RecordPath().c_str());
    }
}

TEST_F(RegisterUninstallerTest, TheUninstallEntryHoldsEveryValueAndTheUninstallerIsTheRunningProgram)
{
    InstallSettings& s = Settings();
    s.programVersion.Assign(L"2.4");
    s.publisher.Assign(L"Zelto Software");
    s.totalSize = 0x100000005ull; // in KB; only the low 32 bits are kept
    Register("[Project Name]\r\nZelto\r\n");

    const std::wstring uninstaller = std::wstring(UninstallerFolder().Text()) + UninstallerName;
    EXPECT_EQ(UninstallerFolder().Text(), ProgramFilesFolder() + L"ZeltoUninstall\\");
    // This payload carries no runtime image, so the uninstaller must match this test program byte
    // for byte.
    EXPECT_TRUE(ReadBytes(uninstaller) == ReadBytes(OwnProgramPath())) << "the uninstaller is not this program";
    EXPECT_EQ(RecordPath(), ProgramFilesFolder() + L"ZeltoUninstall\\ZeltoUninstall-" + Project + L".dat");
    EXPECT_TRUE(FileExists(RecordPath()));

    const std::wstring key = Key();
    EXPECT_EQ(key, std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + Project);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayName"), Project);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"Publisher"), L"Zelto Software");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayVersion"), L"2.4");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"InstallLocation"), InstallFolder);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"DisplayIcon"), uninstaller);
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, key, L"NoModify"), 1u);
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, key, L"NoRepair"), 1u);
    // With totalSize 0x100000005, the low 32 bits give 5.
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, key, L"EstimatedSize"), 5u);
    // Both paths are quoted, since the Program Files folder and the project name hold spaces.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"UninstallString"),
        L"\"" + uninstaller + L"\" --uninstall=\"" + RecordPath() + L"\"");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"QuietUninstallString"),
        L"\"" + uninstaller + L"\" --uninstall=\"" + RecordPath() + L"\" --silent --exitcode");
    SYSTEMTIME today {};
    GetLocalTime(&today);
    wchar_t date[16] = {};
    // InstallDate is the local date as eight digits, year then month then day.
    swprintf(date, 16, L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"InstallDate"), date);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, L"InstallTo"), InstallFolder);
}

// The uninstaller is the runtime alone: the image the setup carries for it,
// whatever else the payload holds; a setup packed before it carried one
// has only its own file to give.
TEST_F(RegisterUninstallerTest, TheUninstallerIsTheRuntimeImageTheSetupCarriesOrElseThisProgram)
{
    // recorder.exe stands as the runtime image that the setup carries.
    const std::string runtime = ReadBytes(Program(L"recorder.exe"));
    const struct {
        const char* name;
        std::vector<TestItem> items;
        std::string uninstaller;
    } cases[] = {
        {"a setup that carries the runtime alone",
            {{"setup.dat", "[Project Name]\r\nZelto\r\n"}, {"setup.uninstall.exe", runtime},
                {"large.bin", std::string(1 << 20, 'x')}},
            runtime},
        {"a setup packed before it did", {{"setup.dat", "[Project Name]\r\nZelto\r\n"}},
            ReadBytes(OwnProgramPath())},
    };
    const std::wstring uninstaller = std::wstring(UninstallerFolder().Text()) + UninstallerName;
    for (const auto& c : cases) {
        // registeredOnce is cleared per case, so each case registers and rewrites the uninstaller.
        Settings().registeredOnce = false;
        TestPayload payload(c.items, scratch.Path());
        ASSERT_TRUE(payload.Prepared()) << c.name;
        RegisterUninstaller();
        EXPECT_TRUE(ReadBytes(uninstaller) == c.uninstaller)
            << c.name << ": the uninstaller has " << ReadBytes(uninstaller).size() << " bytes, not "
            << c.uninstaller.size();
    }
}

TEST_F(RegisterUninstallerTest, AnEmptyPublisherAndVersionAreNotWritten)
{
    Register("[Project Name]\r\nZelto\r\n");
    // "(missing)" is what RegistryText gives for an absent value, as the checks below on absent
    // values also show.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, Key(), L"Publisher"), L"(missing)");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, Key(), L"DisplayVersion"), L"(missing)");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, Key(), L"DisplayName"), Project);
}

TEST_F(RegisterUninstallerTest, RegistrationHappensOnceAndNeverWithNoUnInstall)
{
    Register("[Project Name]\r\nZelto\r\n");
    ASSERT_TRUE(FileExists(RecordPath()));
    DeleteFileW(RecordPath().c_str());
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, Key());
    // The record and the key are deleted first, so anything found afterwards could only come from
    // this second call.
    Register("[Project Name]\r\nZelto\r\n");
    EXPECT_FALSE(FileExists(RecordPath())) << "registered a second time";
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, Key()));

    Settings().registeredOnce = false;
    Settings().uninstallerWanted = false;
    Register("[Project Name]\r\nZelto\r\n[NoUnInstall]\r\n");
    EXPECT_FALSE(FileExists(RecordPath()));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, Key()));
    // With no registration done, registeredOnce stays false.
    EXPECT_FALSE(Settings().registeredOnce);
}

// The machine's copy of the remembered folder is written here; the user's
// copy is the user's own value, handed back for the user's process to write.
TEST_F(RegisterUninstallerTest, TheSavedInstallPathIsWrittenForTheMachineAndHandedBackForTheUser)
{
    const std::wstring saved = L"Software\\ZeltoInstall";
    const wchar_t valueName[] = L"Zelto Registration Test Folder";
    Settings().savedPath = true;
    Settings().savedPathValueName.Assign(valueName);
    Settings().handBackPath.Assign((scratch / L"handback.tmp").c_str());
    // Blocks handed back by the registration are collected. The single one expected carries the
    // value name, the key and the install folder for the user's process.
    const std::vector<Block> blocks = RunReplayingHandBack([&] { Register("[Project Name]\r\nZelto\r\n"); });
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, saved, valueName), InstallFolder);
    // The user's hive must not be written from here.
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, saved, valueName), L"(missing)") << "written into the user's hive";
    EXPECT_EQ(blocks,
        std::vector<Block>({{L"[setreg_hkcu_string]", valueName, saved, std::wstring(InstallFolder)}}));
    // TearDown removes only the uninstall key and the record, so this value is deleted here.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, saved.c_str(), valueName);

    Settings().registeredOnce = false;
    // With an empty value name, nothing is handed back and no default value is written under the
    // key.
    Settings().savedPathValueName.Assign(L"");
    EXPECT_TRUE(RunReplayingHandBack([&] { Register("[Project Name]\r\nZelto\r\n"); }).empty())
        << "an empty value name handed something back";
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, saved, L""), L"(missing)") << "an empty value name writes nothing";
}

} // namespace
