// The installer and the uninstaller as an unprivileged process of the same
// user attacks them: started with a record of its own making, robbed of
// the folder the elevated copy keeps its files in, watching what the
// copy's programs inherit. Each attack fails closed, says why, and leaves
// the machine as it was.
#include "res/dialogs.h"
#include "archiveformat.h"
#include "pack/setup_reader.h"
#include "wizardkit.h"

#include "machine.h"
#include "msgbox.h"
#include "text.h"
#include "uidriver.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

const std::wstring TestRoot = L"C:\\Zelto Security Tests\\";
constexpr DWORD RunPatienceMs = 90000;

std::wstring Variable(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    GetEnvironmentVariableW(name, value, MAX_PATH);
    return value;
}

// A folder every user can write to.
std::wstring PublicFolder()
{
    std::wstring folder = Variable(L"PUBLIC");
    return (folder.empty() ? L"C:\\Users\\Public" : folder) + L"\\";
}

std::wstring WindowsFolderPath()
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return windows;
}

std::wstring WindowsTemp()
{
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp";
}

std::wstring Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return Wide(text);
}

// The program a command line starts: its first, quoted, part.
std::wstring ProgramOf(const std::wstring& commandLine)
{
    const size_t end = commandLine.find(L'"', 1);
    return commandLine.size() > 1 && commandLine[0] == L'"' && end != std::wstring::npos
        ? commandLine.substr(1, end - 1)
        : L"";
}

// An application installed silently by its setup.exe, for the
// uninstaller to be attacked with.
class GuardedApplication {
public:
    GuardedApplication()
        : traces(L"Zelto Guarded", folder)
    {
        ReadmeSetup setup("Zelto Guarded", folder);
        InstallerRun run(setup.Exe(), L"--silent --exitcode");
        installed = !setup.Exe().empty() && run.ExitCode(RunPatienceMs) == 0 && traces.Registered();
    }

    const std::wstring folder = TestRoot + L"Guarded\\";
    InstallTraces traces;
    bool installed = false;
};

} // namespace

// A process of the user writes a record of its own where any user can
// write, naming the installed application and a program of its own to
// run, and starts the trusted uninstaller with it, as it would through the
// consent prompt. The record is refused before anything happens: nothing
// runs, nothing is removed, the application stays registered, and the run
// ends with 1603. The registered record still uninstalls.
TEST(Security, TheUninstallerCarriesOutOnlyTheRecordsInItsOwnFolder)
{
    GuardedApplication application;
    ASSERT_TRUE(application.installed);
    const std::wstring uninstaller = ProgramOf(application.traces.UninstallValue(L"UninstallString"));
    ASSERT_FALSE(uninstaller.empty());
    const std::wstring record = application.traces.RecordPath();
    ASSERT_FALSE(record.empty());
    ScratchFolder scratch;
    const std::wstring ran = scratch / L"ran.txt";
    const std::wstring forged = PublicFolder() + L"ZeltoUninstall-Zelto Guarded.dat";
    WriteBytes(forged,
        ReadBytes(record) + "[UninstallAction]\r\n" + Narrow(ProgramFolder())
            + "quiet-recorder.exe\r\n--record=" + Narrow(ran) + "\r\n");
    const std::wstring recordFolder = record.substr(0, record.rfind(L'\\') + 1);

    const struct {
        const char* name;
        std::wstring record;
        bool silent;
    } cases[] = {
        {"a record in a folder every user can write", forged, true},
        {"a path that leaves the uninstaller's folder",
            recordFolder + L"..\\..\\..\\..\\..\\..\\..\\..\\" + forged.substr(3), true},
        {"a record of another name in the uninstaller's folder", recordFolder + L"Guarded.dat", true},
        {"the forged record, shown to the user", forged, false},
    };
    CopyFileW(record.c_str(), (recordFolder + L"Guarded.dat").c_str(), FALSE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring log = scratch / L"uninstall.log";
        DeleteFileW(log.c_str());
        const std::wstring switches =
            std::wstring(c.silent ? L"--silent " : L"") + L"--exitcode --log=\"" + log + L"\"";
        ChildProcess run(uninstaller, switches + L" --uninstall=\"" + c.record + L"\"");
        ASSERT_TRUE(run.Started());
        // The folders records are taken from: the one of 32-bit installs and,
        // on 64-bit Windows, the one of 64-bit installs, the registered one
        // among them.
        const std::wstring refusal =
            L"The uninstall record '" + c.record + L"' was not registered by Setup: only " + L"records in '";
        const std::wstring ending = L"' are carried out.\r\n\r\nNothing has been removed.";
        std::wstring shownText;
        if (!c.silent) {
            HWND box = nullptr;
            ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(run.Id())) != nullptr; })) << "no message";
            const ShownBox shown = Inspect(box);
            EXPECT_EQ(shown.caption, L"UnInstaller");
            EXPECT_EQ(shown.icon, BoxIcon::Error);
            shownText = shown.text;
            ClickBoxButton(box, IDOK);
        }
        EXPECT_EQ(run.ExitCode(RunPatienceMs), 1603u);
        EXPECT_FALSE(FileExists(ran)) << "the forged record's program ran";
        EXPECT_TRUE(FileExists(application.folder + L"readme.txt")) << "the application's file was removed";
        EXPECT_TRUE(application.traces.Registered()) << "the Uninstall entry was removed";
        EXPECT_TRUE(FileExists(record));
        const std::string logged = ReadBytes(log);
        if (c.silent) {
            // The message as the log holds it: one line, " / " for each line end.
            const size_t at = logged.find("] Stopped: " + Narrow(refusal));
            ASSERT_NE(at, std::string::npos) << logged;
            shownText = Wide(logged.substr(at + 11, logged.find("\r\n", at) - at - 11));
            for (size_t end; (end = shownText.find(L" / ")) != std::wstring::npos;)
                shownText.replace(end, 3, L"\r\n");
        } else {
            EXPECT_NE(logged.find("] Message \"" + Narrow(refusal)), std::string::npos) << logged;
        }
        EXPECT_EQ(shownText.rfind(refusal, 0), 0u) << Narrow(shownText);
        EXPECT_NE(shownText.find(L"'" + recordFolder + L"'"), std::wstring::npos)
            << "not the registered folder: " << Narrow(shownText);
        EXPECT_EQ(shownText.substr(shownText.size() - std::min(shownText.size(), ending.size())), ending)
            << Narrow(shownText);
        EXPECT_EQ(logged.find("Removed"), std::string::npos) << logged;
    }
    DeleteFileW((recordFolder + L"Guarded.dat").c_str());
    DeleteFileW(forged.c_str());

    ChildProcess registered(uninstaller, L"--silent --exitcode --uninstall=\"" + record + L"\"");
    EXPECT_EQ(registered.ExitCode(RunPatienceMs), 0u) << "the registered record did not uninstall";
    EXPECT_FALSE(application.traces.Registered());
    EXPECT_FALSE(FileExists(application.folder + L"readme.txt"));
}

namespace {

// The Windows folder's Temp made impossible to use, as a process that
// plants a file in its place would make it; given back afterwards.
class WindowsTempBlocked {
public:
    WindowsTempBlocked()
    {
        moved_ = MoveFileW(WindowsTemp().c_str(), (WindowsTemp() + L".zelto-moved").c_str()) != FALSE;
        if (moved_)
            WriteBytes(WindowsTemp(), "not a folder");
    }
    ~WindowsTempBlocked()
    {
        if (!moved_)
            return;
        DeleteFileW(WindowsTemp().c_str());
        MoveFileW((WindowsTemp() + L".zelto-moved").c_str(), WindowsTemp().c_str());
    }
    WindowsTempBlocked(const WindowsTempBlocked&) = delete;
    WindowsTempBlocked& operator=(const WindowsTempBlocked&) = delete;

    bool Blocked() const { return moved_; }

private:
    bool moved_ = false;
};

} // namespace

// Without a folder of its own the elevated copy stops before it unpacks
// anything: never in the user's temporary folder instead. It says why (a
// silent run only in its log) and ends with 1603; nothing is installed.
TEST(Security, AnInstallWhosePrivateFolderCannotBeMadeInstallsNothing)
{
    const std::wstring folder = TestRoot + L"Unguarded\\";
    InstallTraces traces(L"Zelto Unguarded", folder);
    const ReadmeSetup packed("Zelto Unguarded", folder);
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());
    ScratchFolder scratch;
    const std::wstring log = scratch / L"install.log";

    const std::string reason =
        "Setup cannot continue: it could not make its private temporary folder in " + Narrow(WindowsTemp()) + "\\: ";
    {
        WindowsTempBlocked blocked;
        ASSERT_TRUE(blocked.Blocked()) << "the Windows folder's Temp could not be moved aside";
        {
            InstallerRun setup(setupExe, L"--silent --exitcode --log=\"" + log + L"\"");
            const DWORD copy = WaitForElevatedCopy(setup.Id());
            BoxSweeper boxes(copy);
            EXPECT_EQ(setup.ExitCode(RunPatienceMs), 1603u);
            EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>()) << "a silent run showed a message";
        }
        const std::string logged = ReadBytes(log);
        EXPECT_NE(logged.find("] Stopped: " + reason), std::string::npos) << logged;
        EXPECT_NE(logged.find("Nothing has been installed.\r\n"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("Install folder"), std::string::npos) << "the install went on: " << logged;

        InstallerRun setup(setupExe, L"--exitcode");
        const DWORD copy = WaitForElevatedCopy(setup.Id());
        HWND box = nullptr;
        ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(copy)) != nullptr; })) << "no message";
        const ShownBox shown = Inspect(box);
        EXPECT_EQ(shown.caption, L"Setup");
        EXPECT_EQ(Narrow(shown.text).rfind(reason, 0), 0u) << Narrow(shown.text);
        EXPECT_EQ(shown.icon, BoxIcon::Error);
        ClickBoxButton(box, IDOK);
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 1603u);
    }
    EXPECT_FALSE(FolderExists(folder)) << "files were installed";
    EXPECT_FALSE(traces.Registered());
}

// The copy's private folder has a name nobody can guess, holds the setup
// files while the install runs and is gone afterwards; a program the copy
// starts with administrator rights gets the temporary folder the process
// was started with, not the private one, which goes when the install ends.
TEST(Security, TheCopyWorksInAPrivateFolderAndItsProgramsKeepTheirOwnTemp)
{
    const std::wstring folder = TestRoot + L"Private\\";
    InstallTraces traces(L"Zelto Private", folder);
    ScratchFolder scratch;
    const std::wstring log = scratch / L"install.log";
    const std::wstring echoed = scratch / L"temp.txt";
    const ReadmeSetup packed("Zelto Private", folder,
        "[RunAndWaitFile]\n<System>cmd.exe\n/c echo %TEMP%>\"" + Narrow(echoed) + "\" -RUNELEVATED\n\n");
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe, L"--silent --exitcode --log=\"" + log + L"\"");
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
    EXPECT_TRUE(FileExists(folder + L"readme.txt"));
    EXPECT_EQ(Trimmed(ReadBytes(echoed)), Variable(L"TEMP")) << "the program did not get the user's TEMP";

    const std::string logged = ReadBytes(log);
    std::smatch found;
    ASSERT_TRUE(
        std::regex_search(logged, found, std::regex(R"(\] Private temporary folder: (.*ZTO[0-9A-F]{32}\\)\r\n)")))
        << logged;
    const std::wstring privateFolder = Wide(found[1]);
    EXPECT_EQ(_wcsnicmp(privateFolder.c_str(), (WindowsTemp() + L"\\").c_str(), WindowsTemp().size() + 1), 0)
        << Narrow(privateFolder);
    EXPECT_FALSE(FolderExists(privateFolder)) << "the private folder stayed";
}

namespace {

// The runtime alone that a packed setup carries for its uninstaller, or
// an empty text.
std::string CarriedUninstaller(const std::string& setup)
{
    const pack::SetupContents contents = pack::ReadSetup(std::vector<uint8_t>(setup.begin(), setup.end()));
    for (const pack::SetupItem& item : contents.items)
        if (item.name == archive::UninstallerItem) {
            const std::vector<uint8_t> bytes = pack::UnpackItem(contents, item);
            return std::string(bytes.begin(), bytes.end());
        }
    return "";
}

} // namespace

// While the wizard waits for a click, a process of the user tries to put a
// program of its own where setup.exe lies (in the user's Downloads, say),
// for the copy to register as the uninstaller that later runs with
// administrator rights. The copy holds its own file from its start: the
// swap fails, and the uninstaller is the runtime that the program that
// ran carries.
TEST(Security, TheUninstallerIsCopiedFromTheProgramThatRan)
{
    const std::wstring folder = TestRoot + L"Swapped\\";
    InstallTraces traces(L"Zelto Swapped", folder);
    const ReadmeSetup packed("Zelto Swapped", folder);
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());
    const std::string original = ReadBytes(setupExe);
    const std::wstring moved = setupExe + L".moved";

    InstallerRun setup(setupExe, L"--exitcode");
    HWND wizard = WaitForWizard(L"Zelto Swapped Installer");
    ASSERT_TRUE(wizard);
    const bool renamed = MoveFileW(setupExe.c_str(), moved.c_str()) != FALSE;
    if (renamed)
        CopyFileW((ProgramFolder() + L"quiet-recorder.exe").c_str(), setupExe.c_str(), FALSE);
    EXPECT_FALSE(renamed) << "the program file could be renamed while the copy ran";
    ClickControl(wizard, IDC_INSTALL);
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished));
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);

    const std::wstring uninstaller = ProgramOf(traces.UninstallValue(L"UninstallString"));
    ASSERT_FALSE(uninstaller.empty());
    EXPECT_TRUE(ReadBytes(uninstaller) == CarriedUninstaller(original))
        << "the uninstaller is another program than the one the setup that ran carries";
    if (renamed) {
        DeleteFileW(setupExe.c_str());
        MoveFileW(moved.c_str(), setupExe.c_str());
    }
}

// A process of the user starts setup.exe as its elevated copy itself (the
// consent prompt shows our program), naming a hand-back file in a folder
// it has swapped for a link to one only administrators may write. Nothing
// is written there; the value the block held for the user never arrives,
// so the run ends with 1603 and says why in its log.
TEST(Security, AHandBackFileBehindALinkIsNeverWrittenAndTheRunFails)
{
    const std::wstring folder = TestRoot + L"Handed\\";
    InstallTraces traces(L"Zelto Handed", folder);
    const ReadmeSetup packed("Zelto Handed", folder,
        "[Registry]\nHKCU\nSoftware\\ZeltoTest\\Handed\nSTRING\nUser\n<Destination>\n");
    ASSERT_FALSE(packed.Exe().empty());
    ScratchFolder scratch;
    const std::wstring victim = scratch / L"victim\\";
    ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
    ASSERT_TRUE(PlantSymbolicLink(scratch / L"linked", scratch / L"victim")) << "no link could be planted";
    const std::wstring handBack = scratch / L"linked\\hand-back.tmp";
    const std::wstring log = scratch / L"install.log";

    ChildProcess copy(packed.Exe(), L"--IsElevated=\"" + handBack + L"\" --silent --exitcode --log=\"" + log + L"\"");
    ASSERT_TRUE(copy.Started());
    EXPECT_EQ(copy.ExitCode(RunPatienceMs), 1603u);
    EXPECT_EQ(FolderEntries(victim), std::vector<std::wstring>()) << "written through the link";
    const std::string logged = ReadBytes(log);
    EXPECT_NE(logged.find("] Left the hand-back file " + Narrow(handBack) + " alone: a link on its way\r\n"),
        std::string::npos)
        << logged;
    EXPECT_NE(logged.find("] The user's process never received the block [setreg_hkcu_string]"), std::string::npos)
        << logged;
    RemoveSymbolicLink(scratch / L"linked");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZeltoTest\\Handed");
}

namespace {

// The user's temporary folder, as a process of the user may set it for the
// programs it starts; put back afterwards.
class UsersTemp {
public:
    explicit UsersTemp(const std::wstring& folder)
        : temp_(Variable(L"TEMP"))
        , tmp_(Variable(L"TMP"))
    {
        SetEnvironmentVariableW(L"TEMP", folder.c_str());
        SetEnvironmentVariableW(L"TMP", folder.c_str());
    }
    ~UsersTemp()
    {
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
        SetEnvironmentVariableW(L"TMP", tmp_.c_str());
    }
    UsersTemp(const UsersTemp&) = delete;
    UsersTemp& operator=(const UsersTemp&) = delete;

private:
    std::wstring temp_;
    std::wstring tmp_;
};

} // namespace

// A process of the user names the user's temporary folder so that it holds
// a switch, and starts setup.exe. The hand-back path the user's process
// gives its elevated copy lies in that folder; the copy takes the path as
// the one argument it is, and the switch in it switches nothing: the run
// is not silent, and the wizard waits for the user.
TEST(Security, ASwitchInTheNameOfTheUsersTempFolderSwitchesNothing)
{
    const std::wstring folder = TestRoot + L"Switched\\";
    InstallTraces traces(L"Zelto Switched", folder);
    const ReadmeSetup packed("Zelto Switched", folder);
    ASSERT_FALSE(packed.Exe().empty());
    ScratchFolder scratch;
    const std::wstring temp = scratch / L"t --silent";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    const std::wstring log = scratch / L"install.log";

    UsersTemp named(temp);
    InstallerRun setup(packed.Exe(), L"--exitcode --log=\"" + log + L"\"");
    HWND wizard = WaitForWizard(L"Zelto Switched Installer");
    ASSERT_TRUE(wizard) << "no wizard";
    ASSERT_EQ(PageOf(wizard), Page::Ready) << "the switch in the folder's name made the run silent";
    EXPECT_FALSE(FileExists(folder + L"readme.txt")) << "installed without the user";
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 1602u);
    const std::string logged = ReadBytes(log);
    EXPECT_NE(logged.find("started with administrator rights: "), std::string::npos) << logged;
    EXPECT_NE(logged.find(Narrow(temp)), std::string::npos) << "the hand-back file was not in the user's TEMP: " << logged;
}

// A process of the user remembers a folder every user can write as the
// setup's install folder for the user, and puts a shortcut on the user's
// desktop that points there, for the setup's "[SaveInstallPath]" and
// "[LocateInstall]". Nobody chose that folder in a prompt: the silent
// install goes where the script says, and the folder remembered for the
// machine is the one it went to.
TEST(Security, TheUsersOwnSettingsChooseNoInstallFolder)
{
    const std::wstring folder = TestRoot + L"Remembered\\";
    const std::wstring planted = PublicFolder() + L"Zelto Planted\\";
    InstallTraces traces(L"Zelto Remembered", folder);
    RemoveTree(planted);
    const std::wstring shortcut = ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Zelto Remembered.lnk";
    const ReadmeSetup packed("Zelto Remembered", folder,
        "[SaveInstallPath]\nZelto Remembered\n[LocateInstall]\n<DeskTop>Zelto Remembered.lnk\n");
    ASSERT_FALSE(packed.Exe().empty());
    ScratchFolder scratch;
    const std::wstring log = scratch / L"install.log";
    const wchar_t savedPaths[] = L"Software\\ZeltoInstall";

    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, savedPaths, L"Zelto Remembered", REG_SZ, planted.c_str(),
                  static_cast<DWORD>((planted.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    ASSERT_TRUE(SaveShortcut(shortcut, planted + L"readme.txt"));
    InstallerRun setup(packed.Exe(), L"--silent --exitcode --log=\"" + log + L"\"");
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
    EXPECT_FALSE(FileExists(planted + L"readme.txt")) << "installed where the user's settings said";
    EXPECT_TRUE(FileExists(folder + L"readme.txt")) << "not installed where the script said";
    EXPECT_EQ(traces.UninstallValue(L"InstallLocation"), folder);
    const std::string logged = ReadBytes(log);
    EXPECT_NE(logged.find("] Did not take the install folder from the shortcut " + Narrow(shortcut)
                  + ": it lies where users can write\r\n"),
        std::string::npos)
        << logged;
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, savedPaths, L"Zelto Remembered"), folder);
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, savedPaths, L"Zelto Remembered"), folder)
        << "the user's process did not remember the folder for the user";
    DeleteFileW(shortcut.c_str());
    RemoveTree(planted);
}


// A process of the user points its desktop and documents folders into the
// Windows folder, where only administrators write. The elevated copy
// places neither the desktop shortcut nor the file for the documents
// there (the install fails instead), and the uninstaller, with the folders
// pointed there again at files of those names, deletes none of them.
TEST(Security, TheUsersShellFoldersLeadNoWriteOrDeleteWhereOnlyAdministratorsWrite)
{
    const std::wstring folder = TestRoot + L"Shell Folders\\";
    InstallTraces traces(L"Zelto Shell Folders", folder);
    const std::wstring bentDesktop = WindowsFolderPath() + L"\\Zelto Bent Desktop\\";
    const std::wstring bentDocuments = WindowsFolderPath() + L"\\Zelto Bent Documents\\";
    const std::wstring shortcutName = L"Zelto Shell Folders.lnk";
    const std::wstring notesName = L"Zelto Shell Folders.txt";
    const ReadmeSetup packed("Zelto Shell Folders", folder,
        "[CreateIcon]\n<Destination>readme.txt\n<DeskTop>" + Narrow(shortcutName)
            + "\n\nReadme\n[CopyFile]\nreadme.txt\n<MyDocuments>" + Narrow(notesName) + "\n");
    ASSERT_FALSE(packed.Exe().empty());
    for (const std::wstring& bent : {bentDesktop, bentDocuments})
        ASSERT_TRUE(CreateDirectoryW(bent.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);

    {
        BentShellFolders bent(bentDesktop, bentDocuments);
        InstallerRun setup(packed.Exe(), L"--silent --exitcode");
        EXPECT_EQ(setup.ExitCode(RunPatienceMs), 1603u) << "the install did not fail";
    }
    EXPECT_FALSE(FileExists(bentDesktop + shortcutName)) << "the shortcut was written into the Windows folder";
    EXPECT_FALSE(FileExists(bentDocuments + notesName)) << "the file was written into the Windows folder";

    const std::wstring desktop = ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\";
    const std::wstring documents = ShellFolder(CSIDL_PERSONAL) + L"\\";
    {
        InstallerRun setup(packed.Exe(), L"--silent --exitcode");
        ASSERT_EQ(setup.ExitCode(RunPatienceMs), 0u);
    }
    ASSERT_TRUE(FileExists(desktop + shortcutName));
    ASSERT_TRUE(FileExists(documents + notesName));
    WriteBytes(bentDesktop + shortcutName, "the machine's");
    WriteBytes(bentDocuments + notesName, "the machine's");
    {
        BentShellFolders bent(bentDesktop, bentDocuments);
        UninstallerRun uninstall(traces, L"--silent --exitcode");
        EXPECT_TRUE(uninstall.HasEnded(RunPatienceMs));
    }
    EXPECT_TRUE(FileExists(bentDesktop + shortcutName)) << "the uninstaller deleted in the Windows folder";
    EXPECT_TRUE(FileExists(bentDocuments + notesName)) << "the uninstaller deleted in the Windows folder";
    EXPECT_FALSE(traces.Registered());
    DeleteFileW((desktop + shortcutName).c_str());
    DeleteFileW((documents + notesName).c_str());
    RemoveTree(bentDesktop);
    RemoveTree(bentDocuments);
}

namespace {

std::wstring Lower(std::wstring text)
{
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring FileNameOf(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// The DLLs (lower-case file name -> path) loaded into every running
// process of the program `exe`.
void AddDllsLoadedBy(const std::wstring& exe, std::map<std::wstring, std::wstring>& loaded)
{
    const std::wstring program = Lower(FileNameOf(exe));
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
        if (Lower(process.szExeFile) != program)
            continue;
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, process.th32ProcessID);
        if (modules == INVALID_HANDLE_VALUE)
            continue;
        MODULEENTRY32W module{};
        module.dwSize = sizeof module;
        for (BOOL next = Module32FirstW(modules, &module); next; next = Module32NextW(modules, &module)) {
            if (Lower(module.szModule) != program)
                loaded[Lower(module.szModule)] = module.szExePath;
        }
        CloseHandle(modules);
    }
    CloseHandle(processes);
}

// The DLLs a program's import table names, and theirs in turn as found in
// the system folder: loaded before its first instruction, where the
// process can restrict no search yet. Windows takes these from its own
// folder by the KnownDLLs (app.imports keeps the installer's imports to
// those); Wine 8 has no KnownDLLs and would take them from beside the
// program, so they are not planted.
void AddImportedAtStart(const std::wstring& path, std::set<std::wstring>& imported)
{
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (!image)
        return;
    auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~static_cast<ULONG_PTR>(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    std::vector<std::wstring> found;
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress != 0) {
        const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
        for (; entry->Name != 0; ++entry)
            found.push_back(Lower(Wide(reinterpret_cast<const char*>(base + entry->Name))));
    }
    FreeLibrary(image);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    for (const std::wstring& name : found) {
        if (imported.insert(name).second)
            AddImportedAtStart(std::wstring(system) + L"\\" + name, imported);
    }
}

// Runs the wizard of `setupExe` to its end, clicking Install; the DLLs
// its processes had loaded on the first page and on the last.
std::map<std::wstring, std::wstring> InstallThroughTheWizard(const std::wstring& setupExe, const std::wstring& caption)
{
    std::map<std::wstring, std::wstring> loaded;
    InstallerRun setup(setupExe, L"--exitcode");
    HWND wizard = WaitForWizard(caption, RunPatienceMs);
    EXPECT_TRUE(wizard) << "no wizard";
    if (!wizard)
        return loaded;
    AddDllsLoadedBy(setupExe, loaded);
    ClickControl(wizard, IDC_INSTALL);
    EXPECT_TRUE(WaitForPage(wizard, Page::Finished, RunPatienceMs));
    AddDllsLoadedBy(setupExe, loaded);
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(RunPatienceMs), 0u);
    return loaded;
}

// DLLs Wine 8 loads by name outside the process's own rules, where
// Windows does not: its display driver and uxtheme, which Wine's user32
// and comctl32 load while they start, before the program's first
// instruction; and msimg32, uxtheme's delay load, which Wine resolves
// without the search the process restricted (Windows applies it). Wine
// finds these beside setup.exe whatever the installer does; the test can
// only show that the others are not.
bool LoadedByWineOutsideTheProcesssRules(const std::wstring& name)
{
    return name == L"winex11.drv" || name == L"uxtheme.dll" || name == L"msimg32.dll";
}

} // namespace

// A process of the user plants a DLL beside setup.exe (in the Downloads
// folder it was saved to) under the name of each DLL the installer's
// processes load after they start, their own or one a system DLL loads
// for them. Neither the user's process nor the elevated copy takes any of
// them from there, and the install completes. (Wine runs its own code for
// a DLL it has, wherever it finds the name, so the test looks at where the
// loader found each one, which is where Windows would load it from.)
TEST(Security, NoDllPlantedBesideSetupIsLoaded)
{
    const std::wstring folder = TestRoot + L"Planted DLLs\\";
    InstallTraces traces(L"Zelto Planted DLLs", folder);
    const ReadmeSetup packed("Zelto Planted DLLs", folder);
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());
    const std::wstring downloads = setupExe.substr(0, setupExe.find_last_of(L'\\') + 1);

    const std::map<std::wstring, std::wstring> loaded = InstallThroughTheWizard(setupExe, L"Zelto Planted DLLs Installer");
    ASSERT_FALSE(loaded.empty());
    std::set<std::wstring> atStart;
    AddImportedAtStart(setupExe, atStart);
    int planted = 0;
    for (const auto& [name, path] : loaded) {
        if (atStart.count(name) == 0)
            planted += CopyFileW((ProgramFolder() + L"planted.dll").c_str(), (downloads + name).c_str(), TRUE);
    }
    ASSERT_GT(planted, 0);

    const std::map<std::wstring, std::wstring> again = InstallThroughTheWizard(setupExe, L"Zelto Planted DLLs Installer");
    for (const auto& [name, path] : again) {
        if (!LoadedByWineOutsideTheProcesssRules(name)) {
            EXPECT_NE(_wcsnicmp(path.c_str(), downloads.c_str(), downloads.size()), 0)
                << Narrow(name) << " was loaded from beside setup.exe";
        }
    }
    EXPECT_TRUE(FileExists(folder + L"readme.txt"));
}
