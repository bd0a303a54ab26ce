// Path macros against the folders Windows itself reports, through other
// calls than the ones the expansion uses.
#include "script/pathmacros.h"
#include "scriptsections.h"

#include "core/xstring.h"
#include "payload/installsource.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "text.h"
#include "machine.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// Reads an environment variable into a MAX_PATH buffer that starts zeroed, so a call that writes
// nothing gives an empty string.
std::wstring Env(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    GetEnvironmentVariableW(name, value, MAX_PATH);
    return value;
}

// Appends one backslash unless one is already last. For example, "C:\Windows" and "C:\Windows\"
// both become "C:\Windows\", and an empty folder becomes "\".
std::wstring WithBackslash(std::wstring folder)
{
    if (folder.empty() || folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

// Asks for the folder's current location (SHGFP_TYPE_CURRENT, not the default one), so a relocated
// folder is reported where it now lies. It ends with a backslash, like the macros' own expansions.
std::wstring ShellFolder(int csidl)
{
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder);
    return WithBackslash(folder);
}

// Expands a copy held in an XString and hands back plain text, so each case compares wide strings
// directly.
std::wstring Expanded(const std::wstring& text)
{
    XString s(text.c_str());
    ExpandMacros(s);
    return s.Text();
}

// Each test holds a SettingsScope for its whole length. The tests below write Settings() fields
// such as mode64Bit, installFolder and installSource inside that scope.
class MacroTest : public ::testing::Test {
protected:
    SettingsScope restore;
};

struct MacroCase {
    std::wstring text;
    std::wstring expected;
};

// Every expected folder is built from environment variables and shell lookups. The comparison
// ignores case, so the two sources may spell a folder's case differently.
TEST_F(MacroTest, EachMacroBecomesTheFolderWindowsReports)
{
    const std::wstring windows = WithBackslash(Env(L"SystemRoot"));
    const std::wstring system = windows + L"system32\\";
    // A 32-bit program on 64-bit Windows sees its own program folder as "ProgramFiles".
    const std::wstring programFiles = WithBackslash(Env(L"ProgramFiles"));
    // On 64-bit Windows the 32-bit system folder is syswow64 under the Windows folder. On 32-bit
    // Windows the macro gives the system folder itself.
    const std::wstring wow64 = On64BitWindows() ? windows + L"syswow64\\" : system;
    // The cases require several rules. Macro names match in any case. A backslash right after a
    // macro is dropped, so "<Program Files>\x" does not double the folder's own. In plain text the
    // doubled backslash comes out single and the run of three comes out as two. Unknown macros and
    // "<TempInstall>" stay as written.
    const MacroCase cases[] = {
        {L"<System>", system},
        {L"<SystemWOW64>", wow64},
        {L"<Windows>", windows},
        {L"<Program Files>", programFiles},
        {L"<Startup>", ShellFolder(CSIDL_STARTUP)},
        {L"<Start Programs>", ShellFolder(CSIDL_COMMON_PROGRAMS)},
        {L"<DeskTop>", ShellFolder(CSIDL_DESKTOPDIRECTORY)},
        {L"<QuickLaunch>", ShellFolder(CSIDL_APPDATA) + L"Microsoft\\Internet Explorer\\Quick Launch\\"},
        {L"<MyDocuments>", ShellFolder(CSIDL_PERSONAL)},
        {L"<system>", system},
        {L"<PROGRAM FILES>", programFiles},
        {L"<desktop>", ShellFolder(CSIDL_DESKTOPDIRECTORY)},
        {L"<Program Files>ZeltoUninstall\\", programFiles + L"ZeltoUninstall\\"},
        {L"<Program Files>\\ZeltoInstaller.TMP", programFiles + L"ZeltoInstaller.TMP"},
        {L"<Windows>a;<windows>b", windows + L"a;" + windows + L"b"},
        {L"C:\\plain\\\\path\\\\\\x", L"C:\\plain\\path\\\\x"},
        {L"no macros at all", L"no macros at all"},
        {L"<Unknown>\\x", L"<Unknown>\\x"},
        {L"<TempInstall>tool.exe", L"<TempInstall>tool.exe"},
    };
    for (const MacroCase& c : cases) {
        // The message shows the input, what it gave and what was expected, narrowed for gtest's
        // output.
        EXPECT_EQ(_wcsicmp(Expanded(c.text).c_str(), c.expected.c_str()), 0)
            << Narrow(c.text) << " gave " << Narrow(Expanded(c.text)) << ", expected " << Narrow(c.expected);
    }
    // The first expansion leaves no macro text behind, so a second pass has nothing to replace.
    EXPECT_EQ(Expanded(Expanded(L"<Windows>x")), Expanded(L"<Windows>x")) << "expanding twice changes nothing";
}

// The packer checks scripts against the list of macro names: each is one
// that the expansion replaces ("<Source>" only with an install source).
TEST_F(MacroTest, EveryMacroTheScriptCheckKnowsIsReplaced)
{
    // Appending "x" gives each macro following text, as in a script. No '<' may remain after
    // expansion.
    for (const char* name : PathMacroNames) {
        const std::wstring macro = Wide(name);
        if (macro == L"<Source>")
            continue;
        EXPECT_EQ(Expanded(macro + L"x").find(L'<'), std::wstring::npos) << name << " was not replaced";
    }
}

// With mode64Bit off, the macro gives ProgramFiles. With it on, 64-bit Windows gives ProgramW6432
// instead. The EXPECT_NE makes sure those two differ, so the mode switch is really observed.
TEST_F(MacroTest, SixtyFourBitModeReadsTheSixtyFourBitProgramFolder)
{
    // Set by Windows for 32-bit programs on 64-bit Windows only.
    const std::wstring programFiles64 = WithBackslash(Env(L"ProgramW6432"));
    const std::wstring programFiles = WithBackslash(Env(L"ProgramFiles"));
    Settings().mode64Bit = false;
    EXPECT_EQ(Expanded(L"<Program Files>App"), programFiles + L"App");
    Settings().mode64Bit = true;
    if (On64BitWindows()) {
        EXPECT_NE(programFiles64, programFiles);
        EXPECT_EQ(Expanded(L"<Program Files>App"), programFiles64 + L"App");
    } else {
        EXPECT_EQ(Expanded(L"<Program Files>App"), programFiles + L"App") << "32-bit Windows has one program folder";
    }
}

// The cases require several rules. The install folder gains a backslash if it lacks one. A
// backslash after "<Destination>" is dropped. "<Program Files>" inside the install folder is still
// expanded, while "<Windows>" is not. "\\server\" keeps its leading pair. An empty install folder
// leaves "\app.exe".
TEST_F(MacroTest, DestinationMayHoldLaterMacrosAndNetworkPathsKeepTheirLeadingPair)
{
    const std::wstring programFiles = WithBackslash(Env(L"ProgramFiles"));
    const std::wstring windows = WithBackslash(Env(L"SystemRoot"));
    struct DestinationCase {
        const wchar_t* installFolder;
        const wchar_t* text;
        std::wstring expected;
    };
    const DestinationCase cases[] = {
        {L"D:\\Apps\\Zelto\\", L"<Destination>app.exe", L"D:\\Apps\\Zelto\\app.exe"},
        {L"D:\\Apps\\Zelto\\", L"<Destination>\\app.exe", L"D:\\Apps\\Zelto\\app.exe"},
        {L"D:\\Apps\\Zelto", L"<destination>app.exe", L"D:\\Apps\\Zelto\\app.exe"},
        {L"<Program Files>Zelto", L"<Destination>bin\\app.exe", programFiles + L"Zelto\\bin\\app.exe"},
        // Macros before "<Destination>" in the order are not seen again.
        {L"<Windows>Zelto", L"<Destination>app.exe", L"<Windows>Zelto\\app.exe"},
        {L"share\\Zelto\\", L"\\\\server\\<Destination>\\app.exe", L"\\\\server\\share\\Zelto\\app.exe"},
        {L"\\\\server\\share\\Zelto", L"<Destination>app.exe", L"\\\\server\\share\\Zelto\\app.exe"},
        {L"", L"<Destination>app.exe", L"\\app.exe"},
        {L"D:\\Zelto", L"<Windows>;<Destination>", windows + L";D:\\Zelto\\"},
    };
    for (const DestinationCase& c : cases) {
        // "<Destination>" is read from Settings() at expansion time, so each case sets its folder
        // first.
        Settings().installFolder.Assign(c.installFolder);
        EXPECT_EQ(Expanded(c.text), c.expected)
            << "install folder " << Narrow(c.installFolder) << ", text " << Narrow(c.text);
    }
}

TEST_F(MacroTest, SourceIsTheInstallSourceFolderAndStaysWithoutOne)
{
    // With no install source set, "<Source>" is left in place, as the message notes.
    EXPECT_EQ(Expanded(L"<Source>readme.txt"), L"<Source>readme.txt") << "no install source, as in the uninstaller";
    InstallSource source;
    // The expansion adds a backslash after the temp folder, and drops the script's own backslash
    // in the second case.
    source.tempFolder.reset(new XString(L"C:\\Temp\\ZTO1a2b.tmp"));
    Settings().installSource = &source;
    EXPECT_EQ(Expanded(L"<Source>readme.txt"), L"C:\\Temp\\ZTO1a2b.tmp\\readme.txt");
    EXPECT_EQ(Expanded(L"<source>\\readme.txt"), L"C:\\Temp\\ZTO1a2b.tmp\\readme.txt");
    // The pointer is cleared before the local source goes out of scope at the end of the test.
    Settings().installSource = nullptr;
    source.tempFolder.reset();
}

// Wraps LiesInTheUsersOwnFolders so cases can pass plain wide strings.
bool UsersOwn(const std::wstring& path)
{
    return LiesInTheUsersOwnFolders(XString(path.c_str()));
}

// A run expands and judges every path by the folders as it first found
// them: the user who moves the desktop while files are placed neither
// sends "<DeskTop>" elsewhere for the rest of the run nor makes the place
// the run writes to stop counting as the user's own (where the run writes
// with the user's rights). Another thread, and the next run, see the move.
TEST_F(MacroTest, ARunExpandsAndJudgesEveryPathByTheFoldersAsItFirstFoundThem)
{
    // The desktop is captured before any move. The moved folder is created under TEMP, and an
    // existing one from an earlier run is accepted.
    const std::wstring desktop = Expanded(L"<DeskTop>");
    const std::wstring moved = WithBackslash(Env(L"TEMP")) + L"Zelto Moved Desktop\\";
    ASSERT_TRUE(CreateDirectoryW(moved.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // While this object lives, the test expects this thread to keep expanding and judging by the
    // folders it found first.
    auto run = std::make_unique<FolderLookupsHeld>();
    {
        // This lookup must come before the move, because it is the run's first sight of the
        // desktop, the one it keeps.
        EXPECT_EQ(Expanded(L"<DeskTop>Zelto.lnk"), desktop + L"Zelto.lnk");
        // Points the desktop at the moved folder and keeps the documents folder where it is, until
        // the end of the block.
        BentShellFolders move(moved, Expanded(L"<MyDocuments>"));
        std::wstring otherThread;
        // A fresh thread holds no lookups of its own, so it must see the moved desktop.
        std::thread([&] { otherThread = Expanded(L"<DeskTop>"); }).join();
        EXPECT_EQ(otherThread, moved) << "another thread did not see the move";
        EXPECT_EQ(Expanded(L"<DeskTop>Zelto.lnk"), desktop + L"Zelto.lnk") << "the run followed the move";
        EXPECT_TRUE(UsersOwn(desktop + L"Zelto.lnk")) << "the run's desktop no longer counts as the user's";
        EXPECT_FALSE(UsersOwn(moved + L"Zelto.lnk"));
        // Ending the run drops its held lookups while the move is still in place. The following
        // expansion stands for the next run.
        run.reset();
        EXPECT_EQ(Expanded(L"<DeskTop>Zelto.lnk"), moved + L"Zelto.lnk") << "the next run did not see the move";
        EXPECT_TRUE(UsersOwn(moved + L"Zelto.lnk"));
    }
    // Once the block ends, the move is undone and the desktop is back.
    EXPECT_EQ(Expanded(L"<DeskTop>"), desktop);
    RemoveDirectoryW(moved.c_str());
}

// What only administrators may change on a stock Windows, against the
// folders of the user's and of every user, and paths that only look as if
// they lay there.
TEST(AdministratorsFolders, AreTheProgramAndWindowsFoldersAndTheStartMenuOfAllUsers)
{
    // Folders themselves count, as do files below them. Temp, spool color and Tasks under Windows
    // do not count, nor do the per-user or shared data and documents folders. These are also
    // rejected: "..", ".", a name that only starts like the program folder, forward slashes, a
    // path without its drive, and the empty path.
    const std::wstring windows = WithBackslash(Env(L"SystemRoot"));
    const std::wstring programFiles = WithBackslash(Env(L"ProgramFiles"));
    const struct {
        std::wstring path;
        bool administrators;
    } cases[] = {
        {programFiles + L"Zelto\\app.exe", true},
        {programFiles, true},
        {windows + L"System32\\app.dll", true},
        {windows, true},
        {ShellFolder(CSIDL_COMMON_PROGRAMS) + L"Zelto.lnk", true},
        {ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"Zelto.lnk", true},
        {windows + L"Temp\\x.tmp", false},
        {windows + L"temp", false},
        {windows + L"System32\\spool\\drivers\\color\\x.dll", false},
        {windows + L"Tasks\\x", false},
        {ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"Zelto.lnk", false},
        {ShellFolder(CSIDL_PROGRAMS) + L"Zelto.lnk", false},
        {ShellFolder(CSIDL_PERSONAL) + L"x.txt", false},
        {ShellFolder(CSIDL_COMMON_DOCUMENTS) + L"x.txt", false},
        {ShellFolder(CSIDL_COMMON_APPDATA) + L"Zelto\\x.txt", false},
        {L"C:\\Zelto\\app.exe", false},
        {programFiles + L"..\\Users\\x.txt", false},
        {programFiles + L".\\x.txt", false},
        {programFiles.substr(0, programFiles.size() - 1) + L"x\\app.exe", false},
        {L"C:/Program Files/Zelto/app.exe", false},
        {programFiles.substr(2) + L"Zelto\\app.exe", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiesWhereOnlyAdministratorsWrite(XString(c.path.c_str())), c.administrators) << Narrow(c.path);
}

// Reads Settings() with no SettingsScope, expecting the values a new run starts from.
TEST(InstallSettings, StartAsABrandNewRunHasThem)
{
    const InstallSettings& s = Settings();
    EXPECT_STREQ(s.projectName.Text(), L"Setup");
    EXPECT_STREQ(MessageCaption().Text(), L"Setup");
    EXPECT_STREQ(s.programVersion.Text(), L"");
    EXPECT_STREQ(s.handBackPath.Text(), L"");
    EXPECT_TRUE(s.uninstallerWanted);
    EXPECT_TRUE(s.offerUninstallOld);
    EXPECT_TRUE(s.autoReboot);
    EXPECT_FALSE(s.silent);
    EXPECT_FALSE(s.cancelled);
    EXPECT_FALSE(s.restartNeeded);
    EXPECT_EQ(s.installSource, nullptr);
    EXPECT_EQ(s.finishCounter, 0);
    EXPECT_EQ(s.optionalPrograms.Count(), 0);
    EXPECT_EQ(s.optionalShortcuts.Count(), 0);
    EXPECT_EQ(s.progress.position, 0);
    EXPECT_EQ(s.progress.maximum, 0);
    // With a maximum of zero, Percent gives 0 and does not divide.
    EXPECT_EQ(s.progress.Percent(), 0) << "no maximum shows an empty bar";
}

TEST(ProgressState, PercentIsPositionTimesHundredOverMaximum)
{
    // Each row is {position, maximum, percent}. Here 2 of 3 gives 66, not 67, so the result is cut
    // off, not rounded. Also 50000000 × 100 is too large for a 32-bit int, yet 83 (5/6) is
    // expected, so Percent must not overflow there. A position of 5 over a maximum of 0 still
    // gives 0.
    const int cases[][3] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {50000000, 60000000, 83}};
    for (const auto& c : cases) {
        ProgressState progress;
        progress.position = c[0];
        progress.maximum = c[1];
        EXPECT_EQ(progress.Percent(), c[2]) << c[0] << " of " << c[1];
    }
}

} // namespace
