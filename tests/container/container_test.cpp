// Container setups as the user meets them: a setup.exe packed by zelto-pack
// whose items are inner installers (here mostly the test build's recorder
// program, which notes how it was started, and one real setup.exe), run
// as the user runs it, with its messages answered and its progress window
// looked at and closed.
#include "container/containerinstall.h"

#include "msgbox.h"
#include "screenshot.h"
#include "text.h"
#include "uidriver.h"
#include "wizardkit.h"
#include "machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD RunPatienceMs = 120000;
const char ContainerScript[] = "[Project Name]\nZelto Container\n[InstallContainer]\n";

bool InPrivateFolder(const std::wstring& folder);

// The inner installers' records, one after another in one file: each is
// its command line, its own path and its parent's id.
class InnerRecords {
public:
    InnerRecords()
    {
        SetEnvironmentVariableW(L"ZELTO_RECORD", (scratch_ / L"runs.txt").c_str());
        SetEnvironmentVariableW(L"ZELTO_RECORD_APPEND", L"1");
    }
    ~InnerRecords()
    {
        SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
        SetEnvironmentVariableW(L"ZELTO_RECORD_APPEND", nullptr);
        SetEnvironmentVariableW(L"ZELTO_RECORD_DELAY", nullptr);
        SetEnvironmentVariableW(L"ZELTO_RECORD_EXIT", nullptr);
        SetEnvironmentVariableW(L"ZELTO_RECORD_UNTIL", nullptr);
    }

    void Clear() { DeleteFileW((scratch_ / L"runs.txt").c_str()); }

    // "<item name> [<arguments>]" for each inner installer that ran, in
    // order; the item name is what follows the last dash of the temporary
    // copy's name. Each was started as an elevated copy, from the
    // container's private folder, with its hand-back file there: anything
    // else is written as "<path> from a folder users can write".
    std::vector<std::wstring> Runs() const
    {
        std::vector<std::wstring> lines = RecordedLines(scratch_ / L"runs.txt");
        std::vector<std::wstring> runs;
        for (size_t i = 0; i + 2 < lines.size(); i += 3) {
            const std::wstring& commandLine = lines[i];
            const std::wstring& path = lines[i + 1];
            const size_t dash = path.rfind(L'-');
            std::wstring item = dash == std::wstring::npos ? path : path.substr(dash + 1);
            const size_t closing = commandLine.find(L'"', 1);
            std::wstring arguments = closing == std::wstring::npos ? L"" : commandLine.substr(closing + 1);
            arguments.erase(0,
                arguments.find_first_not_of(L' ') == std::wstring::npos ? arguments.size()
                                                                        : arguments.find_first_not_of(L' '));
            const std::wstring privateFolder = path.substr(0, path.rfind(L'\\') + 1);
            const std::wstring elevated = L"--IsElevated=\"" + privateFolder;
            // Letter case as Windows keeps it: the folder's own name may
            // differ from the one asked for ("temp", "Temp").
            if (!InPrivateFolder(privateFolder)
                || _wcsnicmp(arguments.c_str(), elevated.c_str(), elevated.size()) != 0) {
                runs.push_back(path + L" from a folder users can write: " + arguments);
                continue;
            }
            const size_t switchEnd = arguments.find(L'"', elevated.size());
            arguments.erase(0, switchEnd == std::wstring::npos ? arguments.size() : switchEnd + 1);
            arguments.erase(0, arguments.find_first_not_of(L' ') == std::wstring::npos ? arguments.size() : 1);
            runs.push_back(item + L" [" + arguments + L"]");
        }
        return runs;
    }

private:
    ScratchFolder scratch_;
};

// Whether `folder` is a private folder of an elevated copy: one with a
// name of 128 random bits in the Windows folder's Temp.
bool InPrivateFolder(const std::wstring& folder)
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring temp = std::wstring(windows) + L"\\Temp\\ZTO";
    return folder.size() == temp.size() + 33 && _wcsnicmp(folder.c_str(), temp.c_str(), temp.size()) == 0;
}

// The container's progress window: a dialog of the process with Cancel.
HWND FindProgressWindow(DWORD process)
{
    return FindTopLevel([&](HWND window) {
        return ProcessOf(window) == process && WindowClass(window) == L"#32770" && GetDlgItem(window, IDCANCEL)
            && !GetDlgItem(window, 0xFFFF);
    });
}

TEST(ContainerChoice, PicksTheBuildByItsSwitchesAndTheMachine)
{
    struct Case {
        const char* name;
        bool has64;
        const wchar_t* commandLine;
        bool rightShift;
        bool wow64;
        bool forcedByScript;
        bool runs32;
        bool runs64;
        bool force32;
    } const cases[] = {
        {"64-bit Windows", true, L"setup.exe", false, true, false, false, true, false},
        {"32-bit Windows", true, L"setup.exe", false, false, false, true, false, false},
        {"--force32bit", true, L"setup.exe --force32bit", false, true, false, true, false, true},
        {"--Force32bit is not the switch", true, L"setup.exe --Force32bit", false, true, false, false, true, false},
        {"right Shift", true, L"setup.exe", true, true, false, true, false, true},
        {"forced by the script", true, L"setup.exe", false, true, true, true, false, true},
        {"no 64-bit build", false, L"setup.exe --force32bit", true, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        const ContainerChoice choice = ChooseBuild(c.has64, c.commandLine, c.rightShift, c.wow64, c.forcedByScript);
        EXPECT_EQ(Runs(choice, XString(L"app.exe")), c.runs32) << c.name;
        EXPECT_EQ(Runs(choice, XString(L"app__ZTO_WIN64.exe")), c.runs64) << c.name;
        EXPECT_EQ(choice.force32Bit, c.force32) << c.name;
    }
    for (const wchar_t* name : {L"setup.dat", L"Setup.bmp", L"SETUP.LIC", L"setup"})
        EXPECT_FALSE(IsInnerInstaller(XString(name))) << Narrow(name);
    for (const wchar_t* name : {L"app.exe", L"setup2.exe", L"mysetup.exe", L"setup.dat.exe"})
        EXPECT_TRUE(IsInnerInstaller(XString(name))) << Narrow(name);
}

// A 32-bit and a 64-bit build: the one that suits Windows runs, alone and
// without a progress window; "--force32bit" runs the 32-bit one and tells
// it so.
TEST(Container, RunsTheBuildThatSuitsWindows)
{
    InnerRecords records;
    SetupProject project(ContainerScript);
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    project.AddProgram(L"app__ZTO_WIN64.exe", L"quiet-recorder.exe");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    struct Case {
        const wchar_t* arguments;
        std::vector<std::wstring> runs;
    };
    const std::vector<Case> cases = On64BitWindows()
        ? std::vector<Case> {{L"", {L"app__ZTO_WIN64.exe []"}}, {L"--force32bit", {L"app.exe [--force32bit]"}}}
        : std::vector<Case> {{L"", {L"app.exe []"}}, {L"--force32bit", {L"app.exe [--force32bit]"}}};
    for (const Case& c : cases) {
        records.Clear();
        InstallerRun setup(setupExe, c.arguments);
        bool windowSeen = false;
        ASSERT_TRUE(ui::WaitUntil(
            [&] {
                windowSeen = windowSeen || FindProgressWindow(WaitForElevatedCopy(setup.Id(), 0)) != nullptr;
                return setup.ExitCode(0) != STILL_ACTIVE;
            },
            RunPatienceMs))
            << Narrow(c.arguments);
        EXPECT_EQ(records.Runs(), c.runs) << Narrow(c.arguments);
        EXPECT_FALSE(windowSeen) << Narrow(c.arguments) << ": a progress window for one installer";
    }
}

// Three inner installers and no 64-bit build: all run in archive order,
// the window counts them, and Cancel hides it while the installers go on.
TEST(Container, RunsEveryInstallerInOrderAndCountsThem)
{
    InnerRecords records;
    // Each inner installer waits for a release of its own, so that the
    // window shows its count until the picture of it is taken.
    ScratchFolder releases;
    const std::wstring released = releases / L"released.txt";
    SetEnvironmentVariableW(L"ZELTO_RECORD_UNTIL", released.c_str());
    auto release = [&] {
        EXPECT_TRUE(ui::WaitUntil([&] { return !FileExists(released); }, RunPatienceMs))
            << "the installer before did not take its release";
        WriteBytes(released, "");
    };
    SetupProject project(ContainerScript);
    for (const wchar_t* name : {L"first.exe", L"second.exe", L"third.exe"})
        project.AddProgram(name, L"quiet-recorder.exe");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe);
    const DWORD container = WaitForElevatedCopy(setup.Id());
    HWND window = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] { return (window = FindProgressWindow(container)) != nullptr; }))
        << "no progress window";
    Screenshot first;
    EXPECT_TRUE(CapturePainted(window, first)) << "the window did not finish painting the first count";
    first.SavePng(ScreenshotFolder() + L"container-1-of-3.png");
    release();
    ASSERT_TRUE(ui::WaitUntil([&] { return !records.Runs().empty(); }, RunPatienceMs)) << "no installer ran";
    // Between the progress lines of "1 of 3" and "2 of 3" only the count
    // differs: the window is watched until it has painted another picture.
    Screenshot second;
    EXPECT_TRUE(CapturePainted(
        window, second, [&](const Screenshot& shot) { return shot.pixels != first.pixels; }, RunPatienceMs))
        << "the count did not change";
    second.SavePng(ScreenshotFolder() + L"container-2-of-3.png");
    ClickControl(window, IDCANCEL);
    EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindowVisible(window); })) << "Cancel did not hide the window";
    release();
    release();
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
    EXPECT_EQ(records.Runs(), (std::vector<std::wstring> {L"first.exe []", L"second.exe []", L"third.exe []"}))
        << "not every installer ran after Cancel, or not in order";
}

// The script's messages come before any installer, each with the icon of
// its kind and the caption "Setup" (a container reads no project name);
// the force message is never shown; No to a question runs nothing.
TEST(Container, ShowsTheMessagesFirstAndNoToAQuestionRunsNothing)
{
    InnerRecords records;
    const std::string messages = "[Message]\nRead this first\nWarning\n"
                                 "[Message]\nJust so you know\\nSecond line\nInformation\n"
                                 "[Message]\nSomething is off\nError\n"
                                 "[Message]\nCurious?\nQuestion\n"
                                 "[Message]\nPlain\nwarning\n"
                                 "[Message]\nZeltoContainerForce{force32bitinstallif}marker.txt\nInformation\n";
    SetupProject shown(ContainerScript + messages);
    shown.AddProgram(L"tool.exe", L"quiet-recorder.exe");
    SetupProject refused(ContainerScript + std::string("[Message]\nInstall the tools?\nQuestionYesNo\n"));
    refused.AddProgram(L"tool.exe", L"quiet-recorder.exe");
    const std::wstring shownExe = shown.Pack();
    const std::wstring refusedExe = refused.Pack();
    ASSERT_FALSE(shownExe.empty());
    ASSERT_FALSE(refusedExe.empty());

    {
        InstallerRun setup(shownExe);
        BoxSweeper boxes(WaitForElevatedCopy(setup.Id()));
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
        const std::vector<ShownBox> expected {
            {L"Setup", L"Read this first", OkButton, BoxIcon::Warning},
            {L"Setup", L"Just so you know\r\nSecond line", OkButton, BoxIcon::Information},
            {L"Setup", L"Something is off", OkButton, BoxIcon::Error},
            {L"Setup", L"Curious?", OkButton, BoxIcon::Question},
            {L"Setup", L"Plain", OkButton, BoxIcon::None},
        };
        EXPECT_EQ(boxes.Finish(), expected);
        EXPECT_EQ(records.Runs(), std::vector<std::wstring> {L"tool.exe []"});
    }
    records.Clear();
    {
        InstallerRun setup(refusedExe);
        BoxSweeper boxes(WaitForElevatedCopy(setup.Id()));
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
        const std::vector<ShownBox> expected {{L"Setup", L"Install the tools?", {IDYES, IDNO}, BoxIcon::Question}};
        EXPECT_EQ(boxes.Finish(), expected);
        EXPECT_TRUE(records.Runs().empty()) << "an installer ran after No";
    }
}

// "--exitcode": the inner installers get the switch too, every one still
// runs, and the container ends with the first code that is not 0; No to
// a question is a cancelled run. Without the switch the code stays 0.
TEST(Container, EndsWithTheFirstNonZeroExitCodeOfItsInstallers)
{
    InnerRecords records;
    SetupProject three(ContainerScript);
    for (const wchar_t* name : {L"first.exe", L"second.exe", L"third.exe"})
        three.AddProgram(name, L"quiet-recorder.exe");
    SetupProject refused(ContainerScript + std::string("[Message]\nInstall the tools?\nQuestionYesNo\n"));
    refused.AddProgram(L"tool.exe", L"quiet-recorder.exe");
    const std::wstring threeExe = three.Pack();
    const std::wstring refusedExe = refused.Pack();
    ASSERT_FALSE(threeExe.empty());
    ASSERT_FALSE(refusedExe.empty());

    SetEnvironmentVariableW(L"ZELTO_RECORD_EXIT", L"3010");
    {
        InstallerRun setup(threeExe, L"--silent --exitcode");
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 3010u);
        const std::vector<std::wstring> expected {L"first.exe [--silent --exitcode]",
            L"second.exe [--silent --exitcode]", L"third.exe [--silent --exitcode]"};
        EXPECT_EQ(records.Runs(), expected);
    }
    records.Clear();
    {
        InstallerRun setup(threeExe, L"--silent");
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u) << "without --exitcode";
        EXPECT_EQ(records.Runs().size(), 3u);
    }
    SetEnvironmentVariableW(L"ZELTO_RECORD_EXIT", nullptr);
    records.Clear();
    {
        InstallerRun setup(threeExe, L"--silent --exitcode");
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u) << "every installer ended with 0";
    }
    {
        InstallerRun setup(refusedExe, L"--exitcode");
        BoxSweeper boxes(WaitForElevatedCopy(setup.Id()));
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 1602u) << "No to the question";
        EXPECT_EQ(boxes.Finish().size(), 1u);
    }
}

// "{force32bitinstallif}": when the folder an earlier installation
// remembered under the value name holds the file, the 32-bit build runs
// (and is told so); the message itself never shows.
TEST(Container, AForceMessageChoosesTheThirtyTwoBitBuildWhenTheFileIsInstalled)
{
    if (!On64BitWindows())
        GTEST_SKIP() << "the 64-bit build is the one forced away";
    InnerRecords records;
    ScratchFolder installed;
    const wchar_t valueName[] = L"ZeltoContainerForce";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoInstall", valueName, REG_SZ, installed.Path().c_str(),
        static_cast<DWORD>((installed.Path().size() + 1) * sizeof(wchar_t)));
    SetupProject project(
        ContainerScript + std::string("[Message]\nZeltoContainerForce{force32bitinstallif}marker.txt\nInformation\n"));
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    project.AddProgram(L"app__ZTO_WIN64.exe", L"quiet-recorder.exe");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    struct Case {
        bool fileThere;
        std::vector<std::wstring> runs;
    } const cases[] = {
        {false, {L"app__ZTO_WIN64.exe []"}},
        {true, {L"app.exe [--force32bit]"}},
    };
    for (const Case& c : cases) {
        records.Clear();
        if (c.fileThere)
            WriteBytes(installed / L"marker.txt", "installed");
        InstallerRun setup(setupExe);
        BoxSweeper boxes(WaitForElevatedCopy(setup.Id()));
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
        EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>()) << "the force message was shown";
        EXPECT_EQ(records.Runs(), c.runs) << (c.fileThere ? "with" : "without") << " the file";
    }
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoInstall", valueName);
}

// "--silent": no message, and every inner installer is run silently; a
// real inner setup installs without a window, and the value it hands back
// for the user reaches the user's process through the container.
TEST(Container, ASilentRunPassesSilentOnAndShowsNothing)
{
    InnerRecords records;
    const std::wstring folder = L"C:\\Zelto Container Tests\\Inner\\";
    InstallTraces traces(L"Zelto Inner", folder);
    const wchar_t userKey[] = L"Software\\ZeltoTest\\Inner";
    const ReadmeSetup inner("Zelto Inner", folder, "[Registry]\nHKCU\nSoftware\\ZeltoTest\\Inner\nSTRING\nRelayed\nyes\n");
    const std::wstring& innerExe = inner.Exe();
    ASSERT_FALSE(innerExe.empty());
    SetupProject project(ContainerScript + std::string("[Message]\nRead this first\nWarning\n"));
    project.AddProgram(L"atool.exe", L"quiet-recorder.exe");
    ASSERT_TRUE(CopyFileW(innerExe.c_str(), (project.Folder() + L"project\\b-setup.exe").c_str(), FALSE));
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe, L"--silent --exitcode");
    BoxSweeper boxes(WaitForElevatedCopy(setup.Id()));
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
    EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>()) << "a silent container showed a message";
    EXPECT_EQ(records.Runs(), std::vector<std::wstring> {L"atool.exe [--silent --exitcode]"});
    EXPECT_TRUE(FileExists(folder + L"readme.txt")) << "the inner setup did not install";
    EXPECT_TRUE(traces.Registered());
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, userKey, L"Relayed"), L"yes") << "the user's value never arrived";
    RegDeleteTreeW(HKEY_CURRENT_USER, userKey);
    RemoveTree(L"C:\\Zelto Container Tests");
}

} // namespace
