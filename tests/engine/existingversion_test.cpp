// An earlier installation of the same project: its version from its
// record, and the question whether to remove it first, answered as a user
// would.
#include "engine/existingversion.h"

#include "engine/uninstallregistration.h"
#include "enginekit.h"
#include "msgbox.h"
#include "process/commandline.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Used as the project name in the settings, as the key in UninstallKeyPath and inside the expected
// question text, so all three agree.
const wchar_t Project[] = L"Zelto Earlier Version Test";

struct VersionCase {
    const char* name;
    // When null, the case writes no file, so ReadRecordVersion reads a path that does not exist.
    const char* record; // null: no record file
    const wchar_t* version;
};

// The header match is case-sensitive, so "[programversion]" counts as missing and gives
// "[Unkonwn]"; a header on the last line, or followed by an empty line, gives empty text, and only
// the first header's next line counts.
TEST(ReadRecordVersion, IsTheLineAfterTheFirstProgramVersionOrUnknown)
{
    ScratchFolder scratch;
    const VersionCase cases[] = {
        {"version", "[Project Name]\r\nZelto\r\n[ProgramVersion]\r\n2.4 beta\r\n[ProgramVersion]\r\n3\r\n",
            L"2.4 beta"},
        {"empty version line", "[ProgramVersion]\r\n\r\n", L""},
        {"header as the last line", "[ProgramVersion]", L""},
        {"LF line ends", "[Project Name]\nZelto\n[ProgramVersion]\n1.0\n", L"1.0"},
        {"no version section", "[Project Name]\r\nZelto\r\n[programversion]\r\n9\r\n", L"[Unkonwn]"},
        {"no record", nullptr, L"[Unkonwn]"},
    };
    for (const VersionCase& c : cases) {
        const std::wstring record = scratch / L"record.dat";
        // Each case starts from no file, so the no-record case cannot read the record an earlier
        // case wrote.
        DeleteFileW(record.c_str());
        if (c.record)
            WriteBytes(record, c.record);
        EXPECT_EQ(std::wstring(ReadRecordVersion(XString(record.c_str())).Text()), c.version) << c.name;
    }
}

// The record is the quoted value after --uninstall=; a command without that switch gives empty
// text rather than failing.
TEST(RecordPathFromCommand, GivesBackTheRecordOfTheUninstallStringTheInstallerWrites)
{
    const XString record(L"C:\\Program Files\\ZeltoUninstall\\ZeltoUninstall-My App.dat");
    const XString command = XString::Formatted(L"\"%s\" --uninstall=\"%s\"",
        L"C:\\Program Files\\ZeltoUninstall\\ZeltoUninstall.exe", record.Text());
    EXPECT_STREQ(RecordPathFromCommand(command).Text(), record.Text());
    EXPECT_STREQ(RecordPathFromCommand(L"MsiExec.exe /X{12345}").Text(), L"");
}

class ExistingVersionTest : public ::testing::Test {
protected:
    // ZELTO_RECORD points the recorder at scratch\ran.txt, which UninstallerRan looks for.
    void SetUp() override
    {
        Settings().projectName.Assign(Project);
        SetEnvironmentVariableW(L"ZELTO_RECORD", (scratch / L"ran.txt").c_str());
    }
    void TearDown() override
    {
        SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
        // Removing the key keeps the next test free of an earlier installation.
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, Key());
    }

    std::wstring Key() const { return UninstallKeyPath(XString(Project)).Text(); }
    std::wstring Record() const { return scratch / L"ZeltoUninstall-earlier.dat"; }
    // The earlier installation's uninstaller is the recorder, which notes
    // how it was started.
    std::wstring UninstallCommand() const
    {
        return L"\"" + Program(L"recorder.exe") + L"\" --uninstall=\"" + Record() + L"\"";
    }
    void InstallEarlier(const char* record)
    {
        WriteBytes(Record(), record);
        // The byte count includes the terminating null: a 10-character command is stored as 22
        // bytes.
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, Key().c_str(), L"UninstallString", REG_SZ,
                      UninstallCommand().c_str(),
                      static_cast<DWORD>((UninstallCommand().size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }
    bool UninstallerRan() const { return FileExists(scratch / L"ran.txt"); }

    // With empty versions text, the detection sentence runs straight into the question.
    std::wstring Question(const std::wstring& versions) const
    {
        return std::wstring(L"Setup has detected an existing version of ") + Project + L".\r\n\r\n" + versions
            + L"Uninstall existing before installing new? (Cancel to exit, leaving existing version).";
    }
    ShownBox Box(const std::wstring& versions) const
    {
        return ShownBox {L"Setup", Question(versions), {IDYES, IDNO, IDCANCEL}, BoxIcon::Question};
    }

    SettingsScope restore;
    ScratchFolder scratch;
};

// With no UninstallString under the key, the step must go on (true) without showing a box or
// creating the key.
TEST_F(ExistingVersionTest, WithoutAnEarlierInstallationNothingIsAsked)
{
    BoxAnswerer user({});
    EXPECT_TRUE(ExistingVersionStep(nullptr));
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, Key()))
        << "looking left an empty key behind, which an install that does not complete would leave";
}

// The registry entry is made once; each case only rewrites the record and this install's version.
// An empty programVersion drops both version lines even though the record has 1.0.
TEST_F(ExistingVersionTest, TheQuestionNamesBothVersionsOnlyWhenThisInstallHasOne)
{
    InstallEarlier("[ProgramVersion]\r\n1.0\r\n");
    struct QuestionCase {
        const char* name;
        const wchar_t* newVersion;
        const char* record;
        std::wstring versions;
    };
    const QuestionCase cases[] = {
        {"both versions", L"2.0", "[ProgramVersion]\r\n1.0\r\n",
            L"  Installing Version: 2.0\r\n  Existing Version: 1.0\r\n\r\n"},
        {"no new version", L"", "[ProgramVersion]\r\n1.0\r\n", L""},
        {"record without a version", L"2.0", "[Project Name]\r\nx\r\n",
            L"  Installing Version: 2.0\r\n  Existing Version: [Unkonwn]\r\n\r\n"},
    };
    for (const QuestionCase& c : cases) {
        Settings().programVersion.Assign(c.newVersion);
        WriteBytes(Record(), c.record);
        BoxAnswerer user({Press(IDNO)});
        EXPECT_TRUE(ExistingVersionStep(nullptr)) << c.name << ": No goes on with the install";
        EXPECT_EQ(user.Finish(), std::vector<ShownBox> {Box(c.versions)}) << c.name;
        EXPECT_FALSE(UninstallerRan()) << c.name;
        EXPECT_FALSE(Settings().cancelled) << c.name;
    }
}

// Cancel is the only answer here that makes the step return false without running the uninstaller,
// and it also sets the shared cancelled flag.
TEST_F(ExistingVersionTest, CancelEndsTheInstall)
{
    InstallEarlier("[ProgramVersion]\r\n1.0\r\n");
    BoxAnswerer user({Press(IDCANCEL)});
    EXPECT_FALSE(ExistingVersionStep(nullptr));
    EXPECT_EQ(user.Finish().size(), 1u);
    EXPECT_TRUE(Settings().cancelled);
    EXPECT_FALSE(UninstallerRan());
}

TEST_F(ExistingVersionTest, YesRunsTheEarlierUninstallerWaitsForItAndGoesOn)
{
    InstallEarlier("[ProgramVersion]\r\n1.0\r\n");
    BoxAnswerer user({Press(IDYES)});
    // Timed around the whole step, so the measured span includes the uninstaller run and any pause
    // after it.
    DWORD start = GetTickCount();
    EXPECT_TRUE(ExistingVersionStep(nullptr));
    DWORD took = GetTickCount() - start;
    user.Finish();
    ASSERT_TRUE(UninstallerRan()) << "the earlier uninstaller did not run before the step returned";
    std::wstring ran = Wide(ReadBytes(scratch / L"ran.txt"));
    // The recorder's file may begin with a byte order mark, which is dropped before the first line
    // is compared.
    if (!ran.empty() && ran[0] == 0xFEFF)
        ran.erase(0, 1);
    std::wstring commandLine = ran.substr(0, ran.find_first_of(L"\r\n"));
    EXPECT_EQ(commandLine, UninstallCommand()) << "not the command line as read";
    // 3900 ms rather than 4000 allows for GetTickCount's coarse resolution.
    EXPECT_GE(took, 3900u) << "no pause after the uninstaller";
    EXPECT_FALSE(Settings().cancelled);
}

TEST_F(ExistingVersionTest, CancellingWhileTheEarlierUninstallerRunsEndsTheInstall)
{
    InstallEarlier("[ProgramVersion]\r\n1.0\r\n");
    // The callback runs when Yes is pressed, so the flag is set before the uninstaller finishes;
    // the uninstaller still runs, but the step returns false.
    BoxAnswerer user({Press(IDYES, [] { Settings().cancelled = true; })});
    EXPECT_FALSE(ExistingVersionStep(nullptr));
    user.Finish();
    EXPECT_TRUE(UninstallerRan());
}

} // namespace
