/*
 * Builds setup programs from scripts and drives the windows they show, the way a user would.
 * SetupProject writes a script and files into a scratch folder and packs them with the product
 * stub or the observed stub. ReadmeSetup and SlowSetup are ready-made projects built on it.
 * InstallTraces clears the folder, App Paths entries, uninstall record files and registry entries
 * an install leaves, once before a test and again after it. The page probes read which controls
 * are visible and what their captions say. The wait functions poll those probes through
 * ui::WaitUntil, so this thread keeps handling its own messages while it waits.
 */
#include "wizardkit.h"

#include "res/dialogs.h"

#include "msgbox.h"
#include "pack/packer.h"
#include "text.h"
#include "uidriver.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <sstream>

namespace {

// The project name is appended to this prefix to form each install's uninstall key.
const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t SavedPathKey[] = L"Software\\ZeltoInstall";

// The uninstaller's folder under "<Program Files>": the 32-bit program
// folder, or in 64-bit mode the 64-bit one.
std::vector<std::wstring> RecordFolders()
{
    std::vector<std::wstring> folders;
    // A variable that is not defined stays unexpanded, still starting with '%', and its folder is
    // skipped.
    for (const wchar_t* variable : {L"%ProgramFiles%\\ZeltoUninstall\\", L"%ProgramW6432%\\ZeltoUninstall\\",
             L"%LOCALAPPDATA%\\Programs\\ZeltoUninstall\\"}) {
        wchar_t folder[MAX_PATH] = {};
        ExpandEnvironmentStringsW(variable, folder, MAX_PATH);
        if (folder[0] != L'%')
            folders.push_back(folder);
    }
    return folders;
}

// The shared uninstaller goes with the last record beside it.
void RemoveUninstallerIfUnused(const std::wstring& folder)
{
    WIN32_FIND_DATAW found {};
    // Any remaining record file keeps the shared uninstaller. Otherwise the program is deleted and
    // the folder removed, which fails quietly if anything else is still inside.
    HANDLE search = FindFirstFileW((folder + L"ZeltoUninstall-*.dat").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return;
    }
    DeleteFileW((folder + L"ZeltoUninstall.exe").c_str());
    RemoveDirectoryW(folder.c_str());
}

// "App Paths" entries of programs installed under `folder`, in both
// registry views.
void RemoveAppPathsUnder(HKEY root, const std::wstring& folder)
{
    const wchar_t appPaths[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    // Both registry views are searched, because 32-bit and 64-bit installs write to different
    // ones.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(root, appPaths, 0, KEY_READ | view, &parent))
            continue;
        std::vector<std::wstring> installedHere;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            // Enumeration stops at the first error, including the end of the list.
            if (RegEnumKeyExW(parent, i, name, &length, nullptr, nullptr, nullptr, nullptr))
                break;
            wchar_t path[MAX_PATH] = {};
            DWORD size = sizeof path;
            // A case-insensitive prefix match of the entry's Path value against the folder.
            if (!RegGetValueW(parent, name, L"Path", RRF_RT_REG_SZ, nullptr, path, &size)
                && _wcsnicmp(path, folder.c_str(), folder.size()) == 0)
                installedHere.push_back(name);
        }
        // Keys are deleted only after enumeration ends, because deleting while enumerating by
        // index would shift the indexes and skip entries.
        for (const std::wstring& entry : installedHere)
            RegDeleteKeyExW(parent, entry.c_str(), view, 0);
        RegCloseKey(parent);
    }
}

struct WizardSearch {
    const std::wstring* caption;
    HWND found;
};

// Returning FALSE stops EnumWindows at the first visible dialog-class window that has an Install
// control and the wanted caption.
BOOL CALLBACK TakeWizard(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<WizardSearch*>(data);
    if (IsWindowVisible(window) && WindowClass(window) == L"#32770" && GetDlgItem(window, IDC_INSTALL)
        && WindowText(window) == *search->caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct TopLevelSearch {
    const std::function<bool(HWND)>* wanted;
    HWND found;
};

BOOL CALLBACK TakeWanted(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<TopLevelSearch*>(data);
    if (IsWindowVisible(window) && (*search->wanted)(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Stops at the first ListBox among the wizard's child windows.
BOOL CALLBACK TakeListBox(HWND window, LPARAM data)
{
    if (WindowClass(window) == L"ListBox") {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Each LF gets a CR put before it: "a\nb" becomes "a\r\nb".
std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// project_ is built from scratch_, so scratch_ must be constructed first. The project path ends in
// a backslash.
SetupProject::SetupProject(const std::string& script)
    : project_(scratch_ / L"project\\")
{
    CreateDirectoryW(project_.c_str(), nullptr);
    WriteBytes(project_ + L"setup.dat", WithCrLf(script));
}

void SetupProject::AddFile(const std::wstring& name, const std::string& bytes)
{
    WriteBytes(project_ + name, bytes);
}

void SetupProject::AddProgram(const std::wstring& name, const wchar_t* testProgram)
{
    // A copy that fails is a non-fatal test failure naming the file; the test carries on.
    EXPECT_TRUE(CopyFileW((ProgramFolder() + testProgram).c_str(), (project_ + name).c_str(), FALSE)) << Narrow(name);
}

std::wstring SetupProject::Pack(Runtime runtime, ScriptErrors errors)
{
    const std::wstring setup = scratch_ / L"setup.exe";
    pack::PackOptions options;
    // The packer is given the project folder without its trailing backslash.
    options.project = project_.substr(0, project_.size() - 1);
    options.output = setup;
    options.stub = ProgramFolder() + (runtime == Runtime::Product ? L"zelto-setup.exe" : L"zelto-setup-observed.exe");
    options.level = pack::FastestLevel;
    options.quiet = true;
    options.allowScriptErrors = errors == ScriptErrors::Allowed;
    std::ostringstream diagnostics;
    std::ostringstream summary;
    // A PackError becomes a test failure, with its location and the packer's diagnostics, and an
    // empty path is returned. Other exceptions propagate to the caller.
    try {
        pack::PackProject(options, diagnostics, summary);
    } catch (const pack::PackError& error) {
        ADD_FAILURE() << "could not pack " << Narrow(project_) << ": " << error.Location() << ": " << error.what()
                      << "\n" << diagnostics.str();
        return {};
    }
    // Empty as well when packing returned normally but produced no file.
    return FileExists(setup) ? setup : std::wstring();
}

std::string ScriptHead(const std::string& projectName, const std::wstring& folder)
{
    // For example, ("Demo", L"C:\\Demo") gives "[Project Name]\nDemo\n[Install To]\nC:\\Demo\n".
    return "[Project Name]\n" + projectName + "\n[Install To]\n" + Narrow(folder) + "\n";
}

ReadmeSetup::ReadmeSetup(const std::string& projectName, const std::wstring& folder, const std::string& more,
    Runtime runtime)
    : project_(ScriptHead(projectName, folder)
        + "[NoOfferUninstallOld]\n[CopyFile]\nreadme.txt\n<Destination>readme.txt\n" + more)
{
    project_.AddFile(L"readme.txt", "Read me\r\n");
    exe_ = project_.Pack(runtime);
}

SlowSetup::SlowSetup(const std::string& projectName, const std::wstring& folder)
    : project_(ScriptHead(projectName, folder) + "[RunAndWaitFile]\n" + Narrow(ProgramFolder())
        + "quiet-recorder.exe\n--record=" + Narrow(records_.Path()) + "slow.txt --until=" + Narrow(records_.Path())
        + "released.txt\n\n" + "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n")
{
    project_.AddFile(L"readme.txt", "Read me\r\n");
    exe_ = project_.Pack();
}

void SlowSetup::Release() const
{
    // An empty file is enough, because only its existence matters.
    WriteBytes(records_ / L"released.txt", "");
}

HWND AskToCancel(HWND wizard)
{
    // Returns null when no message box appears in the wizard's process within the default
    // patience.
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    HWND box = nullptr;
    ui::WaitUntil([&] { return (box = FindMessageBox(ProcessOf(wizard))) != nullptr; });
    return box;
}

InstallTraces::InstallTraces(const std::wstring& projectName, const std::wstring& folder, InstalledFor scope)
    : project_(projectName)
    , folder_(folder)
    , scope_(scope)
{
    // Clearing on construction removes anything a previous run left behind.
    Remove();
}

InstallTraces::~InstallTraces()
{
    Remove();
}

void InstallTraces::Remove() const
{
    // An empty folder skips removing the install folder and its App Paths entries.
    if (!folder_.empty()) {
        RemoveTree(folder_);
        RemoveAppPathsUnder(Root(), folder_);
    }
    for (const std::wstring& folder : RecordFolders()) {
        // Each candidate folder loses this project's record file, then its shared uninstaller if
        // no record is left beside it.
        DeleteFileW((folder + L"ZeltoUninstall-" + project_ + L".dat").c_str());
        RemoveUninstallerIfUnused(folder);
    }
    // Both deletions are attempted; failures, such as a key that is already gone, are ignored.
    RegDeleteTreeW(Root(), (UninstallKey + project_).c_str());
    RegDeleteKeyW(Root(), (UninstallKey + project_).c_str());
    // The saved path value is removed from both the user and the machine hive, whatever the scope.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, SavedPathKey, project_.c_str());
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SavedPathKey, project_.c_str());
}

bool InstallTraces::Registered() const
{
    // Relies on UninstallValue returning the "(missing)" marker for any value it cannot read.
    return UninstallValue(L"UninstallString") != L"(missing)";
}

std::wstring InstallTraces::UninstallValue(const wchar_t* name) const
{
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    // An absent value, one that is not REG_SZ, and one longer than the buffer all read as
    // "(missing)".
    if (RegGetValueW(Root(), (UninstallKey + project_).c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size))
        return L"(missing)";
    return text;
}

std::wstring InstallTraces::RecordPath() const
{
    // The first candidate folder that holds the record wins. Empty when there is none.
    for (const std::wstring& folder : RecordFolders()) {
        std::wstring path = folder + L"ZeltoUninstall-" + project_ + L".dat";
        if (FileExists(path))
            return path;
    }
    return L"";
}

namespace {

// The program and the arguments of an "UninstallString"; no program when
// it is not quoted.
std::wstring UninstallProgram(const std::wstring& command)
{
    const size_t programEnd = command.find(L'"', 1);
    if (command.empty() || command[0] != L'"' || programEnd == std::wstring::npos)
        return L"";
    return command.substr(1, programEnd - 1);
}

std::wstring UninstallArguments(const std::wstring& command, const std::wstring& switches)
{
    const size_t programEnd = command.find(L'"', 1);
    if (programEnd == std::wstring::npos)
        return L"";
    // Spaces after the closing quote are skipped. For example, "\"u.exe\"  /p" with the switches
    // "/S" gives "/S /p".
    const size_t argumentsAt = command.find_first_not_of(L' ', programEnd + 1);
    const std::wstring arguments = argumentsAt == std::wstring::npos ? L"" : command.substr(argumentsAt);
    return switches.empty() ? arguments : switches + L" " + arguments;
}

} // namespace

UninstallerRun::UninstallerRun(const InstallTraces& traces, const std::wstring& switches)
    : ChildProcess(UninstallProgram(traces.UninstallValue(L"UninstallString")),
        UninstallArguments(traces.UninstallValue(L"UninstallString"), switches),
        traces.Scope() == InstalledFor::User ? StartedAs::TheUser : StartedAs::ThisProcess)
{
}

InstallerRun::InstallerRun(const std::wstring& setupExe, const std::wstring& arguments, StartedAs as)
    : parent_(setupExe, arguments, as)
{
}

InstallerRun::~InstallerRun()
{
    // With zero patience, this looks at least once for a child carrying the setup's program name.
    // If one is found, it is terminated so it does not outlive the test. parent_ is destroyed
    // after this body runs.
    if (DWORD copy = WaitForElevatedCopy(parent_.Id(), 0)) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, copy)) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }
}

const char* PageName(Page page)
{
    switch (page) {
    case Page::Ready:
        return "ready";
    case Page::Installing:
        return "installing";
    case Page::Finished:
        return "finished";
    case Page::ProcessingActions:
        return "processing actions";
    // Covers Page::None and any other value.
    default:
        return "no page";
    }
}

// CoCreateInstance needs COM initialised on the calling thread. Each interface obtained here is
// released, whether the save succeeds or not.
bool SaveShortcut(const std::wstring& file, const std::wstring& target)
{
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
            reinterpret_cast<void**>(&link))))
        return false;
    IPersistFile* persist = nullptr;
    bool saved = SUCCEEDED(link->SetPath(target.c_str()))
        && SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))
        && SUCCEEDED(persist->Save(file.c_str(), TRUE));
    if (persist)
        persist->Release();
    link->Release();
    return saved;
}

std::wstring ShellFolder(int csidl)
{
    wchar_t folder[MAX_PATH] = {};
    // Empty when the folder cannot be resolved.
    return SHGetFolderPathW(nullptr, csidl, nullptr, 0, folder) == S_OK ? folder : L"";
}

HWND FindWizard(const std::wstring& caption)
{
    WizardSearch search {&caption, nullptr};
    EnumWindows(TakeWizard, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForWizard(const std::wstring& caption, DWORD patienceMs)
{
    HWND wizard = nullptr;
    // Once found, the wizard is also waited on until it is in the foreground and its process is
    // idle, so a first click is not lost. Null if no wizard appeared in time.
    ui::WaitUntil([&] { return (wizard = FindWizard(caption)) != nullptr; }, patienceMs);
    if (wizard)
        ui::WaitUntilReadyForInput(wizard);
    return wizard;
}

Page PageOf(HWND wizard)
{
    if (!IsWindow(wizard) || !IsWindowVisible(wizard))
        return Page::None;
    // The checks run in this order. A visible Install button means the ready page, and a visible
    // progress bar means installing. A Cancel button reading Finish means the finished page when
    // enabled, and still processing actions when disabled.
    if (ControlVisible(wizard, IDC_INSTALL))
        return Page::Ready;
    if (ControlVisible(wizard, IDC_PROGRESS))
        return Page::Installing;
    if (ControlText(wizard, IDC_INSTALL_CANCEL) == L"Finish")
        return ControlEnabled(wizard, IDC_INSTALL_CANCEL) ? Page::Finished : Page::ProcessingActions;
    return Page::None;
}

// The installing page is complete once Cancel has moved to the middle.
bool CancelCentred(HWND wizard)
{
    RECT window {}, button {};
    GetWindowRect(wizard, &window);
    GetWindowRect(GetDlgItem(wizard, IDC_INSTALL_CANCEL), &button);
    // Centres within 2 pixels count as centred. For example, a window spanning 100 to 500 and a
    // button spanning 260 to 340 both have their centre at 300.
    return std::abs((window.left + window.right) / 2 - (button.left + button.right) / 2) <= 2;
}

bool WaitForPage(HWND wizard, Page page, DWORD patienceMs)
{
    // The installing page counts only once its Cancel button is centred; any other page needs just
    // the probe.
    return ui::WaitUntil([&] { return PageOf(wizard) == page && (page != Page::Installing || CancelCentred(wizard)); },
        patienceMs);
}

bool ControlVisible(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    // Tests the control's own WS_VISIBLE style, so a shown control counts as visible even while
    // its dialog is hidden.
    return control && (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool ControlEnabled(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    return control && IsWindowEnabled(control);
}

std::wstring ControlText(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    return control ? WindowText(control) : std::wstring();
}

HWND FocusedControl(HWND window)
{
    GUITHREADINFO info {};
    info.cbSize = sizeof info;
    // Asks the window's GUI thread, which may belong to another process. Null when that fails or
    // nothing has focus.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

// A user clicks what they see: the click waits until no other window (one
// still closing, another process's) lies over the control's middle.
void ClickControl(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    RECT rect {};
    GetWindowRect(control, &rect);
    const POINT middle {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    const HWND root = GetAncestor(control, GA_ROOT);
    // The wait runs only for a visible control, and its result is ignored: once the patience runs
    // out, the click goes ahead anyway.
    if (IsWindowVisible(control))
        ui::WaitUntil([&] { return GetAncestor(WindowFromPoint(middle), GA_ROOT) == root; });
    ui::Click(middle);
}

HWND FinishList(HWND wizard)
{
    HWND list = nullptr;
    EnumChildWindows(wizard, TakeListBox, reinterpret_cast<LPARAM>(&list));
    return list;
}

std::vector<std::wstring> FinishRows(HWND list)
{
    std::vector<std::wstring> rows;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // One extra character leaves room for the terminator. The string is then cut to the length
        // LB_GETTEXT reports.
        std::wstring text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&text[0]))));
        rows.push_back(text);
    }
    return rows;
}

void ClickTickBox(HWND list, int row)
{
    RECT item {};
    // The item rectangle is in the list's client coordinates, which OnWindow turns into a screen
    // point.
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    // The tick box starts 28 pixels in at 100 %, and is 16 wide there.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // The point is the middle of the tick box, scaled to the screen's DPI. At 144 DPI, (28 + 8) *
    // 144 / 96 = 54 pixels in.
    ui::Click(ui::OnWindow(list, (28 + 8) * dpi / 96, (item.top + item.bottom) / 2));
}

ULONGLONG LastWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    // The FILETIME as a single 64-bit count of 100-nanosecond intervals. 0 when the file cannot be
    // read.
    return (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

std::vector<std::wstring> RecordedLines(const std::wstring& path)
{
    // A missing file gives no lines, and a leading UTF-8 byte order mark is dropped.
    std::string bytes = FileExists(path) ? ReadBytes(path) : std::string();
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        // A CR before each LF is dropped, and a final newline adds no empty line: "a\r\n\r\nb\r\n"
        // gives "a", "", "b".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(Wide(line));
        start = end + 1;
    }
    return lines;
}

DWORD WaitForElevatedCopy(DWORD parentId, DWORD patienceMs)
{
    DWORD copy = 0;
    ui::WaitUntil(
        [&] {
            // A fresh process snapshot is taken on every poll, so a copy that starts later is
            // still seen.
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            if (snapshot == INVALID_HANDLE_VALUE)
                return false;
            std::vector<PROCESSENTRY32W> processes;
            PROCESSENTRY32W entry {};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
                processes.push_back(entry);
            CloseHandle(snapshot);
            std::wstring program;
            for (const PROCESSENTRY32W& process : processes) {
                if (process.th32ProcessID == parentId)
                    program = process.szExeFile;
            }
            for (const PROCESSENTRY32W& process : processes) {
                // A copy is a child of the parent with the same program name, compared without
                // case. If there are several, the last one in the snapshot is taken. 0 if none
                // appears within the patience.
                if (process.th32ParentProcessID == parentId && _wcsicmp(process.szExeFile, program.c_str()) == 0)
                    copy = process.th32ProcessID;
            }
            return copy != 0;
        },
        patienceMs);
    return copy;
}

HWND FindTopLevel(const std::function<bool(HWND)>& wanted)
{
    TopLevelSearch search {&wanted, nullptr};
    EnumWindows(TakeWanted, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindWindowWithControl(DWORD processId, int controlId)
{
    // The first visible top-level window of that process that has the control.
    return FindTopLevel(
        [&](HWND window) { return ProcessOf(window) == processId && GetDlgItem(window, controlId) != nullptr; });
}

UninstallPage PageOfUninstaller(HWND window)
{
    if (!IsWindow(window) || !IsWindowVisible(window))
        return UninstallPage::None;
    // The checks run in this order: a visible OK button means ready, and a visible progress bar
    // means uninstalling. A Cancel button reading Finish means completed.
    if (ControlVisible(window, IDOK))
        return UninstallPage::Ready;
    if (ControlVisible(window, IDC_PROGRESS))
        return UninstallPage::Uninstalling;
    if (ControlText(window, IDCANCEL) == L"Finish")
        return UninstallPage::Completed;
    return UninstallPage::None;
}

HWND WaitForUninstaller(DWORD patienceMs)
{
    HWND window = nullptr;
    ui::WaitUntil(
        [&] {
            // The uninstaller is recognised by its dialog class, its "UnInstaller" caption and its
            // progress control, whatever process owns it.
            window = FindTopLevel([](HWND candidate) {
                return WindowClass(candidate) == L"#32770" && WindowText(candidate) == L"UnInstaller"
                    && GetDlgItem(candidate, IDC_PROGRESS) != nullptr;
            });
            return window != nullptr;
        },
        patienceMs);
    if (window)
        ui::WaitUntilReadyForInput(window);
    return window;
}

bool WaitForUninstallPage(HWND window, UninstallPage page, DWORD patienceMs)
{
    return ui::WaitUntil([&] { return PageOfUninstaller(window) == page; }, patienceMs);
}

DWORD ProcessOf(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

void ClickBoxButton(HWND box, int button)
{
    // The box must be in the foreground and its process idle first; then the button's middle is
    // clicked.
    ui::WaitUntilReadyForInput(box);
    ClickControl(box, button);
}
