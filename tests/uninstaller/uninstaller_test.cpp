// The registered uninstaller as the user meets it: an application installed
// by its setup.exe, then removed by the command line Windows keeps under
// "UninstallString", started as Windows starts it, its window read and
// clicked; what is left of the installation looked at afterwards.
#include "res/dialogs.h"
#include "inuse.h"
#include "machinesnapshot.h"
#include "msgbox.h"
#include "screenshot.h"
#include "text.h"
#include "uidriver.h"
#include "wizardkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

std::wstring ProgramFilesFolder()
{
    wchar_t folder[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%\\", folder, MAX_PATH);
    return folder;
}

// Where the applications of these tests go: the program folder, where only
// administrators write, so that a file in use there is removed at the next
// restart.
const std::wstring TestRoot = ProgramFilesFolder() + L"Zelto Uninstaller Tests\\";
// A folder users can write, as an install folder chosen outside the program
// folders is.
const std::wstring UsersRoot = L"C:\\Zelto Uninstaller Tests\\";
constexpr DWORD RunPatienceMs = 120000;
// The runtime's size bound: the uninstaller is the runtime alone.
constexpr uint64_t RuntimeBound = 512 * 1024;

uint64_t FileBytes(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t {data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Bytes no coding shrinks, of a file a project may install: stored as they
// are in the setup.
constexpr uint64_t MediaBytes = 1 << 20;
std::string Incompressible(uint64_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The program of a command line that starts with it quoted.
std::wstring QuotedProgram(const std::wstring& commandLine)
{
    return commandLine.size() > 1 && commandLine[0] == L'"' ? commandLine.substr(1, commandLine.find(L'"', 1) - 1)
                                                            : L"";
}

// The install folder applications of these tests remember: for the user and
// for the machine.
void ForgetRememberedFolder()
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        RegDeleteKeyValueW(root, L"Software\\ZeltoInstall", L"ZeltoFlow");
}

// An application with a program, a document, a Start menu shortcut, values
// for the machine and the user, a remembered folder and an uninstall
// program, installed silently by its setup.exe.
class InstalledApplication {
public:
    InstalledApplication(const std::wstring& project, Runtime runtime = Runtime::Product,
        const std::string& extraSections = "", const std::wstring& root = TestRoot)
        : folder(root + project + L"\\")
        , traces(project, folder)
    {
        // The folder an earlier test's application remembered would be this one's.
        ForgetRememberedFolder();
        SetupProject setupProject("[Project Name]\n" + Narrow(project)
            + "\n[ProgramVersion]\n1.0\n[NoOfferUninstallOld]\n"
              "[Install To]\n"
            + Narrow(folder)
            + "\n[SaveInstallPath]\nZeltoFlow\n"
              "[CopyFile]\napp.exe\n<Destination>app.exe\n"
              "[CopyFile]\nnotes.txt\n<Destination>notes.txt\n"
              "[CreateIcon]\n<Destination>app.exe\n<Start Programs>"
            + Narrow(project)
            + "\\App.lnk\n\nThe application\n"
              "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Flow\nSTRING\nFolder\n<Destination>\n"
              "[Registry]\nHKCU\nSoftware\\ZeltoTest\\Flow\nSTRING\nUser\n<Destination>\n"
            + extraSections);
        setupProject.AddProgram(L"app.exe", L"quiet-recorder.exe");
        setupProject.AddFile(L"notes.txt", "Notes\r\n");
        setupProject.AddFile(L"media.bin", Incompressible(MediaBytes));
        const std::wstring setupExe = setupProject.Pack(runtime);
        EXPECT_FALSE(setupExe.empty());
        setupBytes = FileBytes(setupExe);
        InstallerRun setup(setupExe, L"--silent");
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u) << "the install did not end";
        installed = traces.Registered() && FileExists(folder + L"app.exe");
    }

    ~InstalledApplication()
    {
        ForgetRememberedFolder();
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            RegDeleteTreeW(root, L"Software\\ZeltoTest\\Flow");
    }

    const std::wstring folder;
    InstallTraces traces;
    bool installed = false;
    uint64_t setupBytes = 0;
};

// The whole round: install, uninstall as Windows starts it (confirmed,
// watched, finished), and the machine as it was but for the documented
// leftovers.
TEST(Uninstaller, RemovesWhatTheSetupInstalledUpToTheDocumentedLeftovers)
{
    ScratchFolder scratch;
    // What earlier runs of these tests may have left would count as the
    // machine's own.
    RemoveTree(TestRoot);
    ForgetRememberedFolder();
    const Snapshot before = SettledSnapshot(scratch.Path());
    {
        InstalledApplication app(L"Zelto Round Trip", Runtime::Product,
            "[CopyFile]\nmedia.bin\n<Destination>media.bin\n");
        ASSERT_TRUE(app.installed);
        // The runtime alone, not the whole setup with its payload.
        const uint64_t uninstallerBytes = FileBytes(QuotedProgram(app.traces.UninstallValue(L"UninstallString")));
        EXPECT_GT(uninstallerBytes, 0u);
        EXPECT_LE(uninstallerBytes, RuntimeBound);
        EXPECT_LT(uninstallerBytes + MediaBytes, app.setupBytes)
            << "the uninstaller has " << uninstallerBytes << " bytes, the setup " << app.setupBytes;
        UninstallerRun uninstaller(app.traces);
        ASSERT_TRUE(uninstaller.Started());
        HWND window = WaitForUninstaller();
        ASSERT_TRUE(window) << "no uninstaller window";
        EXPECT_EQ(PageOfUninstaller(window), UninstallPage::Ready);
        EXPECT_EQ(ControlText(window, IDOK), L"Uninstall");
        SavePainted(window, L"uninstall-ready");
        ClickControl(window, IDOK);
        ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Completed)) << "the uninstall did not complete";
        SavePainted(window, L"uninstall-completed");
        EXPECT_EQ(FinishList(window), nullptr) << "a restart row without a file in use";
        ClickControl(window, IDCANCEL);
        EXPECT_TRUE(uninstaller.HasEnded(30000)) << "Finish did not end the uninstaller";
        EXPECT_FALSE(app.traces.Registered());
        EXPECT_FALSE(FileExists(app.folder + L"app.exe"));
    }
    const Snapshot after = TakeSnapshot(scratch.Path());
    for (const std::wstring& gone : Removed(before, after))
        ADD_FAILURE() << "removed what was there before: " << Narrow(gone);
    for (const std::wstring& added : Without(after, before))
        EXPECT_TRUE(IsLeftover(added)) << "left behind: " << Narrow(added);
}

// Cancel on the ready page removes nothing; while the uninstall runs
// (held by its uninstall program until the test releases it) neither the
// close button nor Alt+F4 closes the window.
TEST(Uninstaller, CancelRemovesNothingAndNothingClosesTheWindowWhileItRuns)
{
    ScratchFolder records;
    const std::wstring released = records / L"released.txt";
    SetEnvironmentVariableW(L"ZELTO_RECORD", (records / L"uninstalling.txt").c_str());
    SetEnvironmentVariableW(L"ZELTO_RECORD_UNTIL", released.c_str());
    InstalledApplication app(L"Zelto Cancel Uninstall", Runtime::Product,
        "[UninstallAction]\n<Destination>app.exe\n--uninstalling\n");
    ASSERT_TRUE(app.installed);
    {
        UninstallerRun uninstaller(app.traces);
        HWND window = WaitForUninstaller();
        ASSERT_TRUE(window);
        ClickControl(window, IDCANCEL);
        EXPECT_TRUE(uninstaller.HasEnded(30000)) << "Cancel did not end the uninstaller";
        EXPECT_TRUE(app.traces.Registered()) << "Cancel removed the application";
        EXPECT_TRUE(FileExists(app.folder + L"app.exe"));
        EXPECT_FALSE(FileExists(records / L"uninstalling.txt")) << "Cancel ran the uninstall program";
    }
    UninstallerRun uninstaller(app.traces);
    HWND window = WaitForUninstaller();
    ASSERT_TRUE(window);
    ClickControl(window, IDOK);
    ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Uninstalling, 10000));
    SavePainted(window, L"uninstall-uninstalling");
    EXPECT_FALSE(ControlEnabled(window, IDCANCEL)) << "Cancel can be clicked while uninstalling";
    RECT rect {};
    GetWindowRect(window, &rect);
    ui::Click(POINT {rect.right - 20, rect.top + 10});
    ui::PressKey(VK_MENU);
    ui::TapKey(VK_F4);
    ui::ReleaseKey(VK_MENU);
    // What Alt+F4 asks of a window, sent: handled when the call returns.
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_NORMAL, ui::DefaultPatienceMs, &answer));
    EXPECT_EQ(PageOfUninstaller(window), UninstallPage::Uninstalling) << "the window closed while uninstalling";
    WriteBytes(released, "");
    ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Completed));
    EXPECT_TRUE(FileExists(records / L"uninstalling.txt")) << "the uninstall program did not run";
    ClickControl(window, IDCANCEL);
    EXPECT_TRUE(uninstaller.HasEnded(30000));
    EXPECT_FALSE(app.traces.Registered());
    SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
    SetEnvironmentVariableW(L"ZELTO_RECORD_UNTIL", nullptr);
}

// A file in use: the completed page offers the restart, ticked; Finish
// asks for it unless it was unticked, and the restart removes the file.
TEST(Uninstaller, AFileInUseIsOfferedARestartThatRemovesIt)
{
    ScratchFolder scratch;
    const std::wstring restartLog = scratch / L"restarts.txt";
    SetEnvironmentVariableW(RestartLogVariable, restartLog.c_str());
    for (bool untick : {false, true}) {
        DeleteFileW(restartLog.c_str());
        InstalledApplication app(L"Zelto Busy", Runtime::ObservingRestarts);
        ASSERT_TRUE(app.installed);
        FileHolder program(app.folder + L"notes.txt");
        ASSERT_TRUE(program.Holding());
        UninstallerRun uninstaller(app.traces);
        HWND window = WaitForUninstaller();
        ASSERT_TRUE(window);
        ClickControl(window, IDOK);
        ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Completed));
        HWND list = FinishList(window);
        ASSERT_TRUE(list) << "no restart row";
        EXPECT_EQ(FinishRows(list),
            std::vector<std::wstring> {L"Restart Computer [Required to Finalize Uninstall]: 1"});
        if (!untick)
            SavePainted(window, L"uninstall-completed-restart");
        if (untick) {
            ClickTickBox(list, 0);
            const std::vector<std::wstring> unticked {L"Restart Computer [Required to Finalize Uninstall]: 0"};
            EXPECT_TRUE(ui::WaitUntil([&] { return FinishRows(list) == unticked; }))
                << "the click did not untick the row";
        }
        ClickControl(window, IDCANCEL);
        EXPECT_TRUE(uninstaller.HasEnded(30000));
        EXPECT_EQ(RecordedLines(restartLog).size(), untick ? 0u : 1u)
            << (untick ? "a restart after the row was unticked" : "no restart with the row ticked");
        EXPECT_TRUE(FileExists(app.folder + L"notes.txt"));
        program.Release();
        if (!untick) {
            ASSERT_TRUE(RestartThePrefix());
            EXPECT_FALSE(FileExists(app.folder + L"notes.txt")) << "the restart did not remove the file in use";
        }
        ForgetPendingRenamesUnder(app.folder);
    }
    SetEnvironmentVariableW(RestartLogVariable, nullptr);
}

// An application installed where users can write (a folder of C:\\): a file
// in use there is left in place and nothing is queued for the restart,
// since a process of the user could bend its path by then and Windows
// would delete whatever it then names, with its own rights. The last page
// says so, offers no restart, and the run counts as complete.
TEST(Uninstaller, AFileInUseWhereUsersWriteIsLeftInPlaceAndTheLastPageSaysSo)
{
    InstalledApplication app(L"Zelto Left In Use", Runtime::Product, "", UsersRoot);
    ASSERT_TRUE(app.installed);
    FileHolder program(app.folder + L"notes.txt");
    ASSERT_TRUE(program.Holding());
    const std::wstring pendingBefore = PendingRenames();
    ScratchFolder scratch;
    const std::wstring log = scratch / L"uninstall.log";
    UninstallerRun uninstaller(app.traces, L"--exitcode --log=\"" + log + L"\"");
    HWND window = WaitForUninstaller();
    ASSERT_TRUE(window);
    ClickControl(window, IDOK);
    ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Completed));
    EXPECT_EQ(FinishList(window), nullptr) << "a restart was offered for a file it does not remove";
    SavePainted(window, L"uninstall-completed-left-in-use");
    ClickControl(window, IDCANCEL);
    EXPECT_EQ(uninstaller.ExitCode(RunPatienceMs), 0u);
    EXPECT_EQ(PendingRenames(), pendingBefore) << "a deletion was queued where users write";
    EXPECT_TRUE(FileExists(app.folder + L"notes.txt"));
    EXPECT_FALSE(app.traces.Registered());
    const std::string logged = ReadBytes(log);
    EXPECT_NE(logged.find("] Left " + Narrow(app.folder)
                  + "notes.txt in place: in use, and it lies where users can write, so it is not removed at the "
                    "next restart\r\n"),
        std::string::npos)
        << logged;
    program.Release();
    RemoveTree(UsersRoot);
}

// "--silent": without a pending restart the uninstaller ends by itself;
// with one it stops on the completed page, ticked, and Finish restarts.
TEST(Uninstaller, SilentlyEndsByItselfUnlessARestartIsPending)
{
    ScratchFolder scratch;
    const std::wstring restartLog = scratch / L"restarts.txt";
    SetEnvironmentVariableW(RestartLogVariable, restartLog.c_str());
    {
        InstalledApplication app(L"Zelto Silent Uninstall", Runtime::ObservingRestarts);
        ASSERT_TRUE(app.installed);
        UninstallerRun uninstaller(app.traces, L"--silent");
        BoxSweeper boxes(uninstaller.Id());
        EXPECT_TRUE(uninstaller.HasEnded(RunPatienceMs)) << "a silent uninstall waited for a click";
        EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>());
        EXPECT_FALSE(app.traces.Registered());
        EXPECT_FALSE(FileExists(app.folder + L"app.exe")) << "the silent uninstall removed nothing";
    }
    {
        InstalledApplication app(L"Zelto Silent Busy", Runtime::ObservingRestarts);
        ASSERT_TRUE(app.installed);
        FileHolder program(app.folder + L"notes.txt");
        ASSERT_TRUE(program.Holding());
        ASSERT_FALSE(DeleteFileW((app.folder + L"notes.txt").c_str())) << "the held file could be deleted";
        UninstallerRun uninstaller(app.traces, L"--silent");
        HWND window = WaitForUninstaller();
        ASSERT_TRUE(window);
        ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Completed));
        // Once the window's thread has answered after showing the last
        // page, a window that closes by itself would be closing.
        EXPECT_TRUE(ui::RoundTrip(window)) << "the uninstaller did not answer on its last page";
        EXPECT_TRUE(IsWindowVisible(window)) << "a silent uninstall with a pending restart closed its window by itself";
        EXPECT_FALSE(uninstaller.HasEnded(0)) << "a silent uninstall with a pending restart closed by itself";
        ASSERT_TRUE(FinishList(window));
        ClickControl(window, IDCANCEL);
        EXPECT_TRUE(uninstaller.HasEnded(30000));
        EXPECT_EQ(RecordedLines(restartLog).size(), 1u) << "no restart after Finish";
        program.Release();
        ForgetPendingRenamesUnder(app.folder);
    }
    SetEnvironmentVariableW(RestartLogVariable, nullptr);
}

// "--exitcode" as a management tool runs the uninstaller: the code of each
// outcome, and a silent uninstall that needs a restart ends by itself,
// asking for the restart as a silent install does and saying so with 1641
// (or not, with "--noautoreboot", and then says a restart is needed).
TEST(Uninstaller, WithExitCodeEndsWithTheCodeOfItsOutcome)
{
    ScratchFolder scratch;
    const std::wstring restartLog = scratch / L"restarts.txt";
    SetEnvironmentVariableW(RestartLogVariable, restartLog.c_str());
    const struct {
        const char* name;
        bool fileInUse;
        std::wstring switches;
        DWORD expected;
        size_t restarts;
    } cases[] = {
        {"uninstalled", false, L"--silent --exitcode", 0, 0},
        {"a restart needed and asked for", true, L"--silent --exitcode", 1641, 1},
        {"a restart needed, --noautoreboot", true, L"--silent --noautoreboot --exitcode", 3010, 0},
        {"a restart needed, without --exitcode", true, L"--silent --noautoreboot", STILL_ACTIVE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(restartLog.c_str());
        InstalledApplication app(L"Zelto Exit Uninstall", Runtime::ObservingRestarts);
        ASSERT_TRUE(app.installed);
        std::unique_ptr<FileHolder> holder;
        if (c.fileInUse) {
            holder = std::make_unique<FileHolder>(app.folder + L"notes.txt");
            ASSERT_TRUE(holder->Holding());
        }
        const std::wstring log = scratch / L"uninstall.log";
        DeleteFileW(log.c_str());
        UninstallerRun uninstaller(app.traces, c.switches + L" --log=\"" + log + L"\"");
        BoxSweeper boxes(uninstaller.Id());
        if (c.expected == STILL_ACTIVE) {
            // Without the switch the last page waits for Finish: once the
            // window's thread has answered there, the run is still going.
            HWND window = WaitForUninstaller();
            ASSERT_TRUE(window);
            ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Completed));
            EXPECT_TRUE(ui::RoundTrip(window)) << "the uninstaller did not answer on its last page";
        }
        EXPECT_EQ(uninstaller.ExitCode(c.expected == STILL_ACTIVE ? 0 : RunPatienceMs), c.expected);
        const std::string logged = ReadBytes(log);
        EXPECT_NE(logged.find("] Removed " + Narrow(app.folder) + "app.exe\r\n"), std::string::npos) << logged;
        if (c.expected != STILL_ACTIVE) {
            const std::string ended = "exit code " + std::to_string(c.expected) + "\r\n";
            EXPECT_EQ(logged.substr(logged.size() - std::min(logged.size(), ended.size())), ended) << logged;
        }
        EXPECT_EQ(RecordedLines(restartLog).size(), c.restarts);
        EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>());
        EXPECT_FALSE(FileExists(app.folder + L"app.exe")) << "nothing was uninstalled";
        holder.reset();
        ForgetPendingRenamesUnder(app.folder);
    }
    {
        InstalledApplication app(L"Zelto Exit Uninstall", Runtime::ObservingRestarts);
        ASSERT_TRUE(app.installed);
        UninstallerRun uninstaller(app.traces, L"--exitcode");
        HWND window = WaitForUninstaller();
        ASSERT_TRUE(window);
        ClickControl(window, IDCANCEL);
        EXPECT_EQ(uninstaller.ExitCode(30000), 1602u) << "Cancel on the ready page";
        EXPECT_TRUE(FileExists(app.folder + L"app.exe"));
    }
    SetEnvironmentVariableW(RestartLogVariable, nullptr);
}

// Without administrator rights (the program folder closed to the rights
// probe: Wine does not enforce access rights) the uninstaller shows the
// focus window and starts an elevated copy of itself with "--IsElevated";
// a copy that still has no rights says so, and nothing is removed.
TEST(Uninstaller, WithoutRightsItStartsAnElevatedCopy)
{
    InstalledApplication app(L"Zelto No Rights");
    ASSERT_TRUE(app.installed);
    wchar_t programFiles[MAX_PATH] = {};
    GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH);
    const std::wstring probe = std::wstring(programFiles) + L"\\ZeltoInstaller.TMP";
    ASSERT_TRUE(CreateDirectoryW(probe.c_str(), nullptr)) << "cannot close the program folder to the probe";
    {
        UninstallerRun uninstaller(app.traces);
        HWND focus = nullptr;
        ui::WaitUntil([&] {
            focus = FindTopLevel([&](HWND window) { return ProcessOf(window) == uninstaller.Id(); });
            return focus != nullptr;
        });
        EXPECT_TRUE(focus) << "no focus window in the user's process";
        const DWORD copy = WaitForElevatedCopy(uninstaller.Id());
        ASSERT_NE(copy, 0u) << "no elevated copy";
        BoxSweeper boxes(copy);
        EXPECT_TRUE(uninstaller.HasEnded(RunPatienceMs));
        const std::vector<ShownBox> expected {{L"UnInstaller",
            L"Uninstaller requires Administrator rights, change this account to an Administrator, then retry the "
            L"uninstall.",
            OkButton, BoxIcon::Error}};
        EXPECT_EQ(boxes.Finish(), expected);
    }
    RemoveDirectoryW(probe.c_str());
    EXPECT_TRUE(app.traces.Registered()) << "removed without rights";
    EXPECT_TRUE(FileExists(app.folder + L"app.exe"));
}

// A newer version over an earlier one: the installer asks, Yes runs the
// earlier version's uninstaller (clicked through here), and the new
// version installs afterwards.
TEST(Uninstaller, AReinstallRemovesTheEarlierVersionFirst)
{
    InstalledApplication earlier(L"Zelto Versions");
    ASSERT_TRUE(earlier.installed);
    SetupProject newer("[Project Name]\nZelto Versions\n[ProgramVersion]\n2.0\n[Install To]\n" + Narrow(earlier.folder)
        + "\n"
          "[CopyFile]\nnotes.txt\n<Destination>notes.txt\n");
    newer.AddFile(L"notes.txt", "Notes of version 2\r\n");
    const std::wstring setupExe = newer.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe);
    HWND wizard = WaitForWizard(L"Zelto Versions Installer");
    ASSERT_TRUE(wizard);
    ClickControl(wizard, IDC_INSTALL);
    HWND box = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(ProcessOf(wizard))) != nullptr; }))
        << "no question about the earlier version";
    const ShownBox question {L"Zelto Versions Installer",
        L"Setup has detected an existing version of Zelto Versions.\r\n\r\n  Installing Version: 2.0\r\n"
        L"  Existing Version: 1.0\r\n\r\nUninstall existing before installing new? (Cancel to exit, leaving existing "
        L"version).",
        {IDYES, IDNO, IDCANCEL}, BoxIcon::Question};
    EXPECT_EQ(Inspect(box), question);
    ClickBoxButton(box, IDYES);
    HWND uninstaller = WaitForUninstaller();
    ASSERT_TRUE(uninstaller) << "Yes did not start the earlier version's uninstaller";
    ClickControl(uninstaller, IDOK);
    ASSERT_TRUE(WaitForUninstallPage(uninstaller, UninstallPage::Completed));
    ClickControl(uninstaller, IDCANCEL);
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, RunPatienceMs)) << "the new version did not install";
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(30000), 0u);
    EXPECT_FALSE(FileExists(earlier.folder + L"app.exe")) << "the earlier version's program is still there";
    EXPECT_EQ(ReadBytes(earlier.folder + L"notes.txt"), "Notes of version 2\r\n");
    EXPECT_EQ(earlier.traces.UninstallValue(L"DisplayVersion"), L"2.0");
}

// The newer version meets a destination it cannot use after the earlier
// one's uninstaller window has removed it: the install is undone, and the
// earlier version is back (its program, shortcut, values, Uninstall entry
// and record), as the install's log says.
TEST(Uninstaller, AFailedReinstallBringsTheEarlierVersionBack)
{
    InstalledApplication earlier(L"Zelto Versions");
    ASSERT_TRUE(earlier.installed);
    SetupProject newer("[Project Name]\nZelto Versions\n[ProgramVersion]\n2.0\n[Install To]\n" + Narrow(earlier.folder)
        + "\n"
          "[CopyFile]\nnotes.txt\n<Destination>notes.txt\n"
          "[CopyFile]\nnotes.txt\n<Misspelt Macro>notes.txt\n");
    newer.AddFile(L"notes.txt", "Notes of version 2\r\n");
    const std::wstring setupExe = newer.Pack(Runtime::Product, ScriptErrors::Allowed);
    ASSERT_FALSE(setupExe.empty());
    ScratchFolder scratch;
    const std::wstring log = scratch / L"upgrade.log";

    InstallerRun setup(setupExe, L"--exitcode --log=\"" + log + L"\"");
    HWND wizard = WaitForWizard(L"Zelto Versions Installer");
    ASSERT_TRUE(wizard);
    ClickControl(wizard, IDC_INSTALL);
    HWND box = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(ProcessOf(wizard))) != nullptr; }))
        << "no question about the earlier version";
    ClickBoxButton(box, IDYES);
    HWND uninstaller = WaitForUninstaller();
    ASSERT_TRUE(uninstaller) << "Yes did not show the earlier version's uninstaller";
    ClickControl(uninstaller, IDOK);
    ASSERT_TRUE(WaitForUninstallPage(uninstaller, UninstallPage::Completed));
    ClickControl(uninstaller, IDCANCEL);
    EXPECT_FALSE(FileExists(earlier.folder + L"app.exe") && FileExists(earlier.folder + L"notes.txt")
        && ReadBytes(earlier.folder + L"notes.txt") == "Notes\r\n")
        << "the earlier version was not uninstalled";
    ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(ProcessOf(wizard))) != nullptr; }, RunPatienceMs))
        << "no message about the destination";
    ClickBoxButton(box, IDOK);
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, RunPatienceMs)) << "the install did not end";
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(30000), 1603u);
    const std::string logged = FileExists(log) ? ReadBytes(log) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    EXPECT_NE(Wide(logged).find(L"Uninstalling the existing version"), std::wstring::npos);
    EXPECT_EQ(ReadBytes(earlier.folder + L"notes.txt"), "Notes\r\n") << "version 1's file is not back";
    EXPECT_TRUE(FileExists(earlier.folder + L"app.exe"));
    EXPECT_TRUE(earlier.traces.Registered()) << "version 1's Uninstall entry or record is not back";
    EXPECT_EQ(earlier.traces.UninstallValue(L"DisplayVersion"), L"1.0");
}

// The three pages at 100 % and 150 % display scale, for people to look at,
// each once it has been painted. The uninstall action waits for the test's
// release, so that the uninstalling page stays until its picture is taken.
TEST(UninstallerGallery, ThePagesAtEachScale)
{
    const wchar_t desktopKey[] = L"Control Panel\\Desktop";
    ScratchFolder records;
    const std::wstring released = records / L"released.txt";
    SetEnvironmentVariableW(L"ZELTO_RECORD", (records / L"uninstalling.txt").c_str());
    SetEnvironmentVariableW(L"ZELTO_RECORD_UNTIL", released.c_str());
    for (DWORD dpi : {96u, 144u}) {
        InstalledApplication app(L"Zelto Gallery Uninstall", Runtime::Product,
            "[UninstallAction]\n<Destination>app.exe\n--uninstalling\n");
        ASSERT_TRUE(app.installed);
        RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
        UninstallerRun uninstaller(app.traces);
        HWND window = WaitForUninstaller();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
        ASSERT_TRUE(window);
        const std::wstring scale = L"-" + std::to_wstring(dpi) + L".png";
        auto save = [&](const wchar_t* page) {
            Screenshot shot;
            EXPECT_TRUE(CapturePainted(window, shot)) << Narrow(page) << ": not painted";
            EXPECT_TRUE(shot.SavePng(ScreenshotFolder() + L"gallery-uninstall-" + page + scale)) << Narrow(page);
            return shot;
        };
        const Screenshot ready = save(L"ready");
        EXPECT_GE(ready.width, static_cast<int>(399 * 3 / 2 * dpi / 96)) << "the window did not grow with the scale";
        ClickControl(window, IDOK);
        ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Uninstalling, 10000));
        save(L"uninstalling");
        WriteBytes(released, "");
        ASSERT_TRUE(WaitForUninstallPage(window, UninstallPage::Completed));
        save(L"completed");
        ClickControl(window, IDCANCEL);
        EXPECT_TRUE(uninstaller.HasEnded(30000));
    }
    SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
    SetEnvironmentVariableW(L"ZELTO_RECORD_UNTIL", nullptr);
}

} // namespace
