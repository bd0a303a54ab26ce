// The acceptance run: the three sample projects as the build packs them,
// each installed as a user installs it (the wizard clicked through) and as
// a management tool does (silently, reading the exit code), checked, and
// uninstalled through the "UninstallString" Windows keeps for it, after
// which the machine is as it was but for the documented leftovers.
#include "res/dialogs.h"
#include "machinesnapshot.h"
#include "wizardkit.h"

#include "msgbox.h"
#include "text.h"
#include "uidriver.h"
#include "machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr DWORD RunPatienceMs = 120000;

// build/examples, where the build packs the sample projects.
std::wstring ExamplesFolder()
{
    std::wstring folder = ZELTO_EXAMPLES_FOLDER;
    for (wchar_t& c : folder)
        if (c == L'/')
            c = L'\\';
    return folder + L"\\";
}

std::wstring Expanded(const wchar_t* text)
{
    wchar_t expanded[MAX_PATH] = {};
    ExpandEnvironmentStringsW(text, expanded, MAX_PATH);
    return expanded;
}

struct Example {
    const wchar_t* setup; // below build/examples
    std::wstring project; // the project an installation registers
    std::wstring wizardProject; // whose wizard the user clicks through
    std::wstring folder;
    std::vector<std::wstring> files;
    InstalledFor scope = InstalledFor::Machine;
};

std::vector<Example> Examples()
{
    const std::wstring programs32 = Expanded(L"%ProgramFiles%\\");
    const std::wstring tools =
        On64BitWindows() ? Expanded(L"%ProgramW6432%\\Zelto Tools\\") : programs32 + L"Zelto Tools\\";
    return {
        {L"hello-setup.exe", L"Zelto Hello", L"Zelto Hello", programs32 + L"Zelto Hello\\",
            {L"hello.exe", L"readme.txt"}},
        {L"full-setup.exe", L"Zelto Full Example", L"Zelto Full Example", programs32 + L"Zelto Full Example\\",
            {L"viewer.exe", L"shapes.dll", L"readme.txt"}},
        {L"container-setup.exe", L"Zelto Tools", L"Zelto Tools", tools, {L"tool.exe"}},
        {L"foruser-setup.exe", L"Zelto Hello For Me", L"Zelto Hello For Me",
            Expanded(L"%LOCALAPPDATA%\\Programs\\Zelto Hello For Me\\"), {L"hello.exe", L"readme.txt"},
            InstalledFor::User},
    };
}

DWORD Uninstall(const InstallTraces& traces, const std::wstring& switches, bool clickThrough)
{
    UninstallerRun uninstaller(traces, switches);
    if (!uninstaller.Started())
        return STILL_ACTIVE;
    if (clickThrough) {
        HWND window = nullptr;
        ui::WaitUntil([&] { return (window = FindWindowWithControl(uninstaller.Id(), IDOK)) != nullptr; }, 30000);
        if (!window)
            return STILL_ACTIVE;
        ui::WaitUntilReadyForInput(window);
        ClickControl(window, IDOK);
        const bool finished = ui::WaitUntil(
            [&] { return ControlText(window, IDCANCEL) == L"Finish" && ControlEnabled(window, IDCANCEL); },
            RunPatienceMs);
        EXPECT_TRUE(finished) << "the uninstaller's window did not reach its last page; its Cancel button reads \""
                              << Narrow(ControlText(window, IDCANCEL)) << "\"";
        ClickControl(window, IDCANCEL);
    }
    return uninstaller.ExitCode(RunPatienceMs);
}

// The wizard of `project`: Install, then Finish with the optional programs
// unticked (they would stay open on the screen); optional shortcuts stay
// as offered.
bool ClickThroughTheWizard(const std::wstring& project)
{
    HWND wizard = WaitForWizard(project + L" Installer");
    if (!wizard)
        return false;
    ClickControl(wizard, IDC_INSTALL);
    if (!WaitForPage(wizard, Page::Finished, RunPatienceMs))
        return false;
    if (HWND list = FinishList(wizard)) {
        // Rows read "Run Program: <label>: <1 when ticked>". A program left
        // ticked would start, and its window stay over the uninstaller's.
        auto tickedProgram = [list](size_t i) {
            const std::vector<std::wstring> rows = FinishRows(list);
            const std::wstring ticked = L": 1";
            return i < rows.size() && rows[i].rfind(L"Run Program: ", 0) == 0 && rows[i].size() > ticked.size()
                && rows[i].compare(rows[i].size() - ticked.size(), ticked.size(), ticked) == 0;
        };
        ui::WaitUntilReadyForInput(wizard);
        for (size_t i = 0; i < FinishRows(list).size(); ++i) {
            if (!tickedProgram(i))
                continue;
            ClickTickBox(list, static_cast<int>(i));
            if (!ui::WaitUntil([&] { return !tickedProgram(i); }))
                return false;
        }
    }
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    return ui::WaitUntil([&] { return !IsWindow(wizard); }, RunPatienceMs);
}

// The keyboard alone: Tab until the focused control is the one `wanted`
// holds for, as a user watching the focus frame does; false when it never
// came.
bool TabUntil(HWND window, const std::function<bool(HWND focused)>& wanted)
{
    for (int presses = 0; presses < 12; ++presses) {
        const HWND focused = FocusedControl(window);
        if (wanted(focused))
            return true;
        ui::TapKey(VK_TAB);
        // The next look is at the control the Tab moved the focus to.
        if (!ui::WaitUntil([&] { return FocusedControl(window) != focused; }))
            return false;
    }
    return wanted(FocusedControl(window));
}

// Tab to the control showing `text`.
bool TabTo(HWND window, const std::wstring& text)
{
    return TabUntil(window, [&](HWND focused) { return WindowText(focused) == text; });
}

// The folder chooser of the wizard's process, once open.
HWND WaitForChooser(HWND wizard)
{
    HWND chooser = nullptr;
    ui::WaitUntil([&] {
        chooser = FindTopLevel([&](HWND window) {
            return window != wizard && ProcessOf(window) == ProcessOf(wizard)
                && FindWindowExW(window, nullptr, L"SysTreeView32", nullptr) != nullptr;
        });
        return chooser != nullptr;
    });
    return chooser;
}

} // namespace

// Each example, installed by clicking through and silently, then
// uninstalled (clicked through, and silently): what it installs is there,
// and afterwards nothing of it is but the documented leftovers. Each case
// reports on its own: one that stops early does not hide the others.
class EachExample : public ::testing::TestWithParam<std::tuple<int, bool>> { };

TEST_P(EachExample, InstallsAndUninstallsBackToTheMachineItFound)
{
    const Example example = Examples().at(static_cast<size_t>(std::get<0>(GetParam())));
    const bool interactive = std::get<1>(GetParam());
    ScratchFolder scratch;
    InstallTraces traces(example.project, example.folder, example.scope);
    const Snapshot before = SettledSnapshot(scratch.Path());

    const std::wstring setupExe = ExamplesFolder() + example.setup;
    {
        // An install for one user starts as the user starts it from
        // Explorer: without administrator rights, which it refuses.
        InstallerRun setup(setupExe, interactive ? L"--exitcode" : L"--silent --exitcode",
            example.scope == InstalledFor::User ? StartedAs::TheUser : StartedAs::ThisProcess);
        BoxSweeper boxes(setup.Id());
        if (interactive) {
            EXPECT_TRUE(ClickThroughTheWizard(example.wizardProject)) << "the wizard did not end";
        }
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u) << "the install did not complete";
        EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>());
    }
    for (const std::wstring& file : example.files)
        EXPECT_TRUE(FileExists(example.folder + file)) << "not installed: " << Narrow(example.folder + file);
    ASSERT_TRUE(traces.Registered()) << "Windows does not list the application";

    EXPECT_EQ(Uninstall(traces, interactive ? L"--exitcode" : L"--silent --exitcode", interactive), 0u)
        << "the uninstall did not complete";
    EXPECT_FALSE(traces.Registered());
    for (const std::wstring& file : example.files)
        EXPECT_FALSE(FileExists(example.folder + file)) << "not uninstalled: " << Narrow(example.folder + file);

    const Snapshot after = TakeSnapshot(scratch.Path());
    for (const std::wstring& gone : Removed(before, after))
        ADD_FAILURE() << "removed what was there before: " << Narrow(gone);
    for (const std::wstring& added : Without(after, before))
        EXPECT_TRUE(IsLeftover(added)) << "left behind: " << Narrow(added);
}

// "hello_ClickedThrough", "full_Silently", ...
std::string ExampleCaseName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    const char* const names[] = {"hello", "full", "container", "foruser"};
    return std::string(names[std::get<0>(info.param)]) + (std::get<1>(info.param) ? "_ClickedThrough" : "_Silently");
}

INSTANTIATE_TEST_SUITE_P(Acceptance, EachExample, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
    ExampleCaseName);

// The hello example installed and removed by someone who cannot use a
// mouse: the terms read, another folder chosen, the programs on the finish
// page unticked, Finish, and the uninstaller, all with Tab, Space, Enter
// and the arrow keys. Afterwards the machine is as it was but for the
// documented leftovers.
TEST(Acceptance, TheKeyboardAloneInstallsAndRemovesAnExample)
{
    // A folder of the user's, with a file of theirs: it stays.
    const std::wstring chosen = L"C:\\Keyboard Chosen";
    CreateDirectoryW(chosen.c_str(), nullptr);
    WriteBytes(chosen + L"\\mine.txt", "the user's own file");
    const std::wstring folder = chosen + L"\\Zelto Hello\\";
    ScratchFolder scratch;
    InstallTraces traces(L"Zelto Hello", folder);
    const Snapshot before = SettledSnapshot(scratch.Path());

    InstallerRun setup(ExamplesFolder() + L"hello-setup.exe", L"--exitcode");
    BoxSweeper boxes(setup.Id());
    HWND wizard = WaitForWizard(L"Zelto Hello Installer");
    ASSERT_TRUE(wizard);
    ASSERT_TRUE(ui::WaitUntilReadyForInput(wizard));

    ASSERT_TRUE(TabTo(wizard, L"<a>Read License Agreement</a>")) << "Tab does not reach the terms link";
    ui::TapKey(VK_RETURN);
    HWND terms = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] {
        return (terms = FindWindowWithControl(ProcessOf(wizard), IDC_LICENSE_TEXT)) != nullptr;
    })) << "Enter on the link did not open the terms";
    EXPECT_NE(ControlText(terms, IDC_LICENSE_TEXT).find(L"Zelto"), std::wstring::npos) << "the terms are not shown";
    ASSERT_TRUE(ui::WaitUntilReadyForInput(terms));
    ui::TapKey(VK_RETURN);
    ASSERT_TRUE(ui::WaitUntil([&] { return !IsWindow(terms); })) << "Enter did not close the terms";

    ASSERT_TRUE(TabTo(wizard, L"Choose"));
    ui::TapKey(VK_SPACE);
    HWND chooser = WaitForChooser(wizard);
    ASSERT_TRUE(chooser) << "Space on Choose did not open the folder chooser";
    ASSERT_TRUE(ui::WaitUntilReadyForInput(chooser));
    // Through the tree, as Windows' chooser is walked with the keys: Down
    // to the name, Right to open it and go in. The folder box below the
    // tree names the selection. (Typing the name is at the mercy of the
    // tree's type-ahead timer: on a busy machine a late key starts a new
    // search, and "My Computer" ends on "media".)
    HWND selection = FindWindowExW(chooser, nullptr, L"Edit", nullptr);
    ASSERT_TRUE(selection);
    // A drive without a label shows as " (C:)".
    auto shown = [&] {
        std::wstring text = WindowText(selection);
        return text.substr(std::min(text.find_first_not_of(L' '), text.size()));
    };
    // Each key waits for the selection it moves; the last sibling moves none.
    auto select = [&](const wchar_t* name) {
        for (int step = 0; step < 64 && shown() != name; ++step) {
            const std::wstring current = shown();
            ui::TapKey(VK_DOWN);
            if (!ui::WaitUntil([&] { return shown() != current; }))
                return false;
        }
        return shown() == name;
    };
    // Right opens the selected folder, Right again goes to its first
    // folder; names are typed once the tree shows them.
    auto goIn = [&] {
        const std::wstring outer = shown();
        ui::TapKey(VK_RIGHT);
        ui::TapKey(VK_RIGHT);
        return ui::WaitUntil([&] { return shown() != outer; });
    };
    ui::TapKey(VK_HOME);
    ASSERT_TRUE(ui::WaitUntil([&] { return shown() == L"Desktop"; })) << "Home selected " << Narrow(shown());
    ASSERT_TRUE(goIn());
    ASSERT_TRUE(select(L"My Computer")) << "the chooser selected " << Narrow(shown());
    ASSERT_TRUE(goIn());
    ASSERT_TRUE(select(L"(C:)")) << "the chooser selected " << Narrow(shown());
    ASSERT_TRUE(goIn());
    ASSERT_TRUE(select(L"Keyboard Chosen")) << "the chooser selected " << Narrow(shown());
    ui::TapKey(VK_RETURN);
    ASSERT_TRUE(ui::WaitUntil([&] { return !IsWindow(chooser); })) << "Enter did not close the chooser";
    ASSERT_TRUE(ui::WaitUntil([&] { return ControlText(wizard, IDC_FOLDER) == folder; }))
        << "the folder box shows " << Narrow(ControlText(wizard, IDC_FOLDER));

    ASSERT_TRUE(ui::WaitUntilReadyForInput(wizard));
    ASSERT_TRUE(TabTo(wizard, L"Install"));
    ui::TapKey(VK_RETURN);
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, RunPatienceMs)) << "Enter on Install did not install";
    // Finish has the focus; the programs offered are unticked in the list.
    EXPECT_TRUE(ui::WaitUntil([&] { return WindowText(FocusedControl(wizard)) == L"Finish"; }));
    HWND list = FinishList(wizard);
    ASSERT_TRUE(list);
    ASSERT_TRUE(TabUntil(wizard, [](HWND focused) { return GetDlgCtrlID(focused) == IDC_FINISH_LIST; }));
    // Row by row, as the user watches the selection move.
    auto selected = [&] { return static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)); };
    ui::TapKey(VK_HOME);
    ASSERT_TRUE(ui::WaitUntil([&] { return selected() == 0; })) << "Home did not select the first row";
    const std::vector<std::wstring> offered = FinishRows(list);
    for (int row = 0; row < static_cast<int>(offered.size()); ++row) {
        if (row > 0) {
            ui::TapKey(VK_DOWN);
            ASSERT_TRUE(ui::WaitUntil([&] { return selected() == row; })) << "Down did not reach row " << row;
        }
        if (offered[row].rfind(L"Run Program: ", 0) == 0 && offered[row].back() == L'1') {
            ui::TapKey(VK_SPACE);
            EXPECT_TRUE(ui::WaitUntil([&] { return FinishRows(list)[row].back() == L'0'; }))
                << "Space did not untick " << Narrow(offered[row]);
        }
    }
    ASSERT_TRUE(TabTo(wizard, L"Finish"));
    ui::TapKey(VK_RETURN);
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u) << "the install did not complete";
    EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>());
    for (const wchar_t* file : {L"hello.exe", L"readme.txt"})
        EXPECT_TRUE(FileExists(folder + file)) << "not installed: " << Narrow(folder + file);
    ASSERT_TRUE(traces.Registered());

    // The uninstaller: Enter on Uninstall, then Enter on Finish.
    UninstallerRun uninstaller(traces, L"--exitcode");
    ASSERT_TRUE(uninstaller.Started()) << Narrow(traces.UninstallValue(L"UninstallString"));
    HWND window = nullptr;
    ASSERT_TRUE(
        ui::WaitUntil([&] { return (window = FindWindowWithControl(uninstaller.Id(), IDOK)) != nullptr; }, 30000));
    ASSERT_TRUE(ui::WaitUntilReadyForInput(window));
    ASSERT_TRUE(TabTo(window, L"Uninstall"));
    ui::TapKey(VK_RETURN);
    ASSERT_TRUE(ui::WaitUntil(
        [&] { return ControlText(window, IDCANCEL) == L"Finish" && ControlEnabled(window, IDCANCEL); }, RunPatienceMs))
        << "Enter on Uninstall did not uninstall";
    EXPECT_TRUE(ui::WaitUntil([&] { return WindowText(FocusedControl(window)) == L"Finish"; }))
        << "the focus is not on Finish";
    ui::TapKey(VK_RETURN);
    EXPECT_EQ(uninstaller.ExitCode(RunPatienceMs), 0u) << "the uninstall did not complete";
    EXPECT_FALSE(traces.Registered());

    const Snapshot after = TakeSnapshot(scratch.Path());
    for (const std::wstring& gone : Removed(before, after))
        ADD_FAILURE() << "removed what was there before: " << Narrow(gone);
    for (const std::wstring& added : Without(after, before))
        EXPECT_TRUE(IsLeftover(added)) << "left behind: " << Narrow(added);
    RemoveTree(chosen);
}
