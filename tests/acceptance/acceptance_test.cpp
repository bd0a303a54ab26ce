// The acceptance run: the three sample projects as the build packs them,
// each installed as a user installs it (the wizard clicked through) and as
// a management tool does (silently, reading the exit code), checked, and
// uninstalled through the "UninstallString" Windows keeps for it, after
// which the machine is as it was but for the documented leftovers.
#include "machinesnapshot.h"
#include "wizardkit.h"

#include "msgbox.h"
#include "text.h"
#include "uidriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD RunPatienceMs = 120000;
constexpr int InstallButton = 1002;
constexpr int CancelOrFinishButton = 1003;

std::string N(const std::wstring& text)
{
    return Narrow(text);
}

// build/examples, where the build packs the sample projects.
std::wstring ExamplesFolder()
{
    std::wstring folder = ZELTO_EXAMPLES_FOLDER;
    for (wchar_t& c : folder)
        if (c == L'/')
            c = L'\\';
    return folder + L"\\";
}

bool On64BitWindows()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring Expanded(const wchar_t* text)
{
    wchar_t expanded[MAX_PATH] = {};
    ExpandEnvironmentStringsW(text, expanded, MAX_PATH);
    return expanded;
}

struct Example {
    const wchar_t* setup;       // below build/examples
    std::wstring project;       // the project an installation registers
    std::wstring wizardProject; // whose wizard the user clicks through
    std::wstring folder;
    std::vector<std::wstring> files;
};

std::vector<Example> Examples()
{
    const std::wstring programs32 = Expanded(L"%ProgramFiles%\\");
    const std::wstring tools = On64BitWindows() ? Expanded(L"%ProgramW6432%\\Zelto Tools\\") : programs32 + L"Zelto Tools\\";
    return {
        {L"hello-setup.exe", L"Zelto Hello", L"Zelto Hello", programs32 + L"Zelto Hello\\", {L"hello.exe", L"readme.txt"}},
        {L"full-setup.exe", L"Zelto Full Example", L"Zelto Full Example", programs32 + L"Zelto Full Example\\",
            {L"viewer.exe", L"shapes.dll", L"readme.txt"}},
        {L"container-setup.exe", L"Zelto Tools", L"Zelto Tools", tools, {L"tool.exe"}},
    };
}

// The uninstaller as Windows starts it, with `switches` before the record.
DWORD Uninstall(const InstallTraces& traces, const std::wstring& switches, bool clickThrough)
{
    const std::wstring command = traces.UninstallValue(L"UninstallString");
    const size_t programEnd = command.find(L'"', 1);
    if (command.empty() || command[0] != L'"' || programEnd == std::wstring::npos)
        return STILL_ACTIVE;
    ChildProcess uninstaller(command.substr(1, programEnd - 1), switches + command.substr(programEnd + 1));
    if (clickThrough) {
        HWND window = nullptr;
        ui::WaitUntil([&] { return (window = FindWindowWithControl(uninstaller.Id(), IDOK)) != nullptr; }, 30000);
        if (!window)
            return STILL_ACTIVE;
        ui::WaitUntilReadyForInput(window);
        ClickControl(window, IDOK);
        ui::WaitUntil([&] { return ControlText(window, IDCANCEL) == L"Finish" && ControlEnabled(window, IDCANCEL); },
            RunPatienceMs);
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
    ClickControl(wizard, InstallButton);
    if (!WaitForPage(wizard, Page::Finished, RunPatienceMs))
        return false;
    if (HWND list = FinishList(wizard)) {
        const std::vector<std::wstring> rows = FinishRows(list);
        // Rows read "Run Program: <label>: <1 when ticked>".
        const std::wstring ticked = L": 1";
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::wstring& row = rows[i];
            if (row.rfind(L"Run Program: ", 0) == 0 && row.size() > ticked.size()
                && row.compare(row.size() - ticked.size(), ticked.size(), ticked) == 0)
                ClickTickBox(list, static_cast<int>(i));
        }
        ui::Pump(300);
    }
    ClickControl(wizard, CancelOrFinishButton);
    return ui::WaitUntil([&] { return !IsWindow(wizard); }, RunPatienceMs);
}

} // namespace

// Each example, installed by clicking through and silently, then
// uninstalled (clicked through, and silently): what it installs is there,
// and afterwards nothing of it is but the documented leftovers.
TEST(Acceptance, EachExampleInstallsAndUninstallsBackToTheMachineItFound)
{
    for (const Example& example : Examples()) {
        for (bool interactive : {true, false}) {
            SCOPED_TRACE(N(example.setup) + (interactive ? " clicked through" : " silently"));
            ScratchFolder scratch;
            InstallTraces traces(example.project, example.folder);
            const Snapshot before = SettledSnapshot(scratch.Path());

            const std::wstring setupExe = ExamplesFolder() + example.setup;
            {
                InstallerRun setup(setupExe, interactive ? L"--exitcode" : L"--silent --exitcode");
                BoxSweeper boxes(setup.Id());
                if (interactive) {
                    EXPECT_TRUE(ClickThroughTheWizard(example.wizardProject)) << "the wizard did not end";
                }
                EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u) << "the install did not complete";
                EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>());
            }
            for (const std::wstring& file : example.files)
                EXPECT_TRUE(FileExists(example.folder + file)) << "not installed: " << N(example.folder + file);
            ASSERT_TRUE(traces.Registered()) << "Windows does not list the application";

            EXPECT_EQ(Uninstall(traces, interactive ? L"--exitcode " : L"--silent --exitcode ", interactive), 0u)
                << "the uninstall did not complete";
            EXPECT_FALSE(traces.Registered());
            for (const std::wstring& file : example.files)
                EXPECT_FALSE(FileExists(example.folder + file)) << "not uninstalled: " << N(example.folder + file);

            const Snapshot after = TakeSnapshot(scratch.Path());
            for (const std::wstring& gone : Without(before, after))
                ADD_FAILURE() << "removed what was there before: " << N(gone);
            for (const std::wstring& added : Without(after, before))
                EXPECT_TRUE(IsLeftover(added)) << "left behind: " << N(added);
        }
    }
}
