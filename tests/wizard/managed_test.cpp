// setup.exe as a management tool runs it: with "--exitcode", the exit code
// of the process the tool started read back; with "--log=FILE", the log
// both processes of the install write read back.
#include "res/dialogs.h"
#include "wizardkit.h"

#include "inuse.h"
#include "payloadkit.h"
#include "screenshot.h"
#include "msgbox.h"
#include "text.h"
#include "uidriver.h"
#include "machine.h"

#include <gtest/gtest.h>

#include <regex>

#include <cstdint>
#include <cstdio>
#include <functional>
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

// In the program folder, where only administrators write: a file in use
// there is replaced at the next restart.
const std::wstring TestRoot = ProgramFilesFolder() + L"Zelto Exit Code Tests\\";
constexpr DWORD InstallPatienceMs = 90000;

// A copy of the setup whose item `name` fails its own check while the
// archive as a whole stays sound: the item's byte sum in the directory is
// off by one and the archive is sealed again, so the install starts and
// meets the damage when it unpacks the item.
std::wstring WithDamagedItem(const std::wstring& setupExe, const std::string& name)
{
    Bytes archive = PayloadOfSetup(setupExe);
    if (archive.empty())
        return L"";
    bool damaged = false;
    for (const EntryView& entry : Entries(archive)) {
        if (entry.name == name) {
            PutU32(archive, entry.at + 12, entry.entrySum + 1);
            damaged = true;
        }
    }
    if (!damaged)
        return L"";
    ResealTrailer(archive);

    const std::wstring copy = setupExe.substr(0, setupExe.rfind(L'\\') + 1) + L"damaged-setup.exe";
    if (!CopyFileW(setupExe.c_str(), copy.c_str(), FALSE))
        return L"";
    EmbedPayload(copy, archive);
    return copy;
}

std::wstring WindowsFolder()
{
    wchar_t folder[MAX_PATH] = {};
    GetWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\";
}

struct SilentCase {
    const char* name;
    std::string sections; // after the project name and folder
    Runtime runtime;
    bool damageTheFile; // the item busy.txt fails its check
    bool holdTheFile; // busy.txt is in use in the install folder
    bool blockTheRestart; // ... and its replacement cannot wait beside it
    std::wstring arguments;
    DWORD expected;
    std::string logged; // what the log must say of the outcome, if anything
    ScriptErrors scriptErrors = ScriptErrors::StopThePacking;
};

} // namespace

// Silent runs, each ending in one outcome, read as a management tool
// reads them. Without the switch a run ends with 0, as before. With it, a
// silent install that ends incomplete closes its page by itself.
TEST(ExitCode, SilentRunsEndWithTheCodeOfTheirOutcome)
{
    const bool sixtyFour = On64BitWindows();
    const std::string copyBusy = "[CopyFile]\nbusy.txt\n<Destination>busy.txt\n";
    const std::string notShown = "not shown in a silent run; taken as ";
    const SilentCase cases[] = {
        {"installed", copyBusy, Runtime::Product, false, false, false, L"--silent --exitcode", 0, ""},
        {"a restart needed, --noautoreboot", copyBusy, Runtime::Product, false, true, false,
            L"--silent --noautoreboot --exitcode", 3010, ""},
        {"a restart needed and asked of Windows", copyBusy, Runtime::ObservingRestarts, false, true, false,
            L"--silent --exitcode", 1641, ""},
        {"a damaged payload item", copyBusy, Runtime::Product, true, false, false, L"--silent --exitcode", 1603,
            "Message \"This installation file is corrupted, please obtain a new copy.\" " + notShown + "OK"},
        {"a restart needed, without --exitcode", copyBusy, Runtime::Product, false, true, false,
            L"--silent --noautoreboot", 0, ""},
        {"64-bit Windows required", "[Windows Version]\n4\n" + copyBusy, Runtime::Product, false, false, false,
            L"--silent --exitcode", sixtyFour ? 0u : 1603u,
            sixtyFour ? "" : "This install requires Windows 64 bit or above."},
        {"a file in use that cannot be replaced at the restart", copyBusy, Runtime::Product, false, true, true,
            L"--silent --noautoreboot --exitcode", 1603,
            "Not complete: " + Narrow(TestRoot) + "Silent\\busy.txt was left in use, not replaced"},
        {"a destination with a misspelled macro", "[CopyFile]\nbusy.txt\n<ProgramFles>\\Zelto\\busy.txt\n",
            Runtime::Product, false, false, false, L"--silent --exitcode", 1603,
            "Cannot install '<ProgramFles>\\Zelto\\busy.txt': this is not a valid path for a file.",
            ScriptErrors::Allowed},
        {"a destination with a slash", "[CopyFile]\nbusy.txt\n<Destination>new/busy.txt\n", Runtime::Product, false,
            false, false, L"--silent --exitcode", 1603, "new/busy.txt': this is not a valid path for a file.",
            ScriptErrors::Allowed},
        // Programs that cannot start and documents nothing opens, run by the
        // elevated copy (before the first file) or handed back to the
        // user's process: logged, no box, and the install ends.
        {"a device as the program, in the elevated copy", "[RunFile]\nNUL\n\n\n" + copyBusy, Runtime::Product, false,
            false, false, L"--silent --exitcode", 0, "Did not run NUL: it names a device, not a program",
            ScriptErrors::Allowed},
        {"a port as the program, handed back", copyBusy + "[RunFile]\nCOM1\n\n\n", Runtime::Product, false, false,
            false, L"--silent --exitcode", 0, "Did not run COM1: it names a device, not a program",
            ScriptErrors::Allowed},
        {"the console as the program, handed back", copyBusy + "[RunFile]\nCONIN$\n\n\n", Runtime::Product, false,
            false, false, L"--silent --exitcode", 0, "Did not run CONIN$: it names a device, not a program",
            ScriptErrors::Allowed},
        {"a device name with an extension in the folder", copyBusy + "[RunFile]\n<Destination>lpt1.exe\n\n\n",
            Runtime::Product, false, false, false, L"--silent --exitcode", 0,
            "Did not run " + Narrow(TestRoot) + "Silent\\lpt1.exe: it names a device, not a program",
            ScriptErrors::Allowed},
        {"a document before the first file, not opened by the elevated copy",
            "[RunFile]\n<Destination>missing.zzdoc\n\n\n" + copyBusy, Runtime::Product, false, false, false,
            L"--silent --exitcode", 0,
            "Did not open " + Narrow(TestRoot)
                + "Silent\\missing.zzdoc: a process with administrator rights opens no document through the user's "
                  "file associations",
            ScriptErrors::Allowed},
        {"a document of no known type, handed back",
            "[CopyFile]\nbusy.txt\n<Destination>busy.zzdoc\n[RunFile]\n<Destination>busy.zzdoc\n\n\n", Runtime::Product,
            false, false, false, L"--silent --exitcode", 0, "Could not run " + Narrow(TestRoot) + "Silent\\busy.zzdoc",
            ScriptErrors::Allowed},
        // The log shows the command line as the program receives it.
        {"arguments with a macro, in the elevated copy",
            "[RunFile]\n" + Narrow(ProgramFolder()) + "quiet-recorder.exe\n--in=<Destination>x\n\n" + copyBusy,
            Runtime::Product, false, false, false, L"--silent --exitcode", 0,
            "Running program \"" + Narrow(ProgramFolder()) + "quiet-recorder.exe\" --in=" + Narrow(TestRoot)
                + "Silent\\x\r\n"},
        {"arguments with a macro, run by the user's process",
            copyBusy + "[RunFile]\n" + Narrow(ProgramFolder()) + "quiet-recorder.exe\n--in=<Windows>x\n\n",
            Runtime::Product, false, false, false, L"--silent --exitcode", 0,
            "Running program \"" + Narrow(ProgramFolder()) + "quiet-recorder.exe\" --in=" + Narrow(WindowsFolder())
                + "x\r\n"},
        // A DWORD is the low 32 bits of the number the data reads as; the
        // log says what was written, in both processes.
        {"a DWORD for the machine",
            copyBusy + "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Dword\nDWORD\nCount\n4294967308\n", Runtime::Product,
            false, false, false, L"--silent --exitcode", 0,
            "Wrote registry value HKLM\\Software\\ZeltoTest\\Dword \"Count\" (DWORD) = 12 (0x0000000C)\r\n",
            ScriptErrors::Allowed},
        // Names Windows keeps for devices are refused before anything opens
        // them: "aux.dll" would open the serial port when it is registered.
        {"a DLL named for a device", copyBusy + "[CopyFile]\nbusy.txt\n<Destination>aux.dll\n", Runtime::Product, false,
            false, false, L"--silent --exitcode", 1603,
            "Cannot install '" + Narrow(TestRoot) + "Silent\\aux.dll': this is not a valid path for a file.",
            ScriptErrors::Allowed},
        {"a file name ending in a dot", copyBusy + "[CopyFile]\nbusy.txt\n<Destination>trail.\n", Runtime::Product,
            false, false, false, L"--silent --exitcode", 1603,
            "Cannot install '" + Narrow(TestRoot) + "Silent\\trail.': this is not a valid path for a file.",
            ScriptErrors::Allowed},
        // A value that was not written fails the install, and the log says so.
        {"a registry key Windows refuses",
            copyBusy + "[Registry]\nHKLM\n\\Software\\ZeltoTest\\Dword\nSTRING\nName\nx\n", Runtime::Product, false,
            false, false, L"--silent --exitcode", 1603,
            "Could not write registry value HKLM\\\\Software\\ZeltoTest\\Dword \"Name\"\r\n", ScriptErrors::Allowed},
        {"a DWORD for the user", copyBusy + "[Registry]\nHKCU\nSoftware\\ZeltoTest\\Dword\nDWORD\nCount\n-1\n",
            Runtime::Product, false, false, false, L"--silent --exitcode", 0,
            "Wrote registry value HKCU\\Software\\ZeltoTest\\Dword \"Count\" (DWORD) = 4294967295 (0xFFFFFFFF) for the "
            "user",
            ScriptErrors::Allowed},
    };
    ScratchFolder scratch;
    SetEnvironmentVariableW(RestartLogVariable, (scratch / L"restarts.txt").c_str());
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = TestRoot + L"Silent\\";
        InstallTraces traces(L"Zelto Exit Code", folder);
        SetupProject project(ScriptHead("Zelto Exit Code", folder) + "[NoOfferUninstallOld]\n" + c.sections);
        project.AddFile(L"busy.txt", "The new version\r\n");
        std::wstring setupExe = project.Pack(c.runtime, c.scriptErrors);
        ASSERT_FALSE(setupExe.empty());
        if (c.damageTheFile) {
            setupExe = WithDamagedItem(setupExe, "busy.txt");
            ASSERT_FALSE(setupExe.empty()) << "could not damage the item";
        }
        CreateDirectoryW(TestRoot.c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteBytes(folder + L"busy.txt", "The old version\r\n");
        // The waiting copy cannot be written where a folder has its name.
        if (c.blockTheRestart)
            CreateDirectoryW((folder + L"busy.txt-ZTOTMP").c_str(), nullptr);
        std::unique_ptr<FileHolder> holder;
        if (c.holdTheFile) {
            holder = std::make_unique<FileHolder>(folder + L"busy.txt");
            ASSERT_TRUE(holder->Holding());
        }

        const std::wstring log = scratch / L"silent.log";
        DeleteFileW(log.c_str());
        InstallerRun setup(setupExe, c.arguments + L" --log=\"" + log + L"\"");
        BoxSweeper parentBoxes(setup.Id());
        const DWORD copy = WaitForElevatedCopy(setup.Id());
        BoxSweeper boxes(copy);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), c.expected);
        const std::vector<ShownBox> shown = boxes.Finish();
        EXPECT_TRUE(shown.empty()) << "a silent run waited on a box: " << Narrow(shown[0].text);
        const std::string logged = ReadBytes(log);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << "the log does not say \"" << c.logged << "\":\n"
                                                            << logged;
        const std::vector<ShownBox> parentShown = parentBoxes.Finish();
        EXPECT_TRUE(parentShown.empty()) << "the user's process showed " << Narrow(parentShown[0].text);
        holder.reset();
        RemoveDirectoryW((folder + L"busy.txt-ZTOTMP").c_str());
        ForgetPendingRenamesUnder(folder);
    }
    SetEnvironmentVariableW(RestartLogVariable, nullptr);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoTest\\Dword");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZeltoTest\\Dword");
    RemoveDirectoryW(TestRoot.c_str());
}

namespace {

struct RefusedScriptCase {
    const char* name;
    std::string script; // "\n" line ends; "<FOLDER>" stands for the test's install folder
    DWORD expected;
    std::string logged;
};

std::string WithFolder(std::string script, const std::wstring& folder)
{
    const std::string marker = "<FOLDER>";
    for (size_t at; (at = script.find(marker)) != std::string::npos;)
        script.replace(at, marker.size(), Narrow(folder));
    return script;
}

// Where a record named after "..\..\..\esc_proj" would land, one, two or
// three folders above the uninstaller's.
std::vector<std::wstring> EscapedRecordPaths()
{
    std::vector<std::wstring> paths = {L"C:\\esc_proj.dat", L"C:\\Program Files\\esc_proj.dat",
        L"C:\\Program Files\\ZeltoUninstall\\esc_proj.dat"};
    if (On64BitWindows()) {
        paths.push_back(L"C:\\Program Files (x86)\\esc_proj.dat");
        paths.push_back(L"C:\\Program Files (x86)\\ZeltoUninstall\\esc_proj.dat");
    }
    return paths;
}

const std::wstring UninstallKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A registration under an empty name would write the application's values
// onto the Uninstall key itself, one under "..\..\..\esc_proj" a key of that
// path: each is looked for, then removed.
void ExpectNoEscapedRegistration()
{
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    EXPECT_NE(RegGetValueW(HKEY_LOCAL_MACHINE, UninstallKeyPath.c_str(), L"UninstallString", RRF_RT_REG_SZ, nullptr,
                  text, &size),
        ERROR_SUCCESS)
        << "the Uninstall key itself got an UninstallString: " << Narrow(text);
    const wchar_t* values[] = {L"DisplayName", L"Publisher", L"DisplayVersion", L"InstallLocation", L"DisplayIcon",
        L"NoModify", L"NoRepair", L"EstimatedSize", L"UninstallString", L"QuietUninstallString", L"InstallDate",
        L"InstallTo"};
    for (const wchar_t* value : values)
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, UninstallKeyPath.c_str(), value);
    const std::wstring climbed = UninstallKeyPath + L"\\..\\..\\..\\esc_proj";
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, climbed.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << "a key was written at " << Narrow(climbed);
    if (key)
        RegCloseKey(key);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, climbed.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, climbed.c_str());
}

} // namespace

// A project name that cannot name the uninstall record and the Uninstall
// entry, or a script that names no install folder: the silent install
// stops before it places anything, says why in the log, and fails; it
// never writes outside the uninstaller's folder or places files relative
// to wherever it runs.
TEST(ExitCode, AnInstallWhoseNamesWouldLeadElsewhereStopsBeforeChangingAnything)
{
    const std::string files = "[CopyFile]\nbusy.txt\n<Destination>busy.txt\n";
    const std::string badName = "cannot name a file or a registry key. Nothing has been installed.";
    const std::string noFolder = "This installation names no folder to install into. Nothing has been installed.";
    const std::string placed = "] Placed file ";
    const RefusedScriptCase cases[] = {
        {"a name that climbs out of the uninstaller's folder",
            "[Project Name]\n..\\..\\..\\esc_proj\n[Install To]\n<FOLDER>\n" + files, 1603,
            "project name \"..\\..\\..\\esc_proj\" " + badName},
        {"an empty name", "[Project Name]\n\n[Install To]\n<FOLDER>\n" + files, 1603, "project name \"\" " + badName},
        {"a dot", "[Project Name]\n.\n[Install To]\n<FOLDER>\n" + files, 1603, "project name \".\" " + badName},
        {"two dots", "[Project Name]\n..\n[Install To]\n<FOLDER>\n" + files, 1603, "project name \"..\" " + badName},
        {"a colon and a wildcard", "[Project Name]\nZelto: Bad*\n[Install To]\n<FOLDER>\n" + files, 1603,
            "project name \"Zelto: Bad*\" " + badName},
        {"a control character", "[Project Name]\nZelto\tTab\n[Install To]\n<FOLDER>\n" + files, 1603,
            "project name \"Zelto\tTab\" " + badName},
        {"a climbing name without an uninstaller",
            "[Project Name]\n..\\..\\..\\esc_proj\n[NoUnInstall]\n[Install To]\n<FOLDER>\n" + files, 0,
            placed + Narrow(TestRoot) + "Refused\\busy.txt"},
        {"no install folder", "[Project Name]\nZelto Exit Code\n" + files, 1603, noFolder},
        {"an empty install folder", "[Project Name]\nZelto Exit Code\n[Install To]\n\n" + files, 1603, noFolder},
    };
    ScratchFolder scratch;
    for (const RefusedScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = TestRoot + L"Refused\\";
        InstallTraces traces(L"Zelto Exit Code", folder);
        SetupProject project(WithFolder(c.script, folder));
        project.AddFile(L"busy.txt", "The new version\r\n");
        const std::wstring setupExe = project.Pack(Runtime::Product, ScriptErrors::Allowed);
        ASSERT_FALSE(setupExe.empty());

        const std::wstring log = scratch / L"refused.log";
        DeleteFileW(log.c_str());
        InstallerRun setup(setupExe, L"--silent --exitcode --log=\"" + log + L"\"");
        BoxSweeper parentBoxes(setup.Id());
        const DWORD copy = WaitForElevatedCopy(setup.Id());
        BoxSweeper boxes(copy);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), c.expected);
        const std::vector<ShownBox> shown = boxes.Finish();
        EXPECT_TRUE(shown.empty()) << "a silent run waited on a box: " << Narrow(shown[0].text);
        const std::vector<ShownBox> parentShown = parentBoxes.Finish();
        EXPECT_TRUE(parentShown.empty()) << "the user's process showed " << Narrow(parentShown[0].text);
        const std::string logged = ReadBytes(log);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << "the log does not say \"" << c.logged << "\":\n"
                                                            << logged;
        if (c.expected != 0) {
            EXPECT_EQ(logged.find(placed), std::string::npos) << "a refused install placed a file:\n" << logged;
        }
        for (const std::wstring& escaped : EscapedRecordPaths()) {
            EXPECT_FALSE(FileExists(escaped)) << "a record was written to " << Narrow(escaped);
            DeleteFileW(escaped.c_str());
        }
        ExpectNoEscapedRegistration();
        DeleteFileW((folder + L"busy.txt").c_str());
        RemoveDirectoryW(folder.c_str());
    }
    RemoveDirectoryW(TestRoot.c_str());
}

// "--passive", management tools' "silent with progress": the progress
// page shows while the install runs, and no page waits for a click, so a
// run that fails ends by itself as well (without "--exitcode" too), as
// does the uninstaller.
TEST(ExitCode, APassiveRunShowsItsProgressAndEndsByItself)
{
    const std::wstring folder = TestRoot + L"Passive\\";
    InstallTraces traces(L"Zelto Exit Passive", folder);
    const SlowSetup slow("Zelto Exit Passive", folder);
    ASSERT_FALSE(slow.Exe().empty());
    ChildProcess run(slow.Exe(), L"--passive --exitcode");
    ASSERT_TRUE(run.Started());
    HWND wizard = WaitForWizard(L"Zelto Exit Passive Installer", InstallPatienceMs);
    ASSERT_TRUE(wizard) << "no progress page";
    ASSERT_TRUE(WaitForPage(wizard, Page::Installing));
    SavePainted(wizard, L"passive-installing");
    slow.Release();
    EXPECT_EQ(run.ExitCode(InstallPatienceMs), 0u);
    EXPECT_TRUE(FileExists(folder + L"readme.txt"));

    UninstallerRun uninstall(traces, L"--passive --exitcode");
    ASSERT_TRUE(uninstall.Started());
    EXPECT_EQ(uninstall.ExitCode(InstallPatienceMs), 0u);
    EXPECT_FALSE(traces.Registered()) << "the passive uninstall did not remove the application";

    SetupProject failing(ScriptHead("Zelto Exit Passive", folder) + "[CopyFile]\nreadme.txt\n<Misspelt Macro>readme.txt\n");
    failing.AddFile(L"readme.txt", "Read me\r\n");
    const std::wstring failingExe = failing.Pack(Runtime::Product, ScriptErrors::Allowed);
    ASSERT_FALSE(failingExe.empty());
    ChildProcess failed(failingExe, L"--passive");
    ASSERT_TRUE(failed.Started());
    EXPECT_TRUE(failed.HasEnded(InstallPatienceMs)) << "the page of a failed passive run waited for a click";
}

// Two runs started together on one machine: the second (an install or an
// uninstall) waits a short while for the first, then ends with 1618,
// "another installation is in progress", which management tools retry
// later, and changes nothing; the first goes on to its end.
TEST(ExitCode, ARunWhileAnotherRunsEndsWith1618)
{
    const std::wstring folder = TestRoot + L"First\\";
    const std::wstring secondFolder = TestRoot + L"Second\\";
    InstallTraces traces(L"Zelto Exit First", folder);
    InstallTraces secondTraces(L"Zelto Exit Second", secondFolder);
    ScratchFolder logs;
    const ReadmeSetup second("Zelto Exit Second", secondFolder);
    ASSERT_FALSE(second.Exe().empty());
    ChildProcess installed(second.Exe(), L"--silent --exitcode");
    ASSERT_EQ(installed.ExitCode(InstallPatienceMs), 0u);
    const std::wstring uninstallString = secondTraces.UninstallValue(L"QuietUninstallString");
    ASSERT_FALSE(uninstallString.empty());
    const size_t programEnd = uninstallString.find(L'"', 1);

    const SlowSetup first("Zelto Exit First", folder);
    ASSERT_FALSE(first.Exe().empty());
    ChildProcess running(first.Exe(), L"--silent --exitcode");
    ASSERT_TRUE(running.Started());
    // The lock is the first run's from before its elevated copy starts.
    ASSERT_NE(WaitForElevatedCopy(running.Id(), InstallPatienceMs), 0u) << "the first install did not start";
    struct Second {
        const char* name;
        std::wstring program;
        std::wstring arguments;
    };
    const std::wstring log = logs / L"second.log";
    const Second runs[] = {
        {"an install", second.Exe(), L"--silent --exitcode"},
        {"an uninstall", uninstallString.substr(1, programEnd - 1), uninstallString.substr(programEnd + 2)},
    };
    for (const Second& run : runs) {
        DeleteFileW(log.c_str());
        ChildProcess blocked(run.program, run.arguments + L" --log=\"" + log + L"\"");
        ASSERT_TRUE(blocked.Started()) << run.name;
        EXPECT_EQ(blocked.ExitCode(InstallPatienceMs), 1618u) << run.name;
        EXPECT_NE(ReadBytes(log).find("Another installation is in progress"), std::string::npos)
            << run.name << ": " << ReadBytes(log);
        EXPECT_TRUE(secondTraces.Registered()) << run.name << " changed the installed application";
        EXPECT_FALSE(running.HasEnded()) << "the first install ended before the second was refused";
    }
    first.Release();
    EXPECT_EQ(running.ExitCode(InstallPatienceMs), 0u);
    EXPECT_TRUE(FileExists(folder + L"readme.txt")) << "the first install did not go on";
}

// An interactive run the user cancels: on the ready page, and with
// "Cancel Install?" answered Yes while the install runs.
TEST(ExitCode, AnInstallTheUserCancelsEndsWith1602)
{
    const std::wstring folder = TestRoot + L"Cancel\\";
    InstallTraces traces(L"Zelto Exit Cancel", folder);
    ScratchFolder logs;
    const SlowSetup packed("Zelto Exit Cancel", folder);
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());

    {
        InstallerRun setup(setupExe, L"--exitcode");
        HWND wizard = WaitForWizard(L"Zelto Exit Cancel Installer");
        ASSERT_TRUE(wizard);
        ClickControl(wizard, IDC_INSTALL_CANCEL);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 1602u) << "Cancel on the ready page";
    }

    const std::wstring log = logs / L"cancel.log";
    InstallerRun setup(setupExe, L"--exitcode --log=\"" + log + L"\"");
    HWND wizard = WaitForWizard(L"Zelto Exit Cancel Installer");
    ASSERT_TRUE(wizard);
    ClickControl(wizard, IDC_INSTALL);
    ASSERT_TRUE(WaitForPage(wizard, Page::Installing));
    HWND box = AskToCancel(wizard);
    ASSERT_TRUE(box) << "no question";
    EXPECT_EQ(Inspect(box).text, L"Cancel Install?");
    ClickBoxButton(box, IDYES);
    packed.Release();
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished)) << "Yes did not lead to the finish page";
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 1602u) << "\"Cancel Install?\" answered Yes";
    EXPECT_FALSE(FileExists(folder + L"readme.txt"));
    const std::string logged = ReadBytes(log);
    EXPECT_NE(logged.find("] Message \"Cancel Install?\" answered Yes\r\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("] Ended: cancelled or incomplete; exit code 1602\r\n"), std::string::npos) << logged;
}

// "Cancel Install?" confirmed only after the install has ended behind the
// question: the wizard is on the finish page by then, and stays there; the
// finish list is carried out and the run reports the complete install.
TEST(ExitCode, CancelConfirmedAfterTheInstallEndedKeepsTheFinishPage)
{
    const std::wstring folder = TestRoot + L"Late Cancel\\";
    InstallTraces traces(L"Zelto Late Cancel", folder);
    ScratchFolder records;
    const ReadmeSetup packed("Zelto Late Cancel", folder,
        "[RunAndWaitFile]\n" + Narrow(ProgramFolder()) + "quiet-recorder.exe\n--record=" + Narrow(records.Path())
            + "slow.txt --delay=4000\n\n"
              "[RunFile]\n"
            + Narrow(ProgramFolder()) + "quiet-recorder.exe\n--record=" + Narrow(records.Path())
            + "finish.txt\nOptional - Recorder\n");
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe, L"--exitcode");
    HWND wizard = WaitForWizard(L"Zelto Late Cancel Installer");
    ASSERT_TRUE(wizard);
    const DWORD copy = ProcessOf(wizard);
    ClickControl(wizard, IDC_INSTALL);
    ASSERT_TRUE(WaitForPage(wizard, Page::Installing));
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    HWND box = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(copy)) != nullptr; })) << "no question";
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, InstallPatienceMs))
        << "the install did not end behind the question";
    // The finish page is complete once the list is filled, behind the box.
    ASSERT_TRUE(ui::WaitUntil([&] { return FinishList(wizard) != nullptr && traces.Registered(); }));
    ClickBoxButton(box, IDYES);
    ASSERT_TRUE(ui::WaitUntil([&] { return !IsWindow(box); }));

    // The answer has been acted on once the wizard's thread answers again.
    EXPECT_TRUE(ui::RoundTrip(wizard)) << "the wizard did not answer after Yes";
    ASSERT_EQ(PageOf(wizard), Page::Finished) << "the late Yes closed the finish page";
    EXPECT_EQ(FinishRows(FinishList(wizard)), std::vector<std::wstring>({L"Run Program: Recorder: 1"}));
    EXPECT_TRUE(traces.Registered()) << "the ended install was not registered";
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << "a complete install reported otherwise";
    EXPECT_TRUE(ui::WaitUntil([&] { return FileExists(records / L"finish.txt"); })) << "the finish list was skipped";
}

namespace {

struct LogLine {
    DWORD process;
    std::string event;
};

// The log's lines: "YYYY-MM-DD HH:MM:SS.mmm [PID] EVENT" in UTF-8, CR LF
// ended. A line of another form fails the test.
std::vector<LogLine> ReadLog(const std::wstring& path)
{
    const std::regex form(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] (.*)$)");
    std::vector<LogLine> lines;
    const std::string text = ReadBytes(path);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the log's last line has no CR LF";
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        std::smatch parts;
        if (!std::regex_match(line, parts, form)) {
            ADD_FAILURE() << "a log line of another form: " << line;
            continue;
        }
        lines.push_back({static_cast<DWORD>(std::stoul(parts[1])), parts[2]});
    }
    return lines;
}

// The events one process wrote, in order.
std::vector<std::string> EventsOf(const std::vector<LogLine>& lines, DWORD process)
{
    std::vector<std::string> events;
    for (const LogLine& line : lines)
        if (line.process == process)
            events.push_back(line.event);
    return events;
}

// Each event starts with its expected text, in the same order.
void ExpectEvents(const std::vector<std::string>& events, const std::vector<std::string>& expected, const char* who)
{
    std::string all;
    for (const std::string& event : events)
        all += "\n  " + event;
    ASSERT_EQ(events.size(), expected.size()) << who << " wrote:" << all;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(events[i].substr(0, expected[i].size()), expected[i]) << who << ", event " << i + 1 << ":" << all;
}

} // namespace

// A silent install of a script with every kind of action, a file in use
// and work for the user's process: the elevated copy logs each action in
// the script's order, the user's process what it carried out for it, both
// in the one file, and each how the run ended.
TEST(InstallLog, HoldsEveryActionInOrderAndTheUsersProcessesPart)
{
    const std::wstring folder = TestRoot + L"Logged\\";
    InstallTraces traces(L"Zelto Logged", folder);
    ScratchFolder scratch;
    const std::wstring log = scratch / L"install log.txt";
    SetEnvironmentVariableW(L"ZELTO_RECORD", (scratch / L"ran.txt").c_str());
    SetupProject project(ScriptHead("Zelto Logged", folder)
        + "[NoOfferUninstallOld]\n"
          "[CopyFile]\napp.exe\n<Destination>app.exe\n"
          "[CopyFile]\nbusy.txt\n<Destination>busy.txt\n"
          "[CreateIcon]\n<Destination>app.exe\n<Destination>App.lnk\n\nThe application\n"
          "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Logged\nSTRING\nFolder\n<Destination>\n"
          "[Registry]\nHKCU\nSoftware\\ZeltoTest\\Logged\nSTRING\nUser\n<Destination>\n"
          "[Registry]\nHKCU\nSoftware\\ZeltoTest\\Logged\nBINARY\nLayout\nlayout.bin\n"
          "[RunFile]\n<Destination>app.exe\n--from-the-log-test\n\n");
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    project.AddFile(L"busy.txt", "The new version\r\n");
    project.AddFile(L"layout.bin", std::string("\x00\x01\xfe\xff", 4));
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());
    CreateDirectoryW(TestRoot.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"busy.txt", "The old version\r\n");
    auto holder = std::make_unique<FileHolder>(folder + L"busy.txt");
    ASSERT_TRUE(holder->Holding());

    InstallerRun setup(setupExe, L"--silent --noautoreboot --exitcode --log=\"" + log + L"\"");
    const DWORD copy = WaitForElevatedCopy(setup.Id());
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 3010u);
    holder.reset();

    const std::vector<LogLine> lines = ReadLog(log);
    const std::string app = Narrow(folder) + "app.exe";
    ExpectEvents(EventsOf(lines, copy),
        {"Zelto Installer ", "Private temporary folder: ", "Install folder: " + Narrow(folder), "Placed file " + app,
            "Registered App Paths entry app.exe for " + app,
            "Queued file " + Narrow(folder) + "busy.txt to be replaced at the next restart: in use",
            "Noted file " + Narrow(folder) + "busy.txt: it was there before the install, so the uninstall leaves it",
            "Created shortcut " + Narrow(folder) + "App.lnk to " + app,
            "Wrote registry value HKLM\\Software\\ZeltoTest\\Logged \"Folder\" (STRING)",
            "Handed back registry value HKCU\\Software\\ZeltoTest\\Logged \"User\" to the user's process",
            "Handed back registry value HKCU\\Software\\ZeltoTest\\Logged \"Layout\" to the user's process",
            "Registered the uninstaller ",
            "Handed back program \"" + app + "\" --from-the-log-test to the user's process",
            "Ended: completed, a restart is needed; exit code 3010"},
        "the elevated copy");
    ExpectEvents(EventsOf(lines, setup.Id()),
        {"Zelto Installer ", "Wrote registry value HKCU\\Software\\ZeltoTest\\Logged \"User\" (STRING) for the user",
            "Wrote registry value HKCU\\Software\\ZeltoTest\\Logged \"Layout\" (BINARY) for the user",
            "Running program \"" + app + "\" --from-the-log-test",
            "Ended: completed, a restart is needed; exit code 3010"},
        "the user's process");
    const std::vector<std::string> copyEvents = EventsOf(lines, copy);
    if (!copyEvents.empty()) {
        EXPECT_NE(copyEvents[0].find("started with administrator rights: "), std::string::npos) << copyEvents[0];
    }
    EXPECT_EQ(lines.size(), EventsOf(lines, copy).size() + EventsOf(lines, setup.Id()).size())
        << "another process wrote to the log";

    BYTE layout[8] = {};
    DWORD layoutSize = sizeof layout;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\ZeltoTest\\Logged", L"Layout", RRF_RT_REG_BINARY, nullptr,
                  layout, &layoutSize),
        ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout), layoutSize), std::string("\x00\x01\xfe\xff", 4))
        << "the user's binary value";
    ForgetPendingRenamesUnder(folder);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoTest\\Logged");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZeltoTest\\Logged");
    SetEnvironmentVariableW(L"ZELTO_RECORD", nullptr);
}

// A log in a folder that does not exist: the user is told once (not again
// by the elevated copy), and the install goes on to its end; a silent run
// tells no one and completes.
TEST(InstallLog, ALogThatCannotBeWrittenIsReportedOnceAndTheInstallGoesOn)
{
    const std::wstring folder = TestRoot + L"Unlogged\\";
    InstallTraces traces(L"Zelto Unlogged", folder);
    ScratchFolder scratch;
    const std::wstring log = scratch / L"no such folder\\install.log";
    const ReadmeSetup packed("Zelto Unlogged", folder);
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());

    {
        InstallerRun setup(setupExe, L"--exitcode \"--log=" + log + L"\"");
        HWND box = nullptr;
        ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(setup.Id())) != nullptr; })) << "no message";
        const ShownBox expected {L"Setup",
            L"Unable to write the install log '" + log + L"'; the install goes on without it.", OkButton,
            BoxIcon::Warning};
        EXPECT_EQ(Inspect(box), expected);
        ClickBoxButton(box, IDOK);
        HWND wizard = WaitForWizard(L"Zelto Unlogged Installer");
        ASSERT_TRUE(wizard);
        EXPECT_EQ(FindMessageBox(ProcessOf(wizard)), nullptr) << "the elevated copy reported it again";
        ClickControl(wizard, IDC_INSTALL);
        ASSERT_TRUE(WaitForPage(wizard, Page::Finished));
        ClickControl(wizard, IDC_INSTALL_CANCEL);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u);
        EXPECT_TRUE(FileExists(folder + L"readme.txt"));
    }
    traces.Remove();
    {
        InstallerRun setup(setupExe, L"--silent --exitcode \"--log=" + log + L"\"");
        BoxSweeper boxes(setup.Id());
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u);
        EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>()) << "a silent run told someone";
        EXPECT_TRUE(FileExists(folder + L"readme.txt"));
    }
    EXPECT_FALSE(FileExists(log));
}

namespace {

// An inheritable file for a child's standard output or error.
HANDLE InheritableFile(const std::wstring& path)
{
    SECURITY_ATTRIBUTES inherit {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs `commandLine` through the orphan program, which starts it suspended
// with `output` and `errors` as its standard handles and ends; the run is
// resumed only then, with no starter left to find. Its exit code, or
// 0xDEADBEEF when it could not be run.
DWORD RunOrphaned(const std::wstring& commandLine, const std::wstring& output, const std::wstring& errors)
{
    HANDLE out = InheritableFile(output);
    HANDLE err = InheritableFile(errors);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring line = L"\"" + ProgramFolder() + L"orphan.exe\" " + commandLine;
    PROCESS_INFORMATION launcher {};
    const bool started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
        &launcher);
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        return 0xDEADBEEF;
    WaitForSingleObject(launcher.hProcess, INFINITE);
    CloseHandle(launcher.hThread);
    CloseHandle(launcher.hProcess);
    // An ended process can still be opened while some process (Wine's
    // console host, say) holds a handle to it, and then it is a starter
    // still: the run is resumed once it cannot be. A process that runs
    // under its id is a younger one, which no starter search takes.
    const bool gone = ui::WaitUntil([&] {
        HANDLE ended = OpenProcess(SYNCHRONIZE, FALSE, launcher.dwProcessId);
        const bool reused = ended && WaitForSingleObject(ended, 0) == WAIT_TIMEOUT;
        if (ended)
            CloseHandle(ended);
        return !ended || reused;
    });
    if (!gone)
        return 0xDEADBEEF;
    unsigned long processId = 0, threadId = 0;
    if (sscanf(ReadBytes(output).c_str(), "%lu %lu", &processId, &threadId) != 2)
        return 0xDEADBEEF;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId);
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId);
    DWORD code = 0xDEADBEEF;
    if (process && thread && ResumeThread(thread) != static_cast<DWORD>(-1)
        && WaitForSingleObject(process, InstallPatienceMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    if (thread)
        CloseHandle(thread);
    if (process)
        CloseHandle(process);
    return code;
}

} // namespace

// A process with administrator rights writes the log only with the rights
// of the program that started it (the path is anyone's to choose): started
// from outside Windows, where that program is gone, it writes none, and a
// silent run says why on its standard error. The install goes on.
TEST(InstallLog, ALogWithNoStarterToWriteItIsExplainedOnStandardError)
{
    const std::wstring folder = TestRoot + L"Orphaned\\";
    InstallTraces traces(L"Zelto Orphaned", folder);
    ScratchFolder scratch;
    const std::wstring log = scratch / L"install.log";
    const ReadmeSetup packed("Zelto Orphaned", folder);
    ASSERT_FALSE(packed.Exe().empty());

    const DWORD code = RunOrphaned(L"\"" + packed.Exe() + L"\" --silent --exitcode \"--log=" + log + L"\"",
        scratch / L"started.txt", scratch / L"errors.txt");
    EXPECT_EQ(code, 0u) << "the install did not go on without its log";
    EXPECT_TRUE(FileExists(folder + L"readme.txt"));
    EXPECT_FALSE(FileExists(log)) << "the log was written with the installer's own rights";
    EXPECT_EQ(ReadBytes(scratch / L"errors.txt"),
        "Unable to write the install log '" + Narrow(log)
            + "'; the install goes on without it. With administrator rights, setup writes it only as the program "
              "that started it, which has ended.\n");
}
