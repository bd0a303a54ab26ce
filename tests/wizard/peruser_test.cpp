// Installs for one user ("[Install For]"): the run stays in the user's
// process with the user's rights, places the application in the user's
// own program folder and Start menu, writes under HKEY_CURRENT_USER what an
// install for the machine writes under HKEY_LOCAL_MACHINE, registers its
// uninstaller for the user, and changes nothing of the machine's; the
// uninstaller, started as Apps & features starts it, takes it all away.
#include "wizardkit.h"

#include "res/dialogs.h"

#include "inuse.h"
#include "machinesnapshot.h"
#include "msgbox.h"
#include "screenshot.h"
#include "text.h"
#include "uidriver.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t Project[] = L"Zelto PerUser Test";
const wchar_t UserKey[] = L"Software\\ZeltoTest\\PerUser";
// Wine's scripting runtime, a real COM server that registers itself.
const wchar_t ServerProgId[] = L"Software\\Classes\\Scripting.Dictionary\\CLSID";
const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelto PerUser Test";
constexpr DWORD RunPatienceMs = 180000;

std::wstring UsersProgramFolder()
{
    return ShellFolder(CSIDL_LOCAL_APPDATA) + L"\\Programs\\";
}

std::wstring UserRegistryText(const wchar_t* key, const wchar_t* name)
{
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return L"(missing)";
    return text;
}

std::wstring Lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// A change the snapshot saw that belongs to the machine: anything but the
// user's profile folder and the user's hive.
bool OfTheMachine(const std::wstring& entry)
{
    const std::wstring subject = entry.substr(entry.find(L' ') + 1);
    const std::wstring profile = Lowered(ShellFolder(CSIDL_PROFILE)) + L"\\";
    return subject.rfind(profile, 0) != 0 && subject.rfind(L"hkcu\\", 0) != 0
        && subject.rfind(L"hkey_current_user\\", 0) != 0;
}

// A program started as the user: its exit code once it ended.
DWORD RunAsTheUser(const std::wstring& program, const std::wstring& arguments)
{
    ChildProcess run(program, arguments, StartedAs::TheUser);
    EXPECT_TRUE(run.Started()) << "this process has no filtered token to start it with";
    return run.ExitCode(RunPatienceMs);
}

class PerUser : public ::testing::Test {
protected:
    void TearDown() override
    {
        traces.Remove();
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZeltoTest\\PerUser");
        RemoveTree(ShellFolder(CSIDL_PROGRAMS) + L"\\Zelto PerUser Test\\");
    }

    std::wstring Setup(
        const char* scope, const std::string& more = "", ScriptErrors errors = ScriptErrors::StopThePacking)
    {
        MakeProject(scope, more);
        return project_->Pack(Runtime::Product, errors);
    }

    // The project Setup packs, not packed yet.
    void MakeProject(const char* scope, const std::string& more)
    {
        project_ = std::make_unique<SetupProject>("[Project Name]\nZelto PerUser Test\n[Install For]\n"
            + std::string(scope)
            + "\n[Install To]\n<Program Files>Zelto PerUser Test\\\n"
              "[CopyFile]\napp.exe\n<Destination>app.exe\n"
              "[CopyFile]\nnotes.txt\n<Destination>docs\\notes.txt\n"
              "[CreateIcon]\n<Destination>app.exe\n<Start Programs>Zelto PerUser Test\\App.lnk\n\nApp\n"
              "[Registry]\n"
            + std::string(std::string(scope) == "user" ? "HKCU" : "HKLM")
            + "\nSoftware\\ZeltoTest\\PerUser\nSTRING\nFolder\n<Destination>\n"
              "[Registry]\nHKCU\nSoftware\\ZeltoTest\\PerUser\nDWORD\nCount\n7\n"
            + more);
        project_->AddProgram(L"app.exe", L"quiet-recorder.exe");
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        project_->AddFile(L"scrrun.dll", ReadBytes(std::wstring(system) + L"\\scrrun.dll"));
        project_->AddFile(L"notes.txt", "notes");
    }

    void ExpectInstalledForTheUser(const std::string& logged)
    {
        EXPECT_TRUE(FileExists(folder + L"app.exe")) << "not in the user's program folder";
        EXPECT_EQ(ReadBytes(folder + L"docs\\notes.txt"), "notes");
        EXPECT_TRUE(FileExists(ShellFolder(CSIDL_PROGRAMS) + L"\\Zelto PerUser Test\\App.lnk"))
            << "no shortcut in the user's Start menu";
        EXPECT_EQ(UserRegistryText(UserKey, L"Folder"), folder) << "the row was not written for the user";
        EXPECT_EQ(UserRegistryText(UninstallKey, L"DisplayName"), Project) << "no Uninstall entry for the user";
        EXPECT_NE(logged.find("Installing for this user alone"), std::string::npos);
        EXPECT_EQ(logged.find("with administrator rights:"), std::string::npos) << "an elevated copy started";
    }

    ScratchFolder scratch;
    const std::wstring folder = UsersProgramFolder() + L"Zelto PerUser Test\\";
    InstallTraces traces {Project, folder, InstalledFor::User};
    std::unique_ptr<SetupProject> project_;
};

// "[Install For]" either, "--scope=user", silently: everything lands in the
// user's profile and hive, nothing of the machine's changes, no elevated
// copy starts; the uninstaller the entry names, run silently as the user,
// leaves the machine as it was but for the documented leftovers.
TEST_F(PerUser, AnEitherSetupInstallsForTheUserAloneAndItsUninstallerRemovesIt)
{
    const std::wstring setup = Setup("either", "[CopyFile]\nscrrun.dll\n<Destination>scrrun.dll\n");
    ASSERT_FALSE(setup.empty());
    const Snapshot before = SettledSnapshot(scratch.Path());
    const std::wstring log = scratch / L"install.log";
    EXPECT_EQ(RunAsTheUser(setup, L"--silent --exitcode --scope=user --log=\"" + log + L"\""), 0u);
    const std::string logged = FileExists(log) ? ReadBytes(log) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    ExpectInstalledForTheUser(logged);
    // Registered among the user's own classes; the machine's stay as they
    // were (the snapshot below).
    EXPECT_NE(UserRegistryText(ServerProgId, L""), L"(missing)") << "the COM server was not registered for the user";
    const Snapshot installed = TakeSnapshot(scratch.Path());
    for (const std::wstring& added : Without(installed, before))
        EXPECT_FALSE(OfTheMachine(added)) << "the machine's, changed: " << Narrow(added);
    for (const std::wstring& gone : Without(before, installed))
        EXPECT_FALSE(OfTheMachine(gone)) << "the machine's, gone: " << Narrow(gone);

    ASSERT_TRUE(traces.Registered());
    // Raised through the consent prompt, the uninstaller leaves the user's
    // record alone.
    const std::wstring raisedLog = scratch / L"raised.log";
    const std::wstring uninstallString = traces.UninstallValue(L"UninstallString");
    ChildProcess raised(uninstallString.substr(1, uninstallString.find(L'"', 1) - 1),
        L"--silent --exitcode --log=\"" + raisedLog + L"\" " + uninstallString.substr(uninstallString.find(L"--uninstall=")));
    ASSERT_TRUE(raised.Started());
    EXPECT_EQ(raised.ExitCode(RunPatienceMs), 1603u);
    EXPECT_NE(ReadBytes(raisedLog).find("This application is installed for one user"), std::string::npos)
        << ReadBytes(raisedLog);
    EXPECT_TRUE(FileExists(folder + L"app.exe")) << "removed with administrator rights";

    const std::wstring uninstallLog = scratch / L"uninstall.log";
    UninstallerRun uninstall(traces, L"--silent --exitcode --log=\"" + uninstallLog + L"\"");
    ASSERT_TRUE(uninstall.Started());
    EXPECT_EQ(uninstall.ExitCode(RunPatienceMs), 0u);
    EXPECT_EQ(UserRegistryText(ServerProgId, L""), L"(missing)") << "the user's COM registration stayed";
    SCOPED_TRACE("the uninstall log:\n" + (FileExists(uninstallLog) ? ReadBytes(uninstallLog) : std::string()));
    const Snapshot after = TakeSnapshot(scratch.Path());
    for (const std::wstring& gone : Without(before, after))
        ADD_FAILURE() << "not put back: " << Narrow(gone);
    for (const std::wstring& added : Without(after, before)) {
        if (!IsLeftover(added))
            ADD_FAILURE() << "left behind: " << Narrow(added);
    }
}

// A setup for the user alone installs for the user without being asked,
// refuses the machine, and refuses to run raised through the consent
// prompt.
TEST_F(PerUser, ASetupForTheUserAloneRefusesTheMachineAndAdministratorRights)
{
    const std::wstring setup = Setup("user");
    ASSERT_FALSE(setup.empty());
    struct Refusal {
        const char* name;
        bool raised;
        const wchar_t* arguments;
        const char* message;
    };
    const Refusal refusals[] = {
        {"the machine asked for", false, L"--scope=machine", "This setup installs for one user only"},
        {"an unknown scope", false, L"--scope=everyone", "Unknown scope \"everyone\""},
        {"raised through the consent prompt", true, L"", "start this program without administrator rights"},
    };
    for (const Refusal& r : refusals) {
        const std::wstring log = scratch / L"refused.log";
        DeleteFileW(log.c_str());
        const std::wstring arguments = L"--silent --exitcode " + std::wstring(r.arguments) + L" --log=\"" + log + L"\"";
        DWORD exitCode = 0;
        if (r.raised) {
            ChildProcess refused(setup, arguments);
            exitCode = refused.ExitCode(RunPatienceMs);
        } else {
            exitCode = RunAsTheUser(setup, arguments);
        }
        EXPECT_EQ(exitCode, 1603u) << r.name;
        EXPECT_NE(ReadBytes(log).find(r.message), std::string::npos) << r.name << ": " << ReadBytes(log);
        EXPECT_FALSE(FileExists(folder + L"app.exe")) << r.name;
    }

    const std::wstring installLog = scratch / L"install.log";
    EXPECT_EQ(RunAsTheUser(setup, L"--silent --exitcode --log=\"" + installLog + L"\""), 0u);
    const std::string logged = FileExists(installLog) ? ReadBytes(installLog) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    ExpectInstalledForTheUser(logged);
}

// An install for one user that fails (a destination Windows cannot use)
// is rolled back as one for the machine is: nothing of it stays.
TEST_F(PerUser, AFailedInstallForTheUserIsRolledBack)
{
    const std::wstring setup
        = Setup("either", "[CopyFile]\nnotes.txt\n<Misspelt Macro>notes.txt\n", ScriptErrors::Allowed);
    ASSERT_FALSE(setup.empty());
    const Snapshot before = SettledSnapshot(scratch.Path());
    const std::wstring log = scratch / L"install.log";
    EXPECT_EQ(RunAsTheUser(setup, L"--silent --exitcode --scope=user --log=\"" + log + L"\""), 1603u);
    const std::string logged = FileExists(log) ? ReadBytes(log) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    EXPECT_NE(logged.find("Rolling back the install"), std::string::npos);
    const Snapshot after = TakeSnapshot(scratch.Path());
    for (const std::wstring& gone : Without(before, after))
        ADD_FAILURE() << "not put back: " << Narrow(gone);
    for (const std::wstring& added : Without(after, before))
        ADD_FAILURE() << "left behind: " << Narrow(added);
}

// A file in use when an install for one user replaces it waits beside it,
// and the entry the install left under the user's RunOnce key puts it in
// place when the user next signs in (the restart queue is the machine's):
// the run says a restart is needed.
TEST_F(PerUser, AFileInUseIsReplacedWhenTheUserNextSignsIn)
{
    const std::string script = "[Project Name]\nZelto PerUser Test\n[Install For]\nuser\n"
                               "[Install To]\n<Program Files>Zelto PerUser Test\\\n"
                               "[CopyFile]\nnotes.txt\n<Destination>notes.txt\n";
    SetupProject first(script);
    first.AddFile(L"notes.txt", "first");
    SetupProject second(script);
    second.AddFile(L"notes.txt", "second");
    const std::wstring firstSetup = first.Pack();
    const std::wstring secondSetup = second.Pack();
    ASSERT_FALSE(firstSetup.empty() || secondSetup.empty());
    ASSERT_EQ(RunAsTheUser(firstSetup, L"--silent --exitcode"), 0u);

    const wchar_t runOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    std::wstring command;
    {
        FileHolder held(folder + L"notes.txt");
        ASSERT_TRUE(held.Holding());
        const std::wstring log = scratch / L"again.log";
        EXPECT_EQ(RunAsTheUser(secondSetup, L"--silent --noautoreboot --exitcode --log=\"" + log + L"\""), 3010u)
            << ReadBytes(log);
        command = UserRegistryText(runOnce, L"Zelto Replace notes.txt");
        ASSERT_NE(command, L"(missing)") << "nothing waits for the user's next sign-in: " << ReadBytes(log);
        EXPECT_EQ(ReadBytes(folder + L"notes.txt"), "first");
    }
    // Signing in: Windows runs the entry, and takes it away.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, runOnce, L"Zelto Replace notes.txt");
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
        &startup, &info))
        << Narrow(command);
    WaitForSingleObject(info.hProcess, RunPatienceMs);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(ReadBytes(folder + L"notes.txt"), "second") << "the sign-in did not put the new file in place";
}

// Installed for the user, the same project is not put beside it for the
// machine by a silent run that did not choose its scope: the run stops and
// says why. Chosen with "--scope=machine", the second copy is installed.
TEST_F(PerUser, ASilentRunPutsNoSecondCopyBesideOneForTheOtherScopeUnlessAsked)
{
    const std::wstring setup = Setup("either");
    ASSERT_FALSE(setup.empty());
    wchar_t programFiles[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%\\Zelto PerUser Test\\", programFiles, MAX_PATH);
    InstallTraces machineTraces(Project, programFiles);
    ASSERT_EQ(RunAsTheUser(setup, L"--silent --exitcode --scope=user"), 0u);

    const std::wstring log = scratch / L"beside.log";
    ChildProcess beside(setup, L"--silent --exitcode --log=\"" + log + L"\"");
    ASSERT_TRUE(beside.Started());
    EXPECT_EQ(beside.ExitCode(RunPatienceMs), 1603u);
    EXPECT_NE(ReadBytes(log).find("Zelto PerUser Test is installed for you alone already"), std::string::npos)
        << ReadBytes(log);
    EXPECT_FALSE(machineTraces.Registered());

    ChildProcess asked(setup, L"--silent --exitcode --scope=machine");
    ASSERT_TRUE(asked.Started());
    EXPECT_EQ(asked.ExitCode(RunPatienceMs), 0u);
    EXPECT_TRUE(machineTraces.Registered()) << "--scope=machine did not install for the machine";
    EXPECT_TRUE(traces.Registered()) << "the copy for the user went";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoTest\\PerUser");
    RemoveTree(ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelto PerUser Test\\");
}

// Asked on the wizard's first page who an "either" setup is for, the user
// chooses: the machine is offered first to a user who can give
// administrator rights, an installed copy's scope the next time. "Only me"
// goes on in the user's own process; choosing everyone beside the user's
// copy offers to remove that copy first, and Yes runs its uninstaller
// before the elevated copy installs for the machine.
TEST_F(PerUser, TheWizardsFirstPageAsksWhoTheInstallIsFor)
{
    const std::wstring setup = Setup("either");
    ASSERT_FALSE(setup.empty());
    wchar_t programFiles[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%\\Zelto PerUser Test\\", programFiles, MAX_PATH);
    InstallTraces machineTraces(Project, programFiles);
    const std::wstring caption = std::wstring(Project) + L" Installer";
    auto waitForChoice = [&](DWORD processId) {
        HWND page = nullptr;
        ui::WaitUntil([&] { return (page = FindWindowWithControl(processId, IDC_FOR_USER)) != nullptr; }, 60000);
        if (page)
            ui::WaitUntilReadyForInput(page);
        return page;
    };
    auto chosen = [](HWND page) {
        return IsDlgButtonChecked(page, IDC_FOR_USER) == BST_CHECKED ? "only me"
            : IsDlgButtonChecked(page, IDC_FOR_MACHINE) == BST_CHECKED ? "everyone" : "nothing";
    };

    const std::wstring log = scratch / L"for-me.log";
    {
        InstallerRun run(setup, L"--log=\"" + log + L"\"", StartedAs::TheUser);
        ASSERT_TRUE(run.Started());
        HWND page = waitForChoice(run.Id());
        ASSERT_TRUE(page) << "no page asked who the install is for";
        EXPECT_EQ(WindowText(page), caption);
        EXPECT_STREQ(chosen(page), "everyone") << "a user who can give administrator rights";
        SavePainted(page, L"install-for");
        ClickControl(page, IDC_FOR_USER);
        ClickControl(page, IDOK);
        HWND wizard = WaitForWizard(caption, RunPatienceMs);
        ASSERT_TRUE(wizard) << "no wizard after the choice";
        EXPECT_EQ(ProcessOf(wizard), run.Id()) << "the install for the user alone left the user's process";
        EXPECT_EQ(ControlText(wizard, IDC_FOLDER), folder);
        ClickControl(wizard, IDC_INSTALL);
        ASSERT_TRUE(WaitForPage(wizard, Page::Finished, RunPatienceMs));
        ClickControl(wizard, IDC_INSTALL_CANCEL);
        EXPECT_EQ(run.ExitCode(RunPatienceMs), 0u);
    }
    const std::string logged = FileExists(log) ? ReadBytes(log) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    ExpectInstalledForTheUser(logged);

    InstallerRun run(setup, L"", StartedAs::TheUser);
    ASSERT_TRUE(run.Started());
    HWND page = waitForChoice(run.Id());
    ASSERT_TRUE(page) << "no page asked who the install is for";
    EXPECT_STREQ(chosen(page), "only me") << "the scope of the installed copy";
    ClickControl(page, IDC_FOR_MACHINE);
    ClickControl(page, IDOK);
    HWND box = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(run.Id())) != nullptr; }))
        << "no offer to remove the copy for the user";
    const ShownBox offer {caption,
        L"Zelto PerUser Test is installed for you alone already. This install is for all users of the computer."
        L"\r\n\r\nRemove that copy first? (No installs beside it; Cancel to exit.)",
        {IDYES, IDNO, IDCANCEL}, BoxIcon::Question};
    EXPECT_EQ(Inspect(box), offer);
    ClickBoxButton(box, IDYES);
    HWND uninstaller = WaitForUninstaller();
    ASSERT_TRUE(uninstaller) << "Yes did not start the uninstaller of the user's copy";
    ClickControl(uninstaller, IDOK);
    ASSERT_TRUE(WaitForUninstallPage(uninstaller, UninstallPage::Completed, RunPatienceMs));
    ClickControl(uninstaller, IDCANCEL);
    HWND wizard = WaitForWizard(caption, RunPatienceMs);
    ASSERT_TRUE(wizard) << "no wizard for the machine";
    EXPECT_NE(ProcessOf(wizard), run.Id()) << "the install for the machine runs in the elevated copy";
    EXPECT_EQ(ControlText(wizard, IDC_FOLDER), programFiles);
    ClickControl(wizard, IDC_INSTALL);
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, RunPatienceMs));
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(run.ExitCode(RunPatienceMs), 0u);
    EXPECT_FALSE(traces.Registered()) << "the copy for the user stayed";
    EXPECT_FALSE(FileExists(folder + L"app.exe")) << "the copy for the user stayed";
    EXPECT_TRUE(machineTraces.Registered()) << "not installed for the machine";
    EXPECT_TRUE(FileExists(std::wstring(programFiles) + L"app.exe"));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoTest\\PerUser");
    RemoveTree(ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelto PerUser Test\\");
}

// An install for the user alone that dies half-way (its process killed
// while a program it started runs) registered its journal in the user's
// hive. The entry it left under the user's RunOnce key, run at the user's
// next sign-in with the user's rights, puts everything back (run with
// administrator rights, it does nothing); else the next install for the
// user undoes it first.
TEST_F(PerUser, AnInstallForTheUserThatDiedIsUndone)
{
    const wchar_t openedName[] = L"ZeltoPerUserGateOpened";
    const wchar_t releaseName[] = L"ZeltoPerUserGateRelease";
    MakeProject("user",
        "[CopyFile]\ngate.exe\n<Destination>gate.exe\n[RunAndWaitFile]\n<Destination>gate.exe\n"
            + Narrow(openedName) + " " + Narrow(releaseName) + "\nHeld\n");
    project_->AddProgram(L"gate.exe", L"gate.exe");
    const std::wstring crashing = project_->Pack();
    ASSERT_FALSE(crashing.empty());
    SetupProject next("[Project Name]\nZelto PerUser Next\n[Install For]\nuser\n[NoUnInstall]\n[Install To]\n"
        + Narrow(scratch.Path()) + "next\\\n[CopyFile]\nnotes.txt\n<Destination>notes.txt\n");
    next.AddFile(L"notes.txt", "next");
    const std::wstring nextSetup = next.Pack();
    ASSERT_FALSE(nextSetup.empty());
    const wchar_t runOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, openedName);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, releaseName);

    for (const bool atSignIn : {true, false}) {
        SCOPED_TRACE(atSignIn ? "at the user's next sign-in" : "by the next install for the user");
        const Snapshot before = SettledSnapshot(scratch.Path());
        ResetEvent(opened);
        ResetEvent(release);
        {
            ChildProcess run(crashing, L"--silent", StartedAs::TheUser);
            ASSERT_TRUE(run.Started());
            ASSERT_EQ(WaitForSingleObject(opened, RunPatienceMs), WAIT_OBJECT_0) << "the install never reached the gate";
            run.Kill();
        }
        SetEvent(release);
        // The gate's file can be written once the gate has ended.
        ASSERT_TRUE(ui::WaitUntil([&] {
            HANDLE file = CreateFileW((folder + L"gate.exe").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;
            CloseHandle(file);
            return true;
        }, 60000)) << "the gate did not end, or the install died before placing it";
        ASSERT_TRUE(FileExists(folder + L"app.exe"));
        std::wstring entry;
        {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, runOnce, 0, KEY_READ, &key), ERROR_SUCCESS);
            for (DWORD i = 0;; ++i) {
                wchar_t name[256];
                DWORD length = 256;
                if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                if (std::wstring(name).rfind(L"Zelto Rollback", 0) == 0)
                    entry = name;
            }
            RegCloseKey(key);
        }
        ASSERT_FALSE(entry.empty()) << "no entry under the user's RunOnce key";

        if (atSignIn) {
            const std::wstring command = UserRegistryText(runOnce, entry.c_str());
            RegDeleteKeyValueW(HKEY_CURRENT_USER, runOnce, entry.c_str());
            const size_t programEnd = command.find(L'"', 1);
            ASSERT_NE(programEnd, std::wstring::npos) << Narrow(command);
            const std::wstring program = command.substr(1, programEnd - 1);
            // Observed through its exit code and log.
            const std::wstring log = scratch / L"sign-in.log";
            const std::wstring arguments = command.substr(programEnd + 2) + L" --exitcode --log=\"" + log + L"\"";
            ChildProcess raised(program, arguments);
            ASSERT_TRUE(raised.Started()) << Narrow(command);
            EXPECT_EQ(raised.ExitCode(RunPatienceMs), 1603u) << "replayed with administrator rights";
            EXPECT_TRUE(FileExists(folder + L"app.exe")) << "replayed with administrator rights";
            EXPECT_EQ(RunAsTheUser(program, arguments), 0u) << Narrow(command) << "\n" << ReadBytes(log);
            // The rollback program could not remove its own folder: the
            // sign-in after removes it.
            const std::wstring removal = UserRegistryText(runOnce, entry.c_str());
            ASSERT_NE(removal, L"(missing)") << "the rollback program's folder is left for good";
            RegDeleteKeyValueW(HKEY_CURRENT_USER, runOnce, entry.c_str());
            const size_t shellEnd = removal.find(L'"', 1);
            ASSERT_NE(shellEnd, std::wstring::npos) << Narrow(removal);
            EXPECT_EQ(RunAsTheUser(removal.substr(1, shellEnd - 1), removal.substr(shellEnd + 2)), 0u)
                << Narrow(removal);
        } else {
            EXPECT_EQ(RunAsTheUser(nextSetup, L"--silent --exitcode"), 0u);
            EXPECT_EQ(ReadBytes(scratch / L"next\\notes.txt"), "next") << "the next install did not install";
        }
        const Snapshot after = TakeSnapshot(scratch.Path());
        for (const std::wstring& gone : Without(before, after))
            ADD_FAILURE() << "not put back: " << Narrow(gone);
        for (const std::wstring& added : Without(after, before)) {
            if (!IsLeftover(added))
                ADD_FAILURE() << "left behind: " << Narrow(added);
        }
    }
    SetEvent(release);
    CloseHandle(opened);
    CloseHandle(release);
}

// What management tools read of the Uninstall entry, for the machine and
// for one user alike, and its "QuietUninstallString" run as it stands, by
// whoever installed: the application goes, without a window, with 0.
TEST_F(PerUser, TheUninstallEntryTellsManagementToolsWhatTheyReadAndHowToRemoveIt)
{
    MakeProject("either",
        "[ProgramVersion]\n2.5.1\n[UninstallSettings]\nZelto Software\n[URLInfoAbout]\nhttps://example.com/zelto\n"
        "[HelpLink]\nhttps://example.com/zelto/help\n");
    const std::wstring setup = project_->Pack();
    ASSERT_FALSE(setup.empty());
    wchar_t programFiles[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%\\Zelto PerUser Test\\", programFiles, MAX_PATH);
    InstallTraces machineTraces(Project, programFiles);
    SYSTEMTIME today {};
    GetLocalTime(&today);
    wchar_t date[16] = {};
    swprintf(date, 16, L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay);

    struct Scope {
        const char* name;
        const wchar_t* switches;
        StartedAs as;
        HKEY root;
        std::wstring folder;
    };
    const Scope scopes[] = {
        {"for the machine", L"--scope=machine", StartedAs::ThisProcess, HKEY_LOCAL_MACHINE, programFiles},
        {"for one user", L"--scope=user", StartedAs::TheUser, HKEY_CURRENT_USER, folder},
    };
    for (const Scope& scope : scopes) {
        SCOPED_TRACE(scope.name);
        ChildProcess install(setup, L"--silent --exitcode " + std::wstring(scope.switches), scope.as);
        ASSERT_TRUE(install.Started());
        ASSERT_EQ(install.ExitCode(RunPatienceMs), 0u);
        auto text = [&](const wchar_t* name) {
            wchar_t value[1024] = {};
            DWORD size = sizeof value;
            if (RegGetValueW(scope.root, UninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
                return std::wstring(L"(missing)");
            return std::wstring(value);
        };
        auto number = [&](const wchar_t* name) {
            DWORD value = 0;
            DWORD size = sizeof value;
            if (RegGetValueW(scope.root, UninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
                return DWORD {0xFFFFFFFF};
            return value;
        };
        EXPECT_EQ(text(L"DisplayName"), Project);
        EXPECT_EQ(text(L"DisplayVersion"), L"2.5.1");
        EXPECT_EQ(text(L"Publisher"), L"Zelto Software");
        EXPECT_EQ(text(L"InstallLocation"), scope.folder);
        EXPECT_EQ(text(L"InstallDate"), date);
        EXPECT_EQ(text(L"DisplayIcon"), scope.folder + L"app.exe") << "not the application's own icon";
        EXPECT_EQ(text(L"URLInfoAbout"), L"https://example.com/zelto");
        EXPECT_EQ(text(L"HelpLink"), L"https://example.com/zelto/help");
        EXPECT_EQ(number(L"NoModify"), 1u);
        EXPECT_EQ(number(L"NoRepair"), 1u);
        EXPECT_GE(number(L"EstimatedSize"), 1u);
        EXPECT_LT(number(L"EstimatedSize"), 0xFFFFFFFFu) << "no EstimatedSize";
        const std::wstring quiet = text(L"QuietUninstallString");
        EXPECT_EQ(quiet, text(L"UninstallString") + L" --silent --exitcode");

        const size_t programEnd = quiet.find(L'"', 1);
        ASSERT_TRUE(quiet.size() > 2 && quiet[0] == L'"' && programEnd != std::wstring::npos) << Narrow(quiet);
        ChildProcess uninstall(quiet.substr(1, programEnd - 1), quiet.substr(programEnd + 2), scope.as);
        ASSERT_TRUE(uninstall.Started()) << Narrow(quiet);
        EXPECT_EQ(uninstall.ExitCode(RunPatienceMs), 0u) << Narrow(quiet);
        EXPECT_EQ(text(L"UninstallString"), L"(missing)") << "still listed in Apps & features";
        EXPECT_FALSE(FileExists(scope.folder + L"app.exe")) << "the application stayed";
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoTest\\PerUser");
    RemoveTree(ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelto PerUser Test\\");
}

} // namespace
