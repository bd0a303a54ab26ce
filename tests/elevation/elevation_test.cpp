// The user's process and its elevated copy: this test program plays the
// parent through RelaunchElevated, copies of itself started by it play the
// elevated copy handing blocks back and the program run as the user; the
// focus window is shown, read back from the screen and saved for review.
#include "elevation/elevation.h"

#include "msgbox.h"
#include "process.h"
#include "process/handback.h"
#include "screenshot.h"
#include "settings/installsettings.h"
#include "testfiles.h"
#include "text.h"
#include "uidriver.h"
#include "wizard/focuswindow.h"
#include "machine.h"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const wchar_t TestKey[] = L"Software\\ZeltoTest\\Elevation";

DWORD ParentProcessId()
{
    DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

std::wstring Arg(const std::wstring& text)
{
    return Quoted(text);
}

TEST(InstallerRelaunchParameters, TheCopyGetsTheHandBackPathAndEveryOwnSwitch)
{
    const struct {
        const wchar_t* commandLine;
        const wchar_t* expected;
    } cases[] = {
        {L"\"C:\\Down loads\\setup.exe\" --silent --noautoreboot",
            L"--IsElevated=\"C:\\Temp\\ZTO1.tmp\" --silent --noautoreboot"},
        // Without a space after it, the program path itself is taken as
        // the arguments, as the command line's reading has it.
        {L"setup.exe", L"--IsElevated=\"C:\\Temp\\ZTO1.tmp\" setup.exe"},
        {L"\"setup.exe\"   --force32bit  ", L"--IsElevated=\"C:\\Temp\\ZTO1.tmp\" --force32bit"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(InstallerRelaunchParameters(XString(L"C:\\Temp\\ZTO1.tmp"), c.commandLine).Text(), c.expected)
            << Narrow(c.commandLine);
    }
}

// The copy hands back two values and a program to run as the user, waited
// for; the parent writes the values under its own HKEY_CURRENT_USER, runs
// the program itself, and keeps the copy waiting until the program ends.
TEST(RelaunchElevated, TheParentCarriesOutWhatTheCopyHandsBack)
{
    ScratchFolder scratch;
    const std::wstring handBack = scratch / L"handback.tmp";
    const std::wstring mark = scratch / L"copy-ended.txt";
    const std::wstring record = scratch / L"run-as-user.txt";
    const std::wstring parameters = L"--hand-back " + Arg(handBack) + L" " + Arg(mark)
        + L" [setreg_hkcu_string] Folder " + TestKey + L" " + Arg(L"C:\\Program Files\\App")
        + L" [setreg_hkcu_dword] Count " + TestKey + L" \"  -2\" [run] \"\" ignored 0" + L" [run] "
        + Arg(OwnProgramPath()) + L" " + Arg(L"--run-as-user " + record + L" 1500") + L" 1";

    DWORD exitCode = 0;
    ASSERT_TRUE(RelaunchElevated(XString(OwnProgramPath().c_str()), XString(parameters.c_str()),
        XString(handBack.c_str()), nullptr, exitCode));
    EXPECT_EQ(exitCode, 3010u) << "the copy's exit code was not passed on";
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, TestKey, L"Folder"), L"C:\\Program Files\\App");
    EXPECT_EQ(RegistryNumber(HKEY_CURRENT_USER, TestKey, L"Count"), 0xFFFFFFFEu)
        << "a negative number is stored as its two's complement";
    ASSERT_TRUE(FileExists(record)) << "the program was not run";
    ASSERT_TRUE(FileExists(mark)) << "the copy did not get to its end";
    const std::string run = ReadBytes(record);
    const DWORD parent = std::stoul(run.substr(0, run.find(' ')));
    const DWORD runEnded = std::stoul(run.substr(run.find(' ') + 1));
    EXPECT_EQ(parent, GetCurrentProcessId()) << "the program was not run by the user's process";
    EXPECT_GE(std::stoul(ReadBytes(mark)), runEnded) << "the copy went on before the program ended";
    EXPECT_FALSE(FileExists(handBack));
    RegDeleteTreeW(HKEY_CURRENT_USER, TestKey);
}

// A copy that cannot be started (a declined consent prompt fails the same
// way) ends the relaunch at once, and nothing is shown.
TEST(RelaunchElevated, ACopyThatCannotStartEndsQuietly)
{
    ScratchFolder scratch;
    BoxAnswerer user({});
    DWORD exitCode = 0;
    EXPECT_FALSE(RelaunchElevated(XString((scratch / L"missing.exe").c_str()), XString(L""),
        XString((scratch / L"handback.tmp").c_str()), nullptr, exitCode));
    EXPECT_TRUE(user.Finish().empty());
}

// The focus window: centred, with rounded corners, grey at the top and
// bottom fading to white, the title tab at the top centre; it hides five seconds after the copy started,
// not before.
TEST(FocusWindow, ShowsItselfAndHidesFiveSecondsAfterTheCopyStarted)
{
    dlgNonElevateWndWithFocus focus;
    ASSERT_NE(focus.hwnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(focus.hwnd));
    RECT rect = focus.GetRect();
    RECT work {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR((rect.left + rect.right) / 2, (work.left + work.right) / 2, 2) << "not centred";

    UpdateWindow(focus.hwnd);
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);)
        DispatchMessageW(&message);
    Screenshot shot = CaptureWindow(focus.hwnd);
    ASSERT_GT(shot.width, 0);
    EXPECT_TRUE(shot.SavePng(ScreenshotFolder() + L"focus-window-96.png"));
    const int w = shot.width;
    const int h = shot.height;
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(focus.hwnd, region), ERROR);
    EXPECT_FALSE(PtInRegion(region, 1, 1)) << "the corner is not rounded";
    EXPECT_FALSE(PtInRegion(region, w - 2, h - 2)) << "the corner is not rounded";
    EXPECT_TRUE(PtInRegion(region, w / 2, 1));
    DeleteObject(region);
    const struct {
        int x, y;
        int grey;
    } samples[] = {{30, 1, 245}, {w - 30, h - 2, 245}, {30, h / 2, 255}, {w / 2 - 85, 12, 226}};
    for (const auto& s : samples) {
        COLORREF pixel = shot.At(s.x, s.y);
        EXPECT_NEAR(GetRValue(pixel), s.grey, 2) << s.x << "," << s.y;
        EXPECT_LE(GetBValue(pixel) - GetRValue(pixel), 7) << s.x << "," << s.y;
    }

    const std::wstring parameters = L"--live 3000";
    DWORD exitCode = 0;
    ASSERT_TRUE(RelaunchElevated(XString(OwnProgramPath().c_str()), XString(parameters.c_str()), XString(L""),
        focus.hwnd, exitCode));
    EXPECT_TRUE(IsWindowVisible(focus.hwnd)) << "hidden before five seconds had passed";
    ASSERT_TRUE(RelaunchElevated(XString(OwnProgramPath().c_str()), XString(L"--live 7000"), XString(L""), focus.hwnd,
        exitCode));
    EXPECT_FALSE(IsWindowVisible(focus.hwnd)) << "still shown after five seconds";
}

// A user drags the focus window by its body: it follows the cursor, and
// stays where it was let go.
TEST(FocusWindow, FollowsTheCursorWhenDraggedByItsBody)
{
    dlgNonElevateWndWithFocus focus;
    ASSERT_NE(focus.hwnd, nullptr);
    SetForegroundWindow(focus.hwnd);
    ui::Pump(100);
    const RECT before = focus.GetRect();
    const POINT start = ui::OnWindow(focus.hwnd, 100, 80);
    ui::MoveCursorTo(start);
    ui::PressButton();
    ui::MoveCursorTo(start.x + 10, start.y + 5);
    ui::MoveCursorTo(start.x + 40, start.y + 30);
    EXPECT_TRUE(ui::WaitUntil([&] { return focus.GetRect().left != before.left; }, 5000)) << "the window did not move";
    ui::ReleaseButton();
    const RECT dragged = focus.GetRect();
    EXPECT_EQ(dragged.left - before.left, 40);
    EXPECT_EQ(dragged.top - before.top, 30);
    ui::MoveCursorTo(start.x + 90, start.y + 60);
    ui::Pump(100);
    const RECT after = focus.GetRect();
    EXPECT_EQ(after.left, dragged.left) << "the window followed the cursor after the button was let go";
    EXPECT_EQ(after.top, dragged.top);
}

// The display scale is read once per process, so each scale runs in a
// child started after the prefix's LogPixels was set; the child shows the
// focus window, checks it and saves its screenshot. Nothing else may run
// meanwhile: every program started in the prefix gets that scale.
TEST(DisplayScale, TheFocusWindowAtEachScale)
{
    const wchar_t desktopKey[] = L"Control Panel\\Desktop";
    for (DWORD dpi : {120u, 144u}) {
        RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
        ChildProcess child(OwnProgramPath(), L"--focus-window-at " + std::to_wstring(dpi));
        const DWORD result = child.ExitCode(60000);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
        EXPECT_EQ(result, 0u) << "the focus window at " << dpi << " DPI (see the child's output)";
    }
}

} // namespace

// The child's part: the focus window at this process's display scale,
// its title tab the bitmap of that scale, saved as a screenshot.
int ShowFocusWindowAtScale(int dpi)
{
    HDC screen = GetDC(nullptr);
    const int actual = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    int failures = 0;
    auto check = [&failures](bool good, const char* what) {
        if (!good) {
            std::fprintf(stderr, "focus window at scale: %s\n", what);
            ++failures;
        }
    };
    check(actual == dpi, "the display's DPI is not the one set");
    check(ScaleForDpi(100) == dpi * 100 / 96, "ScaleForDpi(100) is not the scale in percent");
    if (dpi == 120)
        check(ScaleForDpi(21) == 26, "ScaleForDpi(21) at 120 DPI is not 26");
    dlgNonElevateWndWithFocus focus;
    UpdateWindow(focus.hwnd);
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);)
        DispatchMessageW(&message);
    Screenshot shot = CaptureWindow(focus.hwnd);
    check(shot.SavePng(ScreenshotFolder() + L"focus-window-" + std::to_wstring(dpi) + L".png"), "no screenshot");
    // 316 dialog units of an 8-point font: at least one and a half pixels
    // each at 100 %, more at a larger scale.
    check(shot.width == DialogUnitsToPixelsX(316, focus.hwnd), "the window is not its template's width");
    check(shot.width >= 316 * 3 / 2 * dpi / 96, "the window did not grow with the scale");
    const int tabWidth = dpi >= 144 ? 355 : 237;
    const COLORREF inTab = shot.At(shot.width / 2 - tabWidth / 2 + 8, 2);
    const COLORREF pastTab = shot.At(shot.width / 2 - tabWidth / 2 - 8, 2);
    check(GetRValue(inTab) >= 220 && GetRValue(inTab) <= 232, "no tab of this scale's width at the top");
    check(GetRValue(pastTab) >= 240, "the tab is wider than this scale's");
    return failures == 0 ? 0 : 1;
}

// Helper roles, chosen by the first argument:
//   --hand-back PATH MARK (HEADER L1 L2 L3)...
//                                       the elevated copy handing back one
//                                       block after another, then writing
//                                       the time it ended into MARK; ends
//                                       with exit code 3010
//   --run-as-user RECORD MS             a program run as the user: takes MS
//                                       milliseconds, then records its
//                                       parent and the time it ended
//   --live MS                           a copy that lives MS milliseconds
//   --focus-window-at DPI               the focus window at that display
//                                       scale, checked and saved
int main(int argc, char** argv)
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count >= 4 && std::wcscmp(args[1], L"--hand-back") == 0) {
        RememberParentProcess();
        Settings().handBackPath.Assign(args[2]);
        for (int i = 4; i + 3 < count; i += 4) {
            XStringList block;
            for (int line = 0; line < 4; ++line)
                block.AddString(args[i + line]);
            WriteHandBackFile(block);
        }
        WriteBytes(args[3], std::to_string(GetTickCount()));
        return 3010;
    }
    if (count == 4 && std::wcscmp(args[1], L"--run-as-user") == 0) {
        Sleep(static_cast<DWORD>(_wtoi(args[3])));
        WriteBytes(args[2], std::to_string(ParentProcessId()) + " " + std::to_string(GetTickCount()));
        return 0;
    }
    if (count == 3 && std::wcscmp(args[1], L"--focus-window-at") == 0)
        return ShowFocusWindowAtScale(_wtoi(args[2]));
    if (count == 3 && std::wcscmp(args[1], L"--live") == 0) {
        Sleep(static_cast<DWORD>(_wtoi(args[2])));
        return 0;
    }
    LocalFree(args);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
