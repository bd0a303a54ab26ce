// Running programs with small helper programs of the test build: a
// recorder that writes down its command line, its own path and its parent,
// and copies of it whose manifests ask for administrator rights.
#include "engine/runprogram.h"

#include "core/registry.h"
#include "enginekit.h"
#include "machine.h"
#include "msgbox.h"
#include "payload/installsource.h"
#include "payloadkit.h"
#include "process.h"
#include "process/handback.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parsed from the three lines the recorder writes (its command line, its own path, its parent's
// id); ran is true only when exactly three lines were read, so a missing or partial file reads as
// not run.
struct Record {
    bool ran = false;
    std::wstring commandLine;
    std::wstring path;
    DWORD parent = 0;
};

// Splits UTF-8 bytes into lines, dropping a trailing carriage return from each, so "a\r\nb\n"
// gives {"a", "b"}; text after the last newline is not returned.
std::vector<std::wstring> Lines(const std::string& utf8)
{
    // One wide unit per byte is always enough, since a UTF-8 byte never yields more than one
    // UTF-16 unit; the resize then trims to the count converted, and a failed conversion (0)
    // leaves no lines.
    std::wstring text(utf8.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0],
        static_cast<int>(text.size())));
    std::vector<std::wstring> lines;
    // Skips a leading byte order mark, such as a UTF-8 stream opened with ccs=UTF-8 can write, so
    // the first line compares equal to the command line.
    size_t start = text.size() && text[0] == 0xFEFF ? 1 : 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        size_t length = end - start;
        if (length > 0 && text[end - 1] == L'\r')
            --length;
        lines.push_back(text.substr(start, length));
    }
    return lines;
}

// The four arguments handed to RunProgram unchanged; wait says whether RunProgram waits for the
// program to end.
struct RunRequest {
    std::wstring program;
    std::wstring arguments;
    bool wait;
    RunningProcess runner;
};

// Each test gets its own scratch folder and restored settings; the recorder finds where to write
// through an environment variable set here, which programs started from this process see in their
// environment.
class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"ZELTO_RECORD", RecordPath().c_str());
        // Hand-back blocks go to a file in the scratch folder.
        Settings().handBackPath.Assign((scratch / L"handback.tmp").c_str());
    }
    // Clears the variable so later tests do not start recorders that write into a folder already
    // removed.
    void TearDown() override { SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr); }

    std::wstring RecordPath() const { return scratch / L"record.txt"; }

    // Returns an empty Record when no file exists; std::stoul throws if the third line is not a
    // number.
    Record ReadRecord() const
    {
        Record record;
        if (!FileExists(RecordPath()))
            return record;
        std::vector<std::wstring> lines = Lines(ReadBytes(RecordPath()));
        // Deleted once read, so a test that runs several programs in a loop never reads an earlier
        // run's record.
        DeleteFileW(RecordPath().c_str());
        record.ran = lines.size() == 3;
        if (record.ran) {
            record.commandLine = lines[0];
            record.path = lines[1];
            record.parent = std::stoul(lines[2]);
        }
        return record;
    }

    // Runs RunProgram while this thread plays the non-elevated parent, so a
    // handed-back block is read, not waited for.
    std::vector<Block> RunAndReplay(const RunRequest& request)
    {
        // The lambda captures request by reference, which is only valid because
        // RunReplayingHandBack runs it before returning.
        return RunReplayingHandBack([&] {
            RunProgram(request.program.c_str(), request.arguments.c_str(), request.wait, request.runner, nullptr);
        });
    }

    // Declared first, so settings are restored after the scratch folder has been removed.
    SettingsScope restore;
    ScratchFolder scratch;
};

// <Windows> expands to the Windows folder and the program is quoted, so with "C:\Windows" the
// recorder sees "\"...\recorder.exe\" --a C:\Windows\x".
TEST_F(RunProgramTest, ProgramRunsHereQuotedBeforeItsExpandedArguments)
{
    std::wstring recorder = Program(L"recorder.exe");
    std::vector<Block> blocks = RunAndReplay({recorder, L"--a <Windows>x", true, RunningProcess::Elevated});
    EXPECT_TRUE(blocks.empty());
    Record record = ReadRecord();
    ASSERT_TRUE(record.ran) << "the recorder did not run, or was not waited for";
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_EQ(record.commandLine, L"\"" + recorder + L"\" --a " + windows + L"\\x");
    // The parent is this test process, so the program was started directly and not through a shell
    // or a second process.
    EXPECT_EQ(record.parent, GetCurrentProcessId());
}

// Someone plants "C:\...\My.exe" beside the folder "My Tool": started
// unquoted, Windows would run it instead of "My Tool\tool.exe".
TEST_F(RunProgramTest, ProgramWithoutArgumentsIsQuotedSoThatAPlantedProgramDoesNotRun)
{
    std::wstring folder = scratch / L"My Tool";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring tool = folder + L"\\tool.exe";
    std::wstring planted = scratch / L"My.exe";
    ASSERT_TRUE(CopyFileW(Program(L"recorder.exe").c_str(), tool.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Program(L"recorder.exe").c_str(), planted.c_str(), FALSE));

    // With empty arguments the expected command line is the quoted path alone, with no trailing
    // space.
    std::vector<Block> blocks = RunAndReplay({tool, L"", true, RunningProcess::Elevated});
    EXPECT_TRUE(blocks.empty());
    Record record = ReadRecord();
    ASSERT_TRUE(record.ran) << "nothing ran";
    EXPECT_EQ(record.path, tool) << "ran " << Narrow(record.path);
    EXPECT_EQ(record.commandLine, L"\"" + tool + L"\"");
}

// The user's process expands the arguments for its own user; the install
// folder, which only the elevated copy knows, is filled in before.
TEST_F(RunProgramTest, ProgramWithoutAdministratorManifestIsHandedBackWithOnlyTheInstallFolderFilledIn)
{
    std::wstring recorder = Program(L"recorder.exe");
    Settings().installFolder = L"C:\\Apps\\Zelto";
    for (bool wait : {true, false}) {
        // <Destination> becomes the install folder here, while <DeskTop> stays for the user's
        // process; the block's last field is "1" or "0" after wait.
        std::vector<Block> blocks = RunAndReplay({recorder, L"--x <Destination>a.ini --d <DeskTop>", wait, RunningProcess::ElevatedMayHandBack});
        EXPECT_EQ(blocks,
            (std::vector<Block> {
                {L"[run]", recorder, L"--x C:\\Apps\\Zelto\\a.ini --d <DeskTop>", wait ? L"1" : L"0"}}));
        EXPECT_FALSE(ReadRecord().ran) << "a handed-back program also ran in the elevated process";
    }
}

TEST_F(RunProgramTest, ManifestAskingForAdministratorKeepsTheProgramHereInAnyLetterCase)
{
    // The two copies differ only in the letter case of the manifest's request for administrator
    // rights.
    for (const wchar_t* name : {L"recorder-admin.exe", L"recorder-admin-capitals.exe"}) {
        std::vector<Block> blocks = RunAndReplay({Program(name), L"--y", true, RunningProcess::ElevatedMayHandBack});
        EXPECT_TRUE(blocks.empty()) << Narrow(name) << " was handed back";
        Record record = ReadRecord();
        EXPECT_TRUE(record.ran) << Narrow(name) << " did not run";
    }
}

TEST_F(RunProgramTest, RunElevatedMarkerKeepsTheProgramHereAndIsRemovedOnlyWhenHandBackIsAllowed)
{
    std::wstring recorder = Program(L"recorder.exe");
    struct MarkerCase {
        RunningProcess runner;
        std::wstring arguments;
    };
    // Both runs pass the same arguments; c.arguments is what the recorder should see: the marker
    // removed where hand-back is allowed, kept verbatim otherwise.
    for (const MarkerCase& c : {MarkerCase {RunningProcess::ElevatedMayHandBack, L"--y"}, MarkerCase {RunningProcess::Elevated, L"--y -RUNELEVATED"}}) {
        std::vector<Block> blocks = RunAndReplay({recorder, L"--y -RUNELEVATED", true, c.runner});
        EXPECT_TRUE(blocks.empty());
        Record record = ReadRecord();
        ASSERT_TRUE(record.ran);
        EXPECT_EQ(record.commandLine, L"\"" + recorder + L"\" " + c.arguments)
            << "hand-back allowed: " << (c.runner == RunningProcess::ElevatedMayHandBack);
        EXPECT_EQ(record.parent, GetCurrentProcessId());
    }
}

// The document type opens with the recorder, as an installed program's
// association would.
class DocumentType {
public:
    DocumentType()
    {
        // "%1" is where the shell puts the opened document's path, so the recorder's command line
        // contains it.
        std::wstring command = L"\"" + Program(L"recorder.exe") + L"\" \"%1\"";
        RegWriteString(L"ZeltoTest.Document", L"", HKEY_CLASSES_ROOT, L".zeltodoc");
        RegWriteString(command.c_str(), L"", HKEY_CLASSES_ROOT, L"ZeltoTest.Document\\shell\\open\\command");
    }
    ~DocumentType()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L".zeltodoc");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, L".zeltodoc");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"ZeltoTest.Document");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, L"ZeltoTest.Document");
    }
};

// A document without arguments is handed back where the elevated copy
// may; in the user's process it opens with the program its association
// names; with administrator rights it is never opened through one (the
// user's own associations would choose the program).
TEST_F(RunProgramTest, ADocumentOpensThroughItsAssociationOnlyInTheUsersProcess)
{
    DocumentType type;
    std::wstring document = scratch / L"notes.zeltodoc";
    WriteBytes(document, "notes");
    struct DocumentCase {
        const char* process;
        RunningProcess runner;
        bool handedBack;
        bool opened;
    };
    // Each case gives the expected outcome: handed back, opened through the association, or
    // neither.
    const DocumentCase cases[] = {
        {"the elevated copy, after the first file", RunningProcess::ElevatedMayHandBack, true, false},
        {"the user's process", RunningProcess::UsersProcess, false, true},
        {"the elevated copy, before the first file", RunningProcess::Elevated, false, false},
    };
    for (const DocumentCase& c : cases) {
        DWORD exitCode = 0;
        std::vector<Block> blocks = RunReplayingHandBack(
            [&] { RunProgram(XString(document.c_str()), XString(L""), true, c.runner, nullptr, &exitCode); });
        EXPECT_EQ(!blocks.empty(), c.handedBack) << c.process;
        Record record = ReadRecord();
        EXPECT_EQ(record.ran, c.opened) << c.process;
        if (record.ran) {
            EXPECT_NE(record.commandLine.find(document), std::wstring::npos) << Narrow(record.commandLine);
        }
        // Neither handed back nor opened means RunProgram refused it and reports ExitFailed.
        if (!c.handedBack && !c.opened) {
            EXPECT_EQ(exitCode, static_cast<DWORD>(ExitFailed)) << c.process;
        }
    }
}

// A Windows Installer package is run by the system's msiexec, by its full
// path, whatever the association of ".msi" says: here it names the
// recorder, as a user's own association could.
TEST_F(RunProgramTest, AnInstallerPackageIsRunByTheSystemsMsiexecNotItsAssociation)
{
    DocumentType type;
    // Kept to put the ".msi" association back afterwards; "(missing)" marks a value that did not
    // exist.
    const std::wstring earlier = RegistryText(HKEY_CLASSES_ROOT, L".msi", L"");
    RegWriteString(L"ZeltoTest.Document", L"", HKEY_CLASSES_ROOT, L".msi");
    const std::wstring package = scratch / L"tool.msi";
    WriteBytes(package, "not a package");
    for (RunningProcess runner : {RunningProcess::Elevated, RunningProcess::UsersProcess}) {
        DWORD exitCode = 0;
        RunProgram(XString(package.c_str()), XString(L""), true, runner, nullptr, &exitCode);
        EXPECT_FALSE(ReadRecord().ran) << "the association opened the package";
        // A nonzero code other than ExitFailed shows msiexec was started and rejected the file
        // itself.
        EXPECT_NE(exitCode, 0u) << "msiexec took a file that is no package";
        EXPECT_NE(exitCode, static_cast<DWORD>(ExitFailed)) << "msiexec did not run";
    }
    if (earlier == L"(missing)")
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L".msi");
    else
        RegWriteString(earlier.c_str(), L"", HKEY_CLASSES_ROOT, L".msi");
}

TEST_F(RunProgramTest, TempInstallItemRunsFromATemporaryCopyThatIsDeletedAfterwards)
{
    // A payload holding a setup file and a copy of the recorder under "sub", so <TempInstall>
    // resolves to it.
    TestPayload payload(
        {{"setup.dat", "[Project Name]\r\nRun\r\n"}, {"sub\\tool.exe", ReadBytes(Program(L"recorder.exe"))}},
        scratch.Path());
    ASSERT_TRUE(payload.Prepared());

    std::vector<Block> blocks = RunAndReplay({L"<TempInstall>\\sub\\tool.exe", L"--t", true, RunningProcess::ElevatedMayHandBack});
    EXPECT_TRUE(blocks.empty()) << "a temporary copy is never handed back";
    Record record = ReadRecord();
    ASSERT_TRUE(record.ran);
    // The recorder reports the path it ran from: a copy ending in "-tool.exe" under the temporary
    // folder, which must be gone once RunProgram has waited for it.
    const std::wstring tail = L"-tool.exe";
    EXPECT_EQ(record.path.compare(record.path.size() - tail.size(), tail.size(), tail), 0) << Narrow(record.path);
    // rfind with position 0 only matches at the start, so this checks that the path begins with
    // TempFolder().
    EXPECT_EQ(record.path.rfind(TempFolder(), 0), 0u) << Narrow(record.path);
    EXPECT_FALSE(FileExists(record.path)) << "the temporary copy stayed";
}

// messages lists the error boxes expected, in order; each one is answered with OK.
struct FailureCase {
    const char* name;
    const wchar_t* program;
    bool silent;
    std::vector<std::wstring> messages;
};

TEST_F(RunProgramTest, FailuresAreReportedUnlessSilentButAMissingItemAlways)
{
    // The payload holds no "sub\missing.exe", so the item cannot be found.
    TestPayload payload({{"setup.dat", "x"}}, scratch.Path());
    const FailureCase cases[] = {
        {"missing program", L"C:\\missing\\nothing.exe", false, {L"Error whilst running 'C:\\missing\\nothing.exe'"}},
        {"missing program, silent", L"C:\\missing\\nothing.exe", true, {}},
        {"missing item", L"<TempInstall>sub\\missing.exe", false,
            {L"Cannot install 'sub\\missing.exe', disk may be full."}},
        {"missing item, silent", L"<TempInstall>sub\\missing.exe", true,
            {L"Cannot install 'sub\\missing.exe', disk may be full."}},
    };
    for (const FailureCase& c : cases) {
        Settings().silent = c.silent;
        // One OK reply per expected box; Finish returns the boxes actually shown, so an unexpected
        // or missing box fails the comparison.
        BoxAnswerer user(std::vector<BoxReply>(c.messages.size(), Press(IDOK)));
        RunProgram(c.program, L"--z", true, RunningProcess::Elevated, nullptr);
        std::vector<ShownBox> expected;
        for (const std::wstring& text : c.messages)
            expected.push_back(ShownBox {L"Setup", text, OkButton, BoxIcon::Error});
        EXPECT_EQ(user.Finish(), expected) << c.name;
    }
}

} // namespace
