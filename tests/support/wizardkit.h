// What the wizard tests share: setup projects written by a test and packed
// into a setup.exe as zelto-pack packs them, installers started as a user
// starts them, the wizard found and read through its window state, and
// the traces an installation leaves removed again.
#pragma once

#include "process.h"
#include "testfiles.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The runtime a setup is packed with: the product itself, or a copy that
// writes the restarts it asks for to the file named by the environment
// variable ZELTO_TEST_RESTART_LOG instead of asking Windows.
enum class Runtime { Product, ObservingRestarts };

// What the packer's check of the script calls errors stops the packing,
// or, for a script that shows how the installer copes with a vendor's
// mistake, is only a warning (zelto-pack's "--allow-script-errors").
enum class ScriptErrors { StopThePacking, Allowed };

inline constexpr wchar_t RestartLogVariable[] = L"ZELTO_TEST_RESTART_LOG";

// A project folder (setup.dat and the files it names) and the setup.exe
// packed from it, in a scratch folder of their own.
class SetupProject {
public:
    // `script` is setup.dat's text with "\n" line ends; it is stored with
    // CR LF, as script authors' editors store it.
    explicit SetupProject(const std::string& script);

    void AddFile(const std::wstring& name, const std::string& bytes);
    // A helper program of the test build, under another name.
    void AddProgram(const std::wstring& name, const wchar_t* testProgram);
    // Packs the project as zelto-pack --fast does, in this process (a
    // process of its own costs more than the packing); the setup's path,
    // or an empty text (and a test failure) when packing failed.
    std::wstring Pack(Runtime runtime = Runtime::Product, ScriptErrors errors = ScriptErrors::StopThePacking);

    const std::wstring& Folder() const { return scratch_.Path(); }

private:
    ScratchFolder scratch_;
    std::wstring project_;
};

// CR LF line ends for "\n".
std::string WithCrLf(const std::string& text);

// The sections every test project starts with: its name and its install
// folder.
std::string ScriptHead(const std::string& projectName, const std::wstring& folder);

// Saves a shortcut (.lnk) at `file` to `target`, as the shell does; false
// when it could not.
bool SaveShortcut(const std::wstring& file, const std::wstring& target);

// A folder of the shell (CSIDL_DESKTOPDIRECTORY, say), without a trailing
// backslash; empty when there is none.
std::wstring ShellFolder(int csidl);

// The setup.exe of a project that places one file, readme.txt, into
// `folder`, with `more` sections after it, and never offers to remove an
// earlier version; Exe() is empty (and the test failed) when packing
// failed.
class ReadmeSetup {
public:
    ReadmeSetup(const std::string& projectName, const std::wstring& folder, const std::string& more = "",
        Runtime runtime = Runtime::Product);

    const std::wstring& Exe() const { return exe_; }

private:
    SetupProject project_;
    std::wstring exe_;
};

// The setup.exe of a project whose install runs a program that waits for
// the test's release before the install places readme.txt into `folder`:
// time for the user to cancel, however slow the machine.
class SlowSetup {
public:
    SlowSetup(const std::string& projectName, const std::wstring& folder);
    ~SlowSetup() { Release(); }

    const std::wstring& Exe() const { return exe_; }
    // Lets the program the install waits for end.
    void Release() const;

private:
    ScratchFolder records_;
    SetupProject project_;
    std::wstring exe_;
};

// Clicks the wizard's Cancel; the question it asks, or none in time.
HWND AskToCancel(HWND wizard);

// Who an installation is for: the machine, or the user alone
// ("[Install For]" user), whose entry, App Paths and record are the user's.
enum class InstalledFor { Machine, User };

// What an installation leaves, removed before and after a test: the
// application's folder, its Uninstall entry and record, a remembered
// folder value.
class InstallTraces {
public:
    InstallTraces(const std::wstring& projectName, const std::wstring& folder, InstalledFor scope = InstalledFor::Machine);
    ~InstallTraces();
    InstallTraces(const InstallTraces&) = delete;
    InstallTraces& operator=(const InstallTraces&) = delete;

    void Remove() const;
    // Whether Windows lists the application as installed: its Uninstall
    // key holds an "UninstallString". (Reading a key the installer does not
    // find leaves it behind empty, as every registry read of the installer
    // does.)
    bool Registered() const;
    std::wstring UninstallValue(const wchar_t* name) const;
    // The uninstall record written for the project, empty when there is none.
    std::wstring RecordPath() const;
    InstalledFor Scope() const { return scope_; }

private:
    HKEY Root() const { return scope_ == InstalledFor::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

    std::wstring project_;
    std::wstring folder_;
    InstalledFor scope_;
};

// An installer started as the user starts it. When the test lets go of it,
// its elevated copy and then it are ended if they still run, so that a
// failed test leaves no wizard waiting for a click.
class InstallerRun {
public:
    explicit InstallerRun(
        const std::wstring& setupExe, const std::wstring& arguments = L"", StartedAs as = StartedAs::ThisProcess);
    ~InstallerRun();
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

    bool Started() const { return parent_.Started(); }
    DWORD Id() const { return parent_.Id(); }
    DWORD ExitCode(DWORD waitMs) const { return parent_.ExitCode(waitMs); }

private:
    ChildProcess parent_;
};

// The registered uninstaller started as Windows starts it: the
// "UninstallString" as its command line, with `switches` after the
// program's path (the record's path runs to the end of the line). Not
// started when the string is not a quoted program and its arguments.
// The uninstaller its Uninstall entry names, started as Windows starts it:
// for an installation for the user alone, as the user.
class UninstallerRun : public ChildProcess {
public:
    explicit UninstallerRun(const InstallTraces& traces, const std::wstring& switches = L"");
};

// The wizard's pages as its controls show them.
enum class Page { None, Ready, Installing, Finished, ProcessingActions };
const char* PageName(Page page);

// The visible wizard window with this caption, or none.
HWND FindWizard(const std::wstring& caption);
// Waits for the wizard to appear, and to be ready for the user's input;
// none when it did not appear in time.
HWND WaitForWizard(const std::wstring& caption, DWORD patienceMs = 30000);
Page PageOf(HWND wizard);
bool WaitForPage(HWND wizard, Page page, DWORD patienceMs = 30000);
bool ControlVisible(HWND window, int id);
bool ControlEnabled(HWND window, int id);
std::wstring ControlText(HWND window, int id);
// The control of the window's thread that has the keyboard focus, or none.
HWND FocusedControl(HWND window);
// Clicks a control in its middle, as the user does.
void ClickControl(HWND window, int id);
// The finish list of the wizard (a list box child), or none.
HWND FinishList(HWND wizard);
// The texts the finish list was filled with, one per row.
std::vector<std::wstring> FinishRows(HWND list);
// Clicks the tick box of a finish-list row.
void ClickTickBox(HWND list, int row);

// The uninstaller's pages as its controls show them.
enum class UninstallPage { None, Ready, Uninstalling, Completed };
UninstallPage PageOfUninstaller(HWND window);
// Waits for an uninstaller's window to appear, and to be ready for the
// user's input; none when it did not appear in time.
HWND WaitForUninstaller(DWORD patienceMs = 30000);
bool WaitForUninstallPage(HWND window, UninstallPage page, DWORD patienceMs = 120000);

// The file's last-write time as a number, 0 when it does not exist.
ULONGLONG LastWriteTime(const std::wstring& path);
// The text of a file written by the recorder program: its lines.
std::vector<std::wstring> RecordedLines(const std::wstring& path);

// The elevated copy the user's process started: a child process of the
// same program (while the parent still runs); 0 when none appeared in
// time.
DWORD WaitForElevatedCopy(DWORD parentId, DWORD patienceMs = 30000);
// The first visible top-level window for which `wanted` holds, or none.
HWND FindTopLevel(const std::function<bool(HWND)>& wanted);
// A visible top-level window of the process that holds a control with
// this id, or none.
HWND FindWindowWithControl(DWORD processId, int controlId);
// The process that owns a window.
DWORD ProcessOf(HWND window);
// Presses a button of a message box (IDYES, IDNO, ...) as the user does.
void ClickBoxButton(HWND box, int button);
