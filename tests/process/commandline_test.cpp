/*
 * Tests the installer's command-line handling against Windows' own rules: splitting a line into
 * arguments, parsing dashed switches into name/value pairs, and reading the individual flags and
 * values from the raw line. Parsed and Split copy the project's list types into standard vectors,
 * so whole results compare with one EXPECT_EQ, and SplitBySystem gives the system's split as the
 * reference. Most tests walk a table of cases and print the failing line through Narrow. Tests
 * that change Settings() hold a SettingsScope for their whole body.
 */
#include "process/commandline.h"

#include "process.h"
#include "script/pathmacros.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "text.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Switches = std::vector<std::pair<std::wstring, std::wstring>>;

// Pairs the names and values read at the same index, so the result keeps the order the switches
// had in the line.
Switches Parsed(const wchar_t* line)
{
    SwitchList list;
    ParseSwitches(line, list);
    Switches result;
    for (int i = 0; i < list.Count(); ++i)
        result.emplace_back(list.names.Get(i)->Text(), list.values.Get(i)->Text());
    return result;
}

// Keeps only each argument's text; the Tag each carries (its start offset, checked below) is
// dropped.
std::vector<std::wstring> Split(const wchar_t* line)
{
    XStringList list;
    SplitArguments(line, list);
    std::vector<std::wstring> arguments;
    for (int i = 0; i < list.Count(); ++i)
        arguments.emplace_back(list.Get(i)->Text());
    return arguments;
}

// What Windows gives a program for the line, without the program.
std::vector<std::wstring> SplitBySystem(const wchar_t* line)
{
    // The count starts at zero, so if the call fails nothing is read past the null guard in the
    // loop.
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line, &count);
    std::vector<std::wstring> arguments;
    // Starting at 1 skips the program path, because SplitArguments leaves it out too.
    for (int i = 1; argv && i < count; ++i)
        arguments.emplace_back(argv[i]);
    LocalFree(argv);
    return arguments;
}

// A command line is split as Windows splits it for every program: quotes
// group, backslashes escape only quotes; each argument knows where it
// starts in the line.
TEST(CommandLine, SplitsIntoTheArgumentsWindowsGivesAProgram)
{
    // The hard cases are backslash runs and open quotes. For example, a\\"b c" splits to a\b c:
    // the two backslashes before a quote become one, and the quote opens a group. Likewise, d\"e
    // becomes d"e, while f\\g keeps both backslashes because no quote follows them.
    const wchar_t* lines[] = {
        L"\"C:\\a b\\setup.exe\" --IsElevated=\"C:\\Temp\\hb 1.tmp\" --silent",
        L"setup.exe   --a\t--b  ",
        L"setup.exe --installto=\"D:\\My Apps\" --silent",
        L"setup.exe \"--log=C:\\My Logs\\setup.log\" x\"y z\"w",
        L"setup.exe a\\\\\"b c\" d\\\"e f\\\\g",
        L"setup.exe \"unclosed --silent",
        L"\"C:\\my dir\\setup.exe\"--silent",
        L"C:\\my-apps\\set\"up.exe --exitcode",
    };
    for (const wchar_t* line : lines)
        EXPECT_EQ(Split(line), SplitBySystem(line)) << Narrow(line);

    // The program path is not counted, so only two arguments remain.
    const std::wstring line = L"\"C:\\a b\\setup.exe\"  --x \"--y=1 2\"";
    XStringList list;
    SplitArguments(line.c_str(), list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->Tag, static_cast<int32_t>(line.find(L"--x")));
    // A quoted argument's Tag points at its opening quote, not at the dashes inside it.
    EXPECT_EQ(list.Get(1)->Tag, static_cast<int32_t>(line.find(L"\"--y")));
}

struct ParseCase {
    const wchar_t* line;
    Switches expected;
};

TEST(ParseSwitches, TakesEachDashedArgumentWithItsValueAfterTheEqualsSign)
{
    // One or two leading dashes both make a switch, and a switch without '=' gets an empty value.
    // The argument after a switch (value) is never taken as its value. Without a leading dash and
    // a name (x--y, --=z, --) an argument is no switch, and the program path never is one.
    const ParseCase cases[] = {
        {L"\"C:\\a b\\setup.exe\" --IsElevated=\"C:\\Temp\\hb 1.tmp\" --silent",
            {{L"IsElevated", L"C:\\Temp\\hb 1.tmp"}, {L"silent", L""}}},
        {L"C:\\my-apps\\setup.exe", {}},
        {L"setup.exe -iselevated=x", {{L"iselevated", L"x"}}},
        {L"setup.exe --a --b", {{L"a", L""}, {L"b", L""}}},
        {L"setup.exe --a value --b=\"two words\" -c", {{L"a", L""}, {L"b", L"two words"}, {L"c", L""}}},
        {L"setup.exe \"--IsElevated=C:\\t --silent\\hb.tmp\"", {{L"IsElevated", L"C:\\t --silent\\hb.tmp"}}},
        {L"setup.exe x--y --=z -- --b", {{L"b", L""}}},
        {L"\"setup.exe\"", {}},
        {L"\"unclosed -x", {}},
        {L"", {}},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(Parsed(c.line), c.expected) << Narrow(c.line);
}

TEST(ParseSwitches, IsElevatedIsFoundInAnyCaseAndBecomesTheHandBackPath)
{
    SettingsScope restore;
    SwitchList list;
    // The match ignores letter case, and the first match wins: index 1 is -ISELEVATED, and the
    // later --IsElevated=second is not used.
    ParseSwitches(L"setup.exe --silent -ISELEVATED=\"C:\\hb.tmp\" --IsElevated=second", list);
    EXPECT_EQ(list.IndexOfIsElevated(), 1);
    EXPECT_TRUE(TakeOverHandBackPath(list));
    EXPECT_STREQ(Settings().handBackPath.Text(), L"C:\\hb.tmp");
    // After the list is reused for a line without the switch, no IsElevated is found.
    ParseSwitches(L"setup.exe --silent", list);
    EXPECT_EQ(list.IndexOfIsElevated(), -1);
    // A failed take-over leaves handBackPath empty rather than holding the earlier C:\hb.tmp.
    EXPECT_FALSE(TakeOverHandBackPath(list));
    EXPECT_STREQ(Settings().handBackPath.Text(), L"");
}

struct FlagCase {
    const wchar_t* line;
    bool silent;
    bool autoReboot;
};

// A switch is a whole argument: the same letters inside a path or another
// switch's value (a user's TEMP of "C:\t --silent" in the hand-back path
// the elevated copy is given) switch nothing.
TEST(Switches, SilentAndNoAutoRebootAreWholeArgumentsInTheirLetterCase)
{
    // Only the exact lower-case --silent counts, written plainly or in quotes, and <Silent> counts
    // only with that capital. --silently, /x--silently and switch letters inside a quoted path or
    // value change nothing.
    const FlagCase cases[] = {
        {L"setup.exe", false, true},
        {L"setup.exe --silent", true, true},
        {L"setup.exe \"--silent\"", true, true},
        {L"setup.exe --SILENT", false, true},
        {L"setup.exe /x--silently", false, true},
        {L"setup.exe --silently", false, true},
        {L"setup.exe <Silent>", true, true},
        {L"setup.exe <silent>", false, true},
        {L"setup.exe --noautoreboot", false, false},
        {L"\"C:\\--noautoreboot\\setup.exe\"", false, true},
        {L"\"C:\\x\\setup.exe\" --IsElevated=\"C:\\users\\me\\t --silent --noautoreboot\\ZTO1.tmp\"", false, true},
        {L"setup.exe --log=\"C:\\logs --silent\\a.log\"", false, true},
    };
    SettingsScope restore;
    for (const FlagCase& c : cases) {
        // Each case starts from silent off and autoReboot on, so one line's result cannot carry
        // into the next case.
        Settings().silent = false;
        Settings().autoReboot = true;
        ApplyCommandLineFlags(c.line);
        EXPECT_EQ(Settings().silent, c.silent) << Narrow(c.line);
        EXPECT_EQ(Settings().autoReboot, c.autoReboot) << Narrow(c.line);
    }
}

struct ValueCase {
    const wchar_t* line;
    bool uninstall;
    std::wstring recordPath;
    std::wstring installFolder;
};

// "--uninstall=" and "--installto" take a quoted value up to its closing
// quote, with switches after it in any order, and an unquoted one to the
// end of the line, from the argument they start; inside another argument
// they are not switches.
TEST(Switches, UninstallAndInstallToTakeAQuotedValueOrTheRestOfTheLine)
{
    // An unquoted value runs from just after the switch to the end of the line, so <uninstall>
    // --uninstall=C:\rec.dat yields " --uninstall=C:\rec.dat", leading space included. A value
    // whose quote never closes runs to the end without the quote. <installto> keeps its quotes,
    // the later --installto overrides it, and --installto needs no '='. Switches inside the
    // IsElevated value are ignored.
    const ValueCase cases[] = {
        {L"\"C:\\Program Files\\Zelto\\setup.exe\" --uninstall=\"C:\\Program Files\\Zelto\\uninstall.dat\"", true,
            L"C:\\Program Files\\Zelto\\uninstall.dat", L""},
        {L"setup.exe \"--uninstall=C:\\My Records\\rec.dat\"", true, L"C:\\My Records\\rec.dat", L""},
        {L"setup.exe <uninstall>\"C:\\rec.dat\"", true, L"C:\\rec.dat", L""},
        {L"setup.exe <uninstall> --uninstall=C:\\rec.dat", true, L" --uninstall=C:\\rec.dat", L""},
        {L"setup.exe <uninstall>--uninstall=\"C:\\rec.dat\"", true, L"--uninstall=\"C:\\rec.dat", L""},
        {L"setup.exe <uninstall>", true, L"", L""},
        {L"setup.exe --Uninstall=C:\\rec.dat", false, L"", L""},
        {L"setup.exe --log=\"C:\\a --uninstall=C:\\rec.dat\"", false, L"", L""},
        {L"\"C:\\--uninstall=x\\setup.exe\"", false, L"", L""},
        {L"setup.exe --installto=\"D:\\My Apps\\Zelto\"", false, L"", L"D:\\My Apps\\Zelto"},
        {L"setup.exe --installto=\"D:\\My Apps\" --silent", false, L"", L"D:\\My Apps"},
        {L"setup.exe --silent --installto=\"D:\\My Apps\"", false, L"", L"D:\\My Apps"},
        {L"setup.exe --installto=D:\\My Apps --silent", false, L"", L"D:\\My Apps --silent"},
        {L"u.exe --uninstall=\"C:\\P F\\rec.dat\" --silent --exitcode", true, L"C:\\P F\\rec.dat", L""},
        {L"u.exe --silent --exitcode --uninstall=\"C:\\P F\\rec.dat\"", true, L"C:\\P F\\rec.dat", L""},
        {L"u.exe --uninstall=C:\\P F\\rec.dat --silent", true, L"C:\\P F\\rec.dat --silent", L""},
        {L"u.exe --uninstall=\"C:\\rec.dat", true, L"C:\\rec.dat", L""},
        {L"setup.exe \"--installto=D:\\My Apps\"", false, L"", L"D:\\My Apps"},
        {L"setup.exe <installto>D:\\Apps --installto=E:\\Apps", false, L"", L"E:\\Apps"},
        {L"setup.exe <installto>\"D:\\Apps\"", false, L"", L"\"D:\\Apps\""},
        {L"setup.exe --installtoD:\\Apps", false, L"", L"D:\\Apps"},
        {L"setup.exe --IsElevated=\"C:\\t --installto=C:\\Evil\\hb.tmp\"", false, L"", L""},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(IsUninstallCommandLine(c.line), c.uninstall) << Narrow(c.line);
        EXPECT_EQ(std::wstring(RecordPathFromCommand(c.line).Text()), c.recordPath) << Narrow(c.line);
        EXPECT_EQ(std::wstring(CommandLineInstallFolder(c.line).Text()), c.installFolder) << Narrow(c.line);
    }
}

// "--log=": the rest of its argument, quoted as a whole or in its value;
// "--exitcode" is a whole argument, as the other switches are.
TEST(Switches, LogTakesTheRestOfItsArgumentAndExitCodeIsAWholeArgument)
{
    // --log= followed by a space yields an empty path, and both switches match only in lower case.
    const struct {
        const wchar_t* line;
        std::wstring log;
        bool exitCode;
    } cases[] = {
        {L"setup.exe --silent --log=\"C:\\My Logs\\setup.log\" --exitcode", L"C:\\My Logs\\setup.log", true},
        {L"setup.exe \"--log=C:\\My Logs\\setup.log\" --silent", L"C:\\My Logs\\setup.log", false},
        {L"setup.exe --log=C:\\logs\\setup.log --silent", L"C:\\logs\\setup.log", false},
        {L"setup.exe --exitcode --log=C:\\setup.log", L"C:\\setup.log", true},
        {L"setup.exe --log= --silent", L"", false},
        {L"setup.exe --ExitCode --LOG=C:\\setup.log", L"", false},
        {L"setup.exe --exitcodes", L"", false},
        {L"setup.exe --IsElevated=\"C:\\t --exitcode --log=C:\\x.log\\hb.tmp\"", L"", false},
        {L"setup.exe", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::wstring(LogPathFromCommand(c.line).Text()), c.log) << Narrow(c.line);
        EXPECT_EQ(WantsExitCode(c.line), c.exitCode) << Narrow(c.line);
    }
}

TEST(OwnArguments, AreTheLineAfterTheProgramPathTrimmed)
{
    // The program path is skipped along with surrounding spaces, including a leading space. When
    // the program's opening quote never closes, the whole line comes back.
    const std::pair<const wchar_t*, std::wstring> cases[] = {
        {L"\"C:\\a b\\setup.exe\"   --silent  ", L"--silent"},
        {L"C:\\setup.exe", L"C:\\setup.exe"},
        {L"C:\\setup.exe --silent --x=\"a b\"", L"--silent --x=\"a b\""},
        {L"\"C:\\setup.exe\"", L""},
        {L"\"C:\\unclosed --silent", L"\"C:\\unclosed --silent"},
        {L" setup.exe --a", L"--a"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(OwnArguments(c.first).Text()), c.second) << Narrow(c.first);
}

TEST(OwnExecutablePath, IsTheRunningProgram)
{
    EXPECT_EQ(OwnExecutablePath().Text(), OwnProgramPath());
}

TEST(AdministratorProbe, WritesAndRemovesItsFileInTheProgramFolder)
{
    // The test prefixes run as an administrator, as Wine always does.
    XString probe(L"<Program Files>\\ZeltoInstaller.TMP");
    // Expanding the macro turns <Program Files> into the real folder, so the check below looks at
    // the path the probe actually used.
    ExpandMacros(probe);
    EXPECT_TRUE(HasAdministratorRights());
    // The probe must be deleted after the rights check, so its file must no longer exist.
    EXPECT_EQ(GetFileAttributesW(probe), INVALID_FILE_ATTRIBUTES) << "the probe file stayed";
}

} // namespace
