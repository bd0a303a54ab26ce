// Installs for one user ("[Install For]"): the run stays in the user's
// process with the user's rights, places the application in the user's
// own program folder and Start menu, writes under HKEY_CURRENT_USER what an
// install for the machine writes under HKEY_LOCAL_MACHINE, registers its
// uninstaller for the user, and changes nothing of the machine's; the
// uninstaller, started as Apps & features starts it, takes it all away.
#include "wizardkit.h"

#include "machinesnapshot.h"
#include "text.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t Project[] = L"Zelto PerUser Test";
const wchar_t UserKey[] = L"Software\\ZeltoTest\\PerUser";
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

// "--silent --exitcode" put before the record, which "--uninstall=" takes
// to the end of the line.
std::wstring SilentUninstallArguments(const std::wstring& uninstallString)
{
    const size_t record = uninstallString.find(L"--uninstall=");
    return L"--silent --exitcode " + uninstallString.substr(record);
}

std::wstring ProgramOf(const std::wstring& uninstallString)
{
    const size_t close = uninstallString.find(L'"', 1);
    return uninstallString.substr(1, close - 1);
}

// A program started as Explorer starts one for a user whose account is an
// administrator's: with the filtered token, without the rights the consent
// prompt gives. Its exit code, or STILL_ACTIVE when it did not end in time
// (and 0xFFFFFFFF when it could not be started).
DWORD RunAsTheUser(const std::wstring& program, const std::wstring& arguments, DWORD patienceMs)
{
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own))
        return 0xFFFFFFFF;
    TOKEN_LINKED_TOKEN linked {};
    DWORD size = 0;
    const bool split = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) != FALSE;
    CloseHandle(own);
    if (!split)
        return 0xFFFFFFFF;
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    const bool started = CreateProcessAsUserW(linked.LinkedToken, nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &info)
        != FALSE;
    CloseHandle(linked.LinkedToken);
    if (!started)
        return 0xFFFFFFFF;
    DWORD exitCode = STILL_ACTIVE;
    if (WaitForSingleObject(info.hProcess, patienceMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return exitCode;
}

class PerUser : public ::testing::Test {
protected:
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZeltoTest\\PerUser");
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\app.exe");
        RemoveTree(folder);
        RemoveTree(ShellFolder(CSIDL_PROGRAMS) + L"\\Zelto PerUser Test\\");
    }

    std::wstring Setup(const char* scope)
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
              "[Registry]\nHKCU\nSoftware\\ZeltoTest\\PerUser\nDWORD\nCount\n7\n");
        project_->AddProgram(L"app.exe", L"quiet-recorder.exe");
        project_->AddFile(L"notes.txt", "notes");
        return project_->Pack();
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
    std::unique_ptr<SetupProject> project_;
};

// "[Install For]" either, "--scope=user", silently: everything lands in the
// user's profile and hive, nothing of the machine's changes, no elevated
// copy starts; the uninstaller the entry names, run silently as the user,
// leaves the machine as it was but for the documented leftovers.
TEST_F(PerUser, AnEitherSetupInstallsForTheUserAloneAndItsUninstallerRemovesIt)
{
    const std::wstring setup = Setup("either");
    ASSERT_FALSE(setup.empty());
    const Snapshot before = SettledSnapshot(scratch.Path());
    const std::wstring log = scratch / L"install.log";
    EXPECT_EQ(RunAsTheUser(setup, L"--silent --exitcode --scope=user --log=\"" + log + L"\"", RunPatienceMs), 0u);
    const std::string logged = FileExists(log) ? ReadBytes(log) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    ExpectInstalledForTheUser(logged);
    const Snapshot installed = TakeSnapshot(scratch.Path());
    for (const std::wstring& added : Without(installed, before))
        EXPECT_FALSE(OfTheMachine(added)) << "the machine's, changed: " << Narrow(added);
    for (const std::wstring& gone : Without(before, installed))
        EXPECT_FALSE(OfTheMachine(gone)) << "the machine's, gone: " << Narrow(gone);

    const std::wstring uninstallString = UserRegistryText(UninstallKey, L"UninstallString");
    ASSERT_NE(uninstallString, L"(missing)");
    // Raised through the consent prompt, the uninstaller leaves the user's
    // record alone.
    const std::wstring raisedLog = scratch / L"raised.log";
    ChildProcess raised(ProgramOf(uninstallString),
        L"--log=\"" + raisedLog + L"\" " + SilentUninstallArguments(uninstallString));
    ASSERT_TRUE(raised.Started());
    EXPECT_EQ(raised.ExitCode(RunPatienceMs), 1603u);
    EXPECT_NE(ReadBytes(raisedLog).find("This application was installed for one user"), std::string::npos)
        << ReadBytes(raisedLog);
    EXPECT_TRUE(FileExists(folder + L"app.exe")) << "removed with administrator rights";

    const std::wstring uninstallLog = scratch / L"uninstall.log";
    EXPECT_EQ(RunAsTheUser(ProgramOf(uninstallString),
                  L"--log=\"" + uninstallLog + L"\" " + SilentUninstallArguments(uninstallString), RunPatienceMs),
        0u);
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
        {"raised through the consent prompt", true, L"", "start it without administrator rights"},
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
            exitCode = RunAsTheUser(setup, arguments, RunPatienceMs);
        }
        EXPECT_EQ(exitCode, 1603u) << r.name;
        EXPECT_NE(ReadBytes(log).find(r.message), std::string::npos) << r.name << ": " << ReadBytes(log);
        EXPECT_FALSE(FileExists(folder + L"app.exe")) << r.name;
    }

    const std::wstring installLog = scratch / L"install.log";
    EXPECT_EQ(RunAsTheUser(setup, L"--silent --exitcode --log=\"" + installLog + L"\"", RunPatienceMs), 0u);
    const std::string logged = FileExists(installLog) ? ReadBytes(installLog) : "";
    SCOPED_TRACE("the install log:\n" + logged);
    ExpectInstalledForTheUser(logged);
}

} // namespace
