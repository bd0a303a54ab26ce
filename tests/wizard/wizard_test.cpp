// The installer as its user meets it: a setup.exe packed by zelto-pack,
// started as the user starts it, its wizard read and clicked through, and
// what the installation left on the machine looked at afterwards.
#include "machinesnapshot.h"
#include "wizardkit.h"

#include "wizard/installwizard.h"

#include "res/dialogs.h"

#include "inuse.h"
#include "msgbox.h"
#include "screenshot.h"
#include "text.h"
#include "uidriver.h"
#include "machine.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Root of the test folders that need no administrator-only location; tests about files in use go
// under ProgramFilesRoot instead.
const std::wstring TestRoot = L"C:\\Zelto Wizard Tests\\";

// Gives the program folder with a trailing backslash, so a folder name can be appended directly,
// as ProgramFilesRoot does.
std::wstring ProgramFilesFolder()
{
    // Zeroed first, so the buffer always holds a terminated string before the expansion writes
    // into it.
    wchar_t folder[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramFiles%\\", folder, MAX_PATH);
    return folder;
}

// In the program folder, where only administrators write: a file in use
// there is replaced at the next restart (elsewhere it is not).
const std::wstring ProgramFilesRoot = ProgramFilesFolder() + L"Zelto Wizard Tests\\";
// Path of the test values under both HKCU and HKLM: the tour's script writes them there, and
// ScopedRegistryKey clears both.
const wchar_t TestKey[] = L"Software\\ZeltoTest\\Wizard";
// Ninety seconds, used wherever a whole install, its finish page or the installer's exit is waited
// for.
constexpr DWORD InstallPatienceMs = 90000;

// The parent id the recorder program wrote: its third line.
DWORD RecordedParent(const std::wstring& record)
{
    // A record such as {"a", "b", "4242"} gives 4242.
    std::vector<std::wstring> lines = RecordedLines(record);
    // Fewer than three lines gives 0, which no started installer's id equals, so the check fails
    // instead of reading past the end; a third line that is not a number makes std::stoul throw.
    return lines.size() >= 3 ? static_cast<DWORD>(std::stoul(lines[2])) : 0;
}

// Deletes the whole key tree when made and again when destroyed, so a test starts without values
// from an earlier run and leaves none behind, even when an ASSERT ends it early.
class ScopedRegistryKey {
public:
    ScopedRegistryKey(HKEY root, const wchar_t* key)
        : root_(root)
        , key_(key)
    {
        // Deleting a key that does not exist is harmless here: the return value is not looked at.
        RegDeleteTreeW(root_, key_);
    }
    ~ScopedRegistryKey() { RegDeleteTreeW(root_, key_); }

private:
    HKEY root_;
    // Holds the caller's pointer, not a copy, so the string must outlive the object; TestKey, a
    // static array, does.
    const wchar_t* key_;
};

// An interactive install clicked through its four pages: the ready page
// shows the folder, Install runs the script with the work for the user's
// process handed back to it, the finished page offers the optional
// actions, and Finish carries out the ticked ones in order.
TEST(InstallWizard, InstallsThroughItsPagesAndCarriesOutTheTickedActions)
{
    const std::wstring folder = TestRoot + L"Tour\\";
    // Declared before anything is installed, so it is destroyed after the installer has ended.
    InstallTraces traces(L"Zelto Tour", folder);
    ScopedRegistryKey userKey(HKEY_CURRENT_USER, TestKey);
    ScopedRegistryKey machineKey(HKEY_LOCAL_MACHINE, TestKey);
    ScratchFolder records;
    // The script names its record files by appending to r, and the checks below read the same
    // files back as records / name.
    const std::string r = Narrow(records.Path());
    // The waited program, with a delay of 1500, runs before later.txt is copied, which lets the
    // write times below show the order; the four entries marked "Optional - " become the finish
    // list's rows, and the last one ends in "!", which the expected rows show as unticked, without
    // the mark.
    SetupProject project(ScriptHead("Zelto Tour", folder)
        + "[ProgramVersion]\n2.5\n"
          "[CopyFile]\napp.exe\n<Destination>app.exe\n"
          "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n"
          "[CreateIcon]\n<Destination>app.exe\n<Destination>Tour.lnk\n\nTour\n"
          "[CreateIcon]\n<Destination>readme.txt\n<Destination>Readme.lnk\n\nOptional - Readme\n"
          "[Registry]\nHKCU\nSoftware\\ZeltoTest\\Wizard\nSTRING\nFolder\n<Destination>\n"
          "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Wizard\nDWORD\nCount\n7\n"
          "[RunAndWaitFile]\n<Destination>app.exe\n--record="
        + r
        + "waited.txt --delay=1500\n\n"
          "[CopyFile]\nlater.txt\n<Destination>later.txt\n"
          "[RunFile]\n<Destination>app.exe\n--record="
        + r
        + "kept.txt\nOptional - Start Tour\n"
          "[RunFile]\n<Destination>app.exe\n--record="
        + r
        + "unticked.txt\nOptional - Send feedback\n"
          "[RunFile]\n<Destination>app.exe\n--record="
        + r + "bang.txt\nOptional - Open the log!\n");
    // The recorder program is packed under the name app.exe, so every app.exe the script runs
    // writes a record.
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    project.AddFile(L"readme.txt", "Read me\r\n");
    project.AddFile(L"later.txt", "Placed after the waited program\r\n");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe);
    ASSERT_TRUE(setup.Started());
    HWND wizard = WaitForWizard(L"Zelto Tour Installer");
    ASSERT_TRUE(wizard) << "no wizard appeared";
    // The wizard belongs to a process other than the one the test started, which is what makes it
    // the elevated copy's.
    EXPECT_NE(ProcessOf(wizard), setup.Id()) << "the wizard runs in the user's process, not in its elevated copy";
    EXPECT_EQ(GetForegroundWindow(), wizard) << "the elevated copy's wizard did not come to the front";
    // An install with no terms file opens on the ready page, whose folder box shows the script's
    // folder as written.
    EXPECT_EQ(PageOf(wizard), Page::Ready);
    EXPECT_EQ(ControlText(wizard, IDC_FOLDER), folder);
    EXPECT_TRUE(ControlVisible(wizard, IDC_CHOOSE)) << "no Choose button";
    EXPECT_FALSE(ControlVisible(wizard, IDC_LICENSE_LINK)) << "a terms link without setup.lic";
    SavePainted(wizard, L"tour-ready");

    ClickControl(wizard, IDC_INSTALL);
    // Clicking Install leads through the installing page; only the finished page is waited for,
    // with the whole install's patience.
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, InstallPatienceMs)) << "the install did not finish";
    HWND list = FinishList(wizard);
    ASSERT_TRUE(list) << "no finish list";
    // Each row reads kind, title and tick (1 or 0), in script order; the optional shortcut comes
    // first because its CreateIcon section precedes the RunFile sections.
    EXPECT_EQ(FinishRows(list),
        (std::vector<std::wstring> {L"Create Icon: Readme: 1", L"Run Program: Start Tour: 1",
            L"Run Program: Send feedback: 1", L"Run Program: Open the log: 0"}));
    // Checked before Finish: optional actions wait for Finish, though the rest of the install is
    // already done.
    EXPECT_FALSE(FileExists(folder + L"Readme.lnk")) << "an optional shortcut made before Finish";
    EXPECT_EQ(GetDlgCtrlID(list), IDC_FINISH_LIST);
    // Row index 2 is the third row, "Send feedback", ticked at the start.
    ClickTickBox(list, 2);
    // The click is handled by the list's own thread, so the test polls until the row reads 0.
    EXPECT_TRUE(ui::WaitUntil([&] {
        const std::vector<std::wstring> rows = FinishRows(list);
        return rows.size() == 4 && rows[2] == L"Run Program: Send feedback: 0";
    })) << "the click did not untick the row";
    // A notification of another kind with Finish's id presses nothing; sent,
    // it has been handled when the call returns.
    DWORD_PTR answer = 0;
    // IDC_INSTALL_CANCEL serves as both Cancel and Finish, so the wizard must look at the
    // notification code and not only at the control's id.
    EXPECT_TRUE(SendMessageTimeoutW(wizard, WM_COMMAND, MAKEWPARAM(IDC_INSTALL_CANCEL, LBN_SELCHANGE),
        reinterpret_cast<LPARAM>(list), SMTO_NORMAL, ui::DefaultPatienceMs, &answer));
    EXPECT_EQ(PageOf(wizard), Page::Finished) << "a selection change pressed Finish";
    SavePainted(wizard, L"tour-finished");
    // On the finished page this control is Finish: it carries out the ticked rows and ends the
    // installer.
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << "the installer did not end after Finish";

    // Readme.lnk is made here only because its row was left ticked.
    for (const wchar_t* file : {L"app.exe", L"readme.txt", L"later.txt", L"Tour.lnk", L"Readme.lnk"})
        EXPECT_TRUE(FileExists(folder + file)) << Narrow(file) << " is missing";
    // The HKCU value holds the expanded <Destination>, the install folder with its trailing
    // backslash.
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, TestKey, L"Folder"), folder);
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, TestKey, L"Count"), 7u);
    EXPECT_TRUE(traces.Registered());
    // DisplayVersion comes from the script's [ProgramVersion] 2.5.
    EXPECT_EQ(traces.UninstallValue(L"DisplayVersion"), L"2.5");
    EXPECT_FALSE(traces.RecordPath().empty()) << "no uninstall record";

    // Programs run as the user: by the installer's first process.
    EXPECT_EQ(RecordedParent(records / L"waited.txt"), setup.Id())
        << "the waited program was not run by the user's process";
    // The ticked RunFile program also runs in the user's process, not in the elevated copy.
    EXPECT_EQ(RecordedParent(records / L"kept.txt"), setup.Id()) << "the ticked program did not run as the user";
    // later.txt is copied by the step after the waited program, so its time is no older than that
    // program's record when the install waited.
    EXPECT_LE(LastWriteTime(records / L"waited.txt"), LastWriteTime(folder + L"later.txt"))
        << "the install went on before the waited program ended";
    // Ticked actions run in list order, so the shortcut of the first row exists before the program
    // of the second row writes its record.
    EXPECT_LE(LastWriteTime(folder + L"Readme.lnk"), LastWriteTime(records / L"kept.txt"))
        << "the ticked program ran before the ticked shortcut was made";
    // The row unticked by the click did not run.
    EXPECT_FALSE(FileExists(records / L"unticked.txt")) << "an unticked program ran";
    // The row offered unticked ("Open the log!") did not run either.
    EXPECT_FALSE(FileExists(records / L"bang.txt")) << "a program offered unticked ran";
}

std::string Utf16LeWithMark(const std::wstring& text)
{
    std::string bytes = "\xFF\xFE";
    for (wchar_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// One way of saving setup.lic, with the text the terms window must show for it.
struct TermsEncoding {
    const char* name;
    std::string bytes; // setup.lic as saved
    std::wstring shown; // what the terms window must show
};

// The terms in each encoding an editor saves them in, with characters
// beyond ASCII that each can hold.
std::vector<TermsEncoding> TermsEncodings()
{
    // Both texts carry characters beyond ASCII, so showing them right depends on reading the file
    // in its encoding; the long line checks that the text is not broken at the box's width.
    const std::wstring western = L"Terms of use \u00a9 2026: caf\u00e9, \u201cquotes\u201d, 5 \u20ac\r\n"
                                 L"A paragraph written as one long line that the box does not wrap.\r\n";
    // Greek and Japanese: in no western ANSI code page.
    const std::wstring wider = western + L"\u03a9mega \u65e5\u672c\r\n";
    // The ANSI bytes are the Windows-1252 form of western; the three Unicode files carry wider,
    // which the ANSI form cannot hold.
    return {
        {"ANSI (Windows-1252)",
            "Terms of use \xA9 2026: caf\xE9, \x93quotes\x94, 5 \x80\r\n"
            "A paragraph written as one long line that the box does not wrap.\r\n",
            western},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + Narrow(wider), wider},
        {"UTF-8 without a byte-order mark", Narrow(wider), wider},
        {"UTF-16 LE with a byte-order mark", Utf16LeWithMark(wider), wider},
    };
}

// The terms link appears with "setup.lic" and opens the terms window with
// its text, in whichever encoding it was saved; Enter closes the window,
// Escape does not.
TEST(InstallWizard, TheTermsLinkOpensTheTermsInTheirEncodingWhichEnterClosesAndEscapeDoesNot)
{
    // The ANSI bytes only turn into western under that code page, so on any other the comparison
    // below could not pass.
    ASSERT_EQ(GetACP(), 1252u) << "the ANSI terms are written in Windows-1252, the test prefixes' code page";
    const std::wstring folder = TestRoot + L"Terms\\";
    // Each encoding gets its own package and installer run, so one encoding's window cannot answer
    // for another's.
    for (const TermsEncoding& encoding : TermsEncodings()) {
        SCOPED_TRACE(encoding.name);
        InstallTraces traces(L"Zelto Terms", folder);
        SetupProject project(ScriptHead("Zelto Terms", folder) + "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n");
        project.AddFile(L"readme.txt", "Read me\r\n");
        // Adding setup.lic is what makes the terms link appear.
        project.AddFile(L"setup.lic", encoding.bytes);
        const std::wstring setupExe = project.Pack();
        ASSERT_FALSE(setupExe.empty());

        InstallerRun setup(setupExe);
        HWND wizard = WaitForWizard(L"Zelto Terms Installer");
        ASSERT_TRUE(wizard);
        ASSERT_TRUE(ControlVisible(wizard, IDC_LICENSE_LINK)) << "no terms link";
        // The link's text carries the <a> markup the link control reads.
        EXPECT_EQ(ControlText(wizard, IDC_LICENSE_LINK), L"<a>Read License Agreement</a>");

        ClickControl(wizard, IDC_LICENSE_LINK);
        HWND termsWindow = nullptr;
        ASSERT_TRUE(ui::WaitUntil([&] {
            // Searched in the wizard's process: the terms window belongs to the elevated copy, not
            // to the process the test started.
            return (termsWindow = FindWindowWithControl(ProcessOf(wizard), IDC_LICENSE_TEXT)) != nullptr;
        })) << "the terms window did not open";
        SavePainted(termsWindow, L"terms");
        EXPECT_EQ(WindowText(termsWindow), L"Zelto Terms Installer");
        const std::wstring shown = ControlText(termsWindow, IDC_LICENSE_TEXT);
        EXPECT_EQ(shown, encoding.shown) << "shown: " << Narrow(shown) << "\nsaved: " << Narrow(encoding.shown);
        // A modal terms window disables its owner, the wizard, until it closes.
        EXPECT_FALSE(IsWindowEnabled(wizard)) << "the terms window is not modal";

        // Input is handled in the order it comes: once the click that
        // follows Escape has put the focus in the terms, Escape was handled.
        HWND text = GetDlgItem(termsWindow, IDC_LICENSE_TEXT);
        ui::TapKey(VK_ESCAPE);
        ClickControl(termsWindow, IDC_LICENSE_TEXT);
        // Either the focus has reached the text, which means the Escape before it was handled, or
        // the window is gone, in which case the next check fails.
        ASSERT_TRUE(ui::WaitUntil([&] { return !IsWindow(termsWindow) || FocusedControl(termsWindow) == text; }));
        EXPECT_TRUE(IsWindow(termsWindow) && IsWindowVisible(termsWindow)) << "Escape closed the terms window";
        // Now Escape is tapped with the focus in the text box, where an edit control could take it
        // for itself.
        ui::TapKey(VK_ESCAPE);
        // Pumping for half a second gives a close that Escape might cause time to happen before
        // the check.
        ui::Pump(500);
        EXPECT_TRUE(IsWindow(termsWindow) && IsWindowVisible(termsWindow))
            << "Escape with the focus in the terms closed the terms window";
        // Enter closes the window wherever the focus is, and the wizard stays on its ready page.
        ui::TapKey(VK_RETURN);
        EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(termsWindow); })) << "Enter did not close the terms window";
        EXPECT_EQ(PageOf(wizard), Page::Ready);

        // On the ready page this control is Cancel: the installer ends with 0 and installs
        // nothing.
        ClickControl(wizard, IDC_INSTALL_CANCEL);
        EXPECT_EQ(setup.ExitCode(30000), 0u) << "Cancel on the ready page did not end the installer";
        EXPECT_FALSE(FileExists(folder + L"readme.txt")) << "Cancel on the ready page installed";
    }
}

// Tab walks the ready page in the order it reads: folder, Choose, terms
// link, Cancel, Install. Install has the focus first, Cancel while the
// install runs and Finish on the finish page, so Enter always presses the
// button the page is about.
TEST(InstallWizard, TheFocusFollowsThePageAndTabGoesInScreenOrder)
{
    const std::wstring folder = TestRoot + L"Keys\\";
    InstallTraces traces(L"Zelto Keys", folder);
    ScratchFolder records;
    // The waited program's delay of 3000 keeps the installing page up long enough to check its
    // focus.
    SetupProject project(ScriptHead("Zelto Keys", folder)
        + "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n"
          "[RunAndWaitFile]\n"
        + Narrow(ProgramFolder()) + "quiet-recorder.exe\n--record=" + Narrow(records.Path())
        + "slow.txt --delay=3000\n\n");
    project.AddFile(L"readme.txt", "Read me\r\n");
    // With a terms file, the terms link is one of the controls that Tab walks.
    project.AddFile(L"setup.lic", "Terms\r\n");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe, L"--exitcode");
    HWND wizard = WaitForWizard(L"Zelto Keys Installer");
    ASSERT_TRUE(wizard);
    // Both lambdas read the focus anew on each call, as the checks below poll.
    auto focusedId = [&] { return GetDlgCtrlID(FocusedControl(wizard)); };
    auto focused = [&] { return Narrow(WindowText(FocusedControl(wizard))); };
    // The first wait gives the wizard time to set its first focus on Install.
    EXPECT_TRUE(ui::WaitUntil([&] { return focusedId() == IDC_INSTALL; })) << "the first focus is on " << focused();
    // The window's own close button comes first, as it sits above the page.
    const std::wstring order[] = {L"Close", folder, L"Choose", L"<a>Read License Agreement</a>", L"Cancel", L"Install"};
    for (const std::wstring& expected : order) {
        ui::TapKey(VK_TAB);
        EXPECT_TRUE(ui::WaitUntil([&] { return WindowText(FocusedControl(wizard)) == expected; }))
            << "Tab went to " << focused() << " instead of " << Narrow(expected);
    }
    // Enter lands on Install, focused again after the full round of Tabs.
    ui::TapKey(VK_RETURN);
    ASSERT_TRUE(WaitForPage(wizard, Page::Installing)) << "Enter on Install did not start the install";
    // While installing, the button with IDC_INSTALL_CANCEL is Cancel; on the finish page the same
    // id is Finish.
    EXPECT_TRUE(ui::WaitUntil([&] { return focusedId() == IDC_INSTALL_CANCEL; }))
        << "while installing the focus is on " << focusedId();
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, InstallPatienceMs));
    EXPECT_TRUE(ui::WaitUntil([&] { return focusedId() == IDC_INSTALL_CANCEL; }))
        << "on the finish page the focus is on " << focusedId();
    // Space presses the focused button, Finish, and ends the installer.
    ui::TapKey(VK_SPACE);
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << "Space on Finish did not end the installer";
    EXPECT_TRUE(FileExists(folder + L"readme.txt"));
}

// "Cancel Install?" while a program of the install runs: No goes on, Yes
// ends the install there, before the uninstaller is registered, and the
// finish page follows.
TEST(InstallWizard, CancellingDuringTheInstallAsksAndYesStopsIt)
{
    const std::wstring folder = TestRoot + L"Cancel\\";
    InstallTraces traces(L"Zelto Cancel", folder);
    // The packed installer runs a program that keeps the installing page up until Release.
    const SlowSetup packed("Zelto Cancel", folder);
    ASSERT_FALSE(packed.Exe().empty());

    InstallerRun setup(packed.Exe());
    HWND wizard = WaitForWizard(L"Zelto Cancel Installer");
    ASSERT_TRUE(wizard);
    ClickControl(wizard, IDC_INSTALL);
    ASSERT_TRUE(WaitForPage(wizard, Page::Installing));

    // Both questions must match this title, text, Yes and No buttons and question icon.
    const ShownBox question {L"Zelto Cancel Installer", L"Cancel Install?", {IDYES, IDNO}, BoxIcon::Question};
    HWND box = AskToCancel(wizard);
    ASSERT_TRUE(box) << "no question";
    EXPECT_EQ(Inspect(box), question);
    // No must leave the install running.
    ClickBoxButton(box, IDNO);
    ASSERT_TRUE(ui::WaitUntil([&] { return !IsWindow(box); }));
    // The answer has been acted on once the wizard's thread answers again.
    EXPECT_TRUE(ui::RoundTrip(wizard)) << "the wizard did not answer after No";
    EXPECT_EQ(PageOf(wizard), Page::Installing) << "No did not leave the install running";

    // A second question must be possible after No.
    box = AskToCancel(wizard);
    ASSERT_TRUE(box) << "no question the second time";
    EXPECT_EQ(Inspect(box), question);
    ClickBoxButton(box, IDYES);
    // The program is released only after Yes, so the cancel is answered while the install still
    // waits on it.
    packed.Release();
    // The install is rolled back, and the finish page tells the run was
    // incomplete; Finish ends it.
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished)) << "Yes did not lead to the finish page";
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(wizard); })) << "Finish did not close the wizard";
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << "the installer did not end after the cancel";
    // The readme copy follows the released program in the script, so its absence shows the install
    // stopped there.
    EXPECT_FALSE(FileExists(folder + L"readme.txt")) << "the install went on after the cancel";
    EXPECT_FALSE(traces.Registered()) << "a cancelled install was registered";
    EXPECT_TRUE(traces.RecordPath().empty()) << "a cancelled install left an uninstall record";
}

// "--silent": nothing waits for a click, and with no restart pending the
// installer ends by itself.
TEST(SilentInstall, RunsWithoutAWindowWaitingAndEndsByItself)
{
    const std::wstring folder = TestRoot + L"Silent\\";
    InstallTraces traces(L"Zelto Silent", folder);
    ScratchFolder records;
    // The [Message] question lies between the two copies; later.txt being there shows the silent
    // run went past it without stopping.
    SetupProject project(ScriptHead("Zelto Silent", folder)
        + "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n"
          "[CreateIcon]\n<Destination>readme.txt\n<Destination>Optional.lnk\n\nOptional - Readme\n"
          "[Message]\nQuestion\nGo on?\n"
          "[CopyFile]\nlater.txt\n<Destination>later.txt\n");
    project.AddFile(L"readme.txt", "Read me\r\n");
    project.AddFile(L"later.txt", "After the question\r\n");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe, L"--silent");
    // The sweepers watch both processes, the user's and its elevated copy, for any box shown.
    const DWORD copy = WaitForElevatedCopy(setup.Id());
    BoxSweeper parentBoxes(setup.Id());
    BoxSweeper copyBoxes(copy);
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << "the silent install did not end by itself";
    // Finish gives every box seen; an empty list means none was shown.
    EXPECT_EQ(copyBoxes.Finish(), std::vector<ShownBox>()) << "a silent install asked something";
    EXPECT_EQ(parentBoxes.Finish(), std::vector<ShownBox>());
    EXPECT_TRUE(FileExists(folder + L"readme.txt"));
    EXPECT_TRUE(FileExists(folder + L"later.txt"));
    // A silent install carries out no optional action.
    EXPECT_FALSE(FileExists(folder + L"Optional.lnk")) << "an optional shortcut in a silent install";
    EXPECT_TRUE(traces.Registered());
}

// A file in use is replaced at the next restart; a silent install then
// asks Windows for the restart by itself, unless "--noautoreboot".
TEST(SilentInstall, AFileInUseEndsInARestartUnlessNoAutoReboot)
{
    // Under the program folder, so the held file is replaced at the next restart, as the comment
    // at ProgramFilesRoot says.
    const std::wstring folder = ProgramFilesRoot + L"In Use\\";
    InstallTraces traces(L"Zelto In Use", folder);
    ScratchFolder scratch;
    const std::wstring restartLog = scratch / L"restarts.txt";
    // The package built with Runtime::ObservingRestarts writes its restart requests to the file
    // this variable names.
    SetEnvironmentVariableW(RestartLogVariable, restartLog.c_str());
    SetupProject project(ScriptHead("Zelto In Use", folder)
        + "[NoOfferUninstallOld]\n"
          "[CopyFile]\nbusy.txt\n<Destination>busy.txt\n");
    project.AddFile(L"busy.txt", "The new version\r\n");
    const std::wstring setupExe = project.Pack(Runtime::ObservingRestarts);
    ASSERT_FALSE(setupExe.empty());

    CreateDirectoryW(ProgramFilesRoot.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    // The old version exists before any install, so busy.txt is a file to replace, not a new one.
    WriteBytes(folder + L"busy.txt", "The old version\r\n");
    // The silent run asks for one restart, logged as this line; with "--noautoreboot" nothing is
    // asked.
    struct Case {
        const wchar_t* arguments;
        std::vector<std::wstring> restarts;
    } const cases[] = {
        {L"--silent", {L"InitiateShutdown 40 System Restarting in 40 seconds"}},
        {L"--silent --noautoreboot", {}},
    };
    for (const Case& c : cases) {
        // The log is cleared before each case, so each case's lines are its own.
        DeleteFileW(restartLog.c_str());
        // Holding busy.txt open for the whole run forces the replace to wait for the restart; the
        // holder closes at the end of each case.
        FileHolder program(folder + L"busy.txt");
        ASSERT_TRUE(program.Holding());
        InstallerRun setup(setupExe, c.arguments);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << Narrow(c.arguments) << ": the install stopped on something";
        // A missing log, as in the second case, must read as no lines.
        EXPECT_EQ(RecordedLines(restartLog), c.restarts) << Narrow(c.arguments);
        // The replace is queued either way; only the restart request differs between the cases.
        EXPECT_NE(PendingRenames().find(folder + L"busy.txt"), std::wstring::npos)
            << Narrow(c.arguments) << ": the file in use is not replaced at the restart";
        // The file held during the install keeps its old content until the restart.
        EXPECT_EQ(ReadBytes(folder + L"busy.txt"), "The old version\r\n");
    }
    // Removes the queued renames under the folder, so no later restart of the test machine
    // replaces the file.
    ForgetPendingRenamesUnder(folder);
    SetEnvironmentVariableW(RestartLogVariable, nullptr);
    RemoveTree(ProgramFilesRoot);
}

// One way the install folder is chosen: the script sections, a setup before the run, the command
// line and the folder that must receive readme.txt.
struct FolderRuleCase {
    const char* name;
    std::string sections;
    std::function<void()> before;
    std::wstring arguments;
    std::wstring expected;
};

// Where a silent install goes: the script, a remembered folder, a
// shortcut's folder, the earlier installation, the command line.
TEST(InstallFolder, FollowsTheScriptTheMachineAndTheCommandLine)
{
    // Also the value name under Software\ZeltoInstall that "[SaveInstallPath]" reads.
    const std::wstring project = L"Zelto Folders";
    const std::wstring scriptFolder = TestRoot + L"Script\\";
    const std::wstring remembered = TestRoot + L"Remembered\\";
    const std::wstring located = TestRoot + L"Located\\";
    const std::wstring earlier = TestRoot + L"Earlier\\";
    const std::wstring quoted = TestRoot + L"Quoted Folder\\";
    // Where only administrators write: the Start menu of all users.
    const std::wstring shortcut = ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelto Folders Located.lnk";
    // Every case's script names scriptFolder, so every other expected folder proves the script's
    // folder was overridden.
    const std::string head = ScriptHead("Zelto Folders", scriptFolder) + "[NoOfferUninstallOld]\n";
    const std::string copy = "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n";
    // Set inside the loop before each case's setup runs, so the last case's first install uses the
    // same package as its second.
    std::wstring earlierSetup;
    const FolderRuleCase cases[] = {
        {"script", head + copy, {}, L"--silent", scriptFolder},
        {"remembered", head + "[SaveInstallPath]\nZelto Folders\n" + copy,
            [&] {
                // The size counts the terminating null: a path of 10 characters is stored as 22
                // bytes.
                RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\ZeltoInstall", project.c_str(), REG_SZ,
                    remembered.c_str(), static_cast<DWORD>((remembered.size() + 1) * sizeof(wchar_t)));
            },
            L"--silent", remembered},
        {"shortcut", head + "[LocateInstall]\n" + Narrow(shortcut) + "\n" + copy,
            [&] { ASSERT_TRUE(SaveShortcut(shortcut, located + L"app.exe")); },
            L"--silent", located},
        {"quoted --installto", head + copy, {}, L"--silent --installto=\"" + quoted + L"\"", quoted},
        {"earlier installation", head + copy,
            [&] {
                // The first install goes to the named folder and registers it as the earlier
                // installation.
                InstallerRun first(earlierSetup, L"--silent --installto=\"" + earlier + L"\"");
                EXPECT_EQ(first.ExitCode(InstallPatienceMs), 0u);
                ASSERT_TRUE(FileExists(earlier + L"readme.txt")) << "the first install did not go to the named folder";
                // Its readme is deleted, so a readme found there afterwards can only come from the
                // second install.
                DeleteFileW((earlier + L"readme.txt").c_str());
            },
            L"--silent", earlier},
    };
    for (const FolderRuleCase& c : cases) {
        // No folder is given, since the folder differs by case.
        InstallTraces traces(project, L"");
        // Every candidate folder is cleared before each case, so a readme from an earlier case
        // cannot count.
        for (const std::wstring& folder : {scriptFolder, remembered, located, earlier, quoted})
            RemoveTree(folder);
        SetupProject setupProject(c.sections);
        setupProject.AddFile(L"readme.txt", "Read me\r\n");
        const std::wstring setupExe = setupProject.Pack();
        ASSERT_FALSE(setupExe.empty()) << c.name;
        // Must come before before(), which the last case uses to install this same package first.
        earlierSetup = setupExe;
        if (c.before)
            c.before();
        InstallerRun setup(setupExe, c.arguments);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << c.name;
        EXPECT_TRUE(FileExists(c.expected + L"readme.txt")) << c.name << ": not installed to " << Narrow(c.expected);
        // For the script case the file there is the expected one, so the check is skipped.
        if (c.expected != scriptFolder) {
            EXPECT_FALSE(FileExists(scriptFolder + L"readme.txt")) << c.name << ": installed to the script's folder";
        }
    }
    for (const std::wstring& folder : {scriptFolder, remembered, located, earlier, quoted})
        RemoveTree(folder);
    // Removes the all-users shortcut the shortcut case made.
    DeleteFileW(shortcut.c_str());
}

// "[Windows Version]" 4: on 32-bit Windows the user is told and nothing is
// installed; on 64-bit Windows the install runs in 64-bit mode, so
// "<Program Files>" is the 64-bit program folder.
TEST(WindowsVersion, FourNeedsSixtyFourBitWindowsAndInstallsThereInSixtyFourBitMode)
{
    SetupProject project("[Project Name]\nZelto Sixty Four\n[Windows Version]\n4\n"
                         "[Install To]\n<Program Files>Zelto Sixty Four\\\n"
                         "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n"
                         "[CopyFile]\napp.exe\n<Destination>app.exe\n");
    project.AddFile(L"readme.txt", "Read me\r\n");
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    // A 32-bit test process on 64-bit Windows sees %ProgramFiles% as the 32-bit folder, so the
    // 64-bit one is read from %ProgramW6432%.
    const bool wow64 = On64BitWindows();
    wchar_t programFiles[MAX_PATH] = {};
    ExpandEnvironmentStringsW(wow64 ? L"%ProgramW6432%\\Zelto Sixty Four\\" : L"%ProgramFiles%\\Zelto Sixty Four\\",
        programFiles, MAX_PATH);
    const std::wstring folder = programFiles;
    InstallTraces traces(L"Zelto Sixty Four", folder);

    ScratchFolder logs;
    // The log path is quoted, since the scratch folder may contain spaces.
    InstallerRun setup(setupExe, L"--silent --log=\"" + (logs / L"setup.log") + L"\"");
    const DWORD copy = WaitForElevatedCopy(setup.Id());
    BoxSweeper boxes(copy);
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u);
    EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>()) << "a silent install showed a message";
    // On 64-bit Windows the files go to the 64-bit program folder; otherwise nothing is installed
    // and the message shows only in the log.
    if (wow64) {
        EXPECT_TRUE(FileExists(folder + L"readme.txt")) << "not installed to " << Narrow(folder);
        EXPECT_TRUE(traces.Registered());
    } else {
        // Silent: the user is told in the log.
        const std::string logged = ReadBytes(logs / L"setup.log");
        EXPECT_NE(logged.find("Message \"This install requires Windows 64 bit or above.\" not shown in a silent run"),
            std::string::npos)
            << logged;
        EXPECT_FALSE(FileExists(folder + L"readme.txt")) << "installed on 32-bit Windows";
        EXPECT_FALSE(traces.Registered());
    }
}

// Cancel at the offer to remove an earlier version ends the install on the
// finished page as incomplete: nothing installed, no finish list, nothing
// registered, and Finish closes the wizard.
TEST(InstallWizard, CancelAtTheEarlierVersionShowsTheIncompletePage)
{
    const std::wstring folder = TestRoot + L"Incomplete\\";
    InstallTraces traces(L"Zelto Incomplete", folder);
    // A registered uninstall command under the project's name makes the installer offer to remove
    // an earlier version; the files it names need not exist.
    const std::wstring earlier = L"\"C:\\Earlier\\ZeltoUninstall.exe\" --uninstall=\"C:\\Earlier\\record.dat\"";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelto Incomplete",
        L"UninstallString", REG_SZ, earlier.c_str(), static_cast<DWORD>((earlier.size() + 1) * sizeof(wchar_t)));
    SetupProject project(ScriptHead("Zelto Incomplete", folder)
        + "[ProgramVersion]\n2.0\n"
          "[CopyFile]\napp.exe\n<Destination>app.exe\n"
          "[RunFile]\n<Destination>app.exe\n\nOptional - Start it\n");
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe);
    HWND wizard = WaitForWizard(L"Zelto Incomplete Installer");
    ASSERT_TRUE(wizard);
    ClickControl(wizard, IDC_INSTALL);
    HWND box = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(ProcessOf(wizard))) != nullptr; }, InstallPatienceMs))
        << "no offer to remove the earlier version";
    // The offer has Yes, No and Cancel; Cancel stops the whole install.
    EXPECT_EQ(Inspect(box).buttons, (std::set<int> {IDYES, IDNO, IDCANCEL}));
    ClickBoxButton(box, IDCANCEL);
    ASSERT_TRUE(WaitForPage(wizard, Page::Finished, InstallPatienceMs));
    SavePainted(wizard, L"incomplete");
    // An incomplete install has no finish list at all, not an empty one.
    EXPECT_EQ(FinishList(wizard), nullptr) << "an incomplete install offers finish actions";
    EXPECT_FALSE(FileExists(folder + L"app.exe")) << "installed after Cancel";
    // The uninstall entry still holds the earlier command, so the cancelled install wrote no entry
    // of its own over it.
    EXPECT_EQ(traces.UninstallValue(L"UninstallString"), earlier) << "the incomplete install was registered";
    EXPECT_TRUE(traces.RecordPath().empty()) << "the incomplete install wrote an uninstall record";
    // Finish closes the wizard, and the installer ends with 0.
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(30000), 0u) << "Finish did not close the incomplete install's wizard";
}

// "Choose": the user picks a folder in the folder chooser, and the folder
// text's own name is kept under it, also when choosing again. The folder
// is picked in the chooser's tree, where Wine's chooser takes it from (it
// does not read its folder box): on the desktop, the tree's first level.
TEST(InstallWizard, ChooseKeepsTheApplicationsFolderNameUnderTheChosenFolder)
{
    // No folder is given: the chosen folder is removed at the end instead.
    InstallTraces traces(L"Zelto Chooser", L"");
    wchar_t desktop[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop), S_OK);
    const std::wstring chosen = std::wstring(desktop) + L"\\Zelto Chosen";
    // The folder must exist, so the chooser's tree lists it under the desktop.
    CreateDirectoryW(chosen.c_str(), nullptr);
    // "[Install To]" ends in "Example Viewer" without a backslash; the folder box is expected to
    // show that name under the chosen folder with one.
    SetupProject project("[Project Name]\nZelto Chooser\n[Install To]\n<Program Files>\\Example Viewer\n"
                         "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n");
    project.AddFile(L"readme.txt", "Read me\r\n");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe);
    HWND wizard = WaitForWizard(L"Zelto Chooser Installer");
    ASSERT_TRUE(wizard);
    // The second round checks that choosing again keeps one "Example Viewer", not the name twice.
    for (int round = 0; round < 2; ++round) {
        ClickControl(wizard, IDC_CHOOSE);
        HWND chooser = nullptr;
        ASSERT_TRUE(ui::WaitUntil([&] {
            // The chooser is the other top-level window of the wizard's process that holds a tree
            // control.
            chooser = FindTopLevel([&](HWND window) {
                return window != wizard && ProcessOf(window) == ProcessOf(wizard)
                    && FindWindowExW(window, nullptr, L"SysTreeView32", nullptr) != nullptr;
            });
            return chooser != nullptr;
        })) << "no folder chooser";
        ASSERT_TRUE(ui::WaitUntilReadyForInput(chooser)) << "the folder chooser did not come to the front";
        SavePainted(chooser, L"chooser");
        HWND tree = FindWindowExW(chooser, nullptr, L"SysTreeView32", nullptr);
        RECT box {};
        GetWindowRect(tree, &box);
        // A click just inside the tree's lower right corner gives it the focus for the keys that
        // follow.
        ui::Click(POINT {box.right - 20, box.bottom - 10});
        // The tree handles the keys in the order they come: it opens the
        // desktop, finds the typed folder, and then takes it.
        ui::TapKey(VK_HOME);
        ui::TapKey(VK_RIGHT);
        ui::Type(L"Zelto Chosen");
        ui::TapKey(VK_RETURN);
        EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(chooser); })) << "the chooser did not close";
        EXPECT_TRUE(ui::WaitUntil([&] { return ControlText(wizard, IDC_FOLDER) == chosen + L"\\Example Viewer\\"; }))
            << "round " << round << ": the folder box shows " << Narrow(ControlText(wizard, IDC_FOLDER));
    }
    ClickControl(wizard, IDC_INSTALL_CANCEL);
    EXPECT_EQ(setup.ExitCode(30000), 0u);
    // Removes the chosen folder from the desktop.
    RemoveTree(chosen);
}

// The user's process started, its elevated copy could not be (as when the
// user declines the consent prompt): here the copy's program is renamed
// away between the start of the user's process and its relaunch, so that
// ShellExecuteExW really fails. The installer ends without a word.
TEST(TwoProcessInstall, ACopyThatCannotStartEndsTheInstallerQuietly)
{
    const std::wstring folder = TestRoot + L"Declined\\";
    InstallTraces traces(L"Zelto Declined", folder);
    const ReadmeSetup packed("Zelto Declined", folder);
    const std::wstring& setupExe = packed.Exe();
    ASSERT_FALSE(setupExe.empty());

    // CreateProcessW may write into the command line, so it is passed as a writable buffer.
    std::wstring commandLine = Quoted(setupExe);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    // Started suspended, so the rename happens before the process can start its copy.
    ASSERT_TRUE(CreateProcessW(setupExe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
        nullptr, &startup, &started));
    const bool renamed = MoveFileW(setupExe.c_str(), (setupExe + L".away").c_str()) != FALSE;
    // The sweeper starts before the process runs, so no box it shows is missed.
    BoxSweeper boxes(started.dwProcessId);
    ResumeThread(started.hThread);
    const bool ended = WaitForSingleObject(started.hProcess, InstallPatienceMs) == WAIT_OBJECT_0;
    // STILL_ACTIVE remains if the process never ended, which fails the exit-code check.
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(started.hProcess, &exitCode);
    // A process that did not end is killed, so it leaves nothing running behind the test.
    if (!ended)
        TerminateProcess(started.hProcess, 1);
    // The handles are closed before the checks, so a failing ASSERT below cannot leave them open.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);

    ASSERT_TRUE(renamed) << "the program could not be moved away";
    EXPECT_TRUE(ended) << "the user's process did not end";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(boxes.Finish(), std::vector<ShownBox>()) << "a message after the copy could not start";
    // A patience of 0 only looks at what is running now.
    EXPECT_EQ(WaitForElevatedCopy(started.dwProcessId, 0), 0u) << "an elevated copy started after all";
    EXPECT_FALSE(FileExists(folder + L"readme.txt"));
    EXPECT_FALSE(traces.Registered());
}

// One input to the disk line, in kilobytes required and megabytes free, with its expected text.
struct DiskLineCase {
    uint64_t totalKb;
    int64_t freeMb;
    const wchar_t* expected;
};

TEST(DiskLine, ShowsTheRequiredMegabytesAndTheFreeSpaceInGigabytesWhenLarge)
{
    // 300 KB and 0 KB both show 1 MB; 4000 MB free stays in megabytes and 4001 MB shows as 3 GB,
    // 4001 / 1024 rounded down; 117 * 1024 + 300 MB shows as 117 GB; 6000 MB free next to 5000 MB
    // required stays in megabytes.
    const DiskLineCase cases[] = {
        {50 * 1024, 117 * 1024 + 300, L"50 MB Required, 117 GB Free"},
        {50 * 1024, 3500, L"50 MB Required, 3500 MB Free"},
        {300, 3500, L"1 MB Required, 3500 MB Free"},
        {0, 0, L"1 MB Required, 0 MB Free"},
        {1024, 4000, L"1 MB Required, 4000 MB Free"},
        {1024, 4001, L"1 MB Required, 3 GB Free"},
        {5000 * 1024, 6000, L"5000 MB Required, 6000 MB Free"},
        {2 * 1024 * 1024, 10 * 1024 * 1024, L"2048 MB Required, 10240 GB Free"},
    };
    // The case's input is printed with a failure, so the failing row can be found.
    for (const DiskLineCase& c : cases)
        EXPECT_STREQ(DiskLineText(c.totalKb, c.freeMb).Text(), c.expected) << c.totalKb << " KB, " << c.freeMb << " MB";
}

// A painted window of ours: mostly its light page, not the black of a
// window that has not painted yet.
bool LooksPainted(const Screenshot& shot)
{
    // A pixel counts as light when each of its three low bytes is above 0xC0.
    size_t light = 0;
    for (uint32_t pixel : shot.pixels)
        light += (pixel & 0xFF) > 0xC0 && (pixel >> 8 & 0xFF) > 0xC0 && (pixel >> 16 & 0xFF) > 0xC0;
    // More than half must be light: of 100 pixels, 51; an empty shot never looks painted.
    return !shot.pixels.empty() && light * 2 > shot.pixels.size();
}

// Every page of the wizard, the terms window and the focus window at 100 %
// and 150 % display scale, saved under build/screenshots for people to
// look at, each once it has been painted; the windows grow with the scale.
// The programs the install and the finish page run wait for the test's
// release, so that their pages stay until their pictures are taken.
TEST(Gallery, EveryWindowOfAnInstallAtEachScale)
{
    // LogPixels is set before the installer starts and removed once the wizard is up, so only that
    // run sees the scale.
    const wchar_t desktopKey[] = L"Control Panel\\Desktop";
    const std::wstring folder = ProgramFilesRoot + L"Gallery\\";
    ScratchFolder scratch;
    const std::wstring restartLog = scratch / L"restarts.txt";
    // The package built with Runtime::ObservingRestarts logs the ticked restart to this file
    // instead of restarting.
    SetEnvironmentVariableW(RestartLogVariable, restartLog.c_str());
    const std::string r = Narrow(scratch.Path());
    // The first waited program keeps the installing page up until installed.txt exists; the ticked
    // one on the finish page keeps the processing page up until processed.txt exists; "Release
    // notes!" is offered unticked.
    SetupProject project("[Project Name]\nZelto Gallery\n[ProgramVersion]\n1.0\n[NoOfferUninstallOld]\n"
                         "[Install To]\n"
        + Narrow(folder)
        + "\n"
          "[Action]\nPreparing the gallery\n"
          "[RunAndWaitFile]\n"
        + Narrow(ProgramFolder()) + "quiet-recorder.exe\n--record=" + r + "slow.txt --until=" + r
        + "installed.txt\n\n"
          "[Action]\nCopying the gallery\n"
          "[CopyFile]\napp.exe\n<Destination>app.exe\n"
          "[CopyFile]\nbusy.txt\n<Destination>busy.txt\n"
          "[CreateIcon]\n<Destination>app.exe\n<Destination>Gallery.lnk\n\nOptional - Zelto Gallery\n"
          "[RunAndWaitFile]\n<Destination>app.exe\n--record="
        + r
        + "viewer.txt --until=" + r + "processed.txt\nOptional - Zelto Gallery\n"
          "[RunFile]\n<Destination>app.exe\n--record="
        + r + "notes.txt\nOptional - Release notes!\n");
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    project.AddFile(L"busy.txt", "New\r\n");
    project.AddFile(L"setup.lic", "Zelto Gallery terms\r\n\r\nUse it, share it, enjoy it.\r\n");
    const std::wstring setupExe = project.Pack(Runtime::ObservingRestarts);
    ASSERT_FALSE(setupExe.empty());

    for (DWORD dpi : {96u, 144u}) {
        InstallTraces traces(L"Zelto Gallery", folder);
        CreateDirectoryW(ProgramFilesRoot.c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        // busy.txt is written and held open in each round, so the finish page offers a restart.
        WriteBytes(folder + L"busy.txt", "Old\r\n");
        FileHolder busy(folder + L"busy.txt");
        const std::wstring scale = L"-" + std::to_wstring(dpi) + L".png";
        // Returns the shot, so a caller can check its size and pixels.
        auto save = [&](HWND window, const wchar_t* name,
                        const std::function<bool(const Screenshot&)>& looksRight = nullptr) {
            Screenshot shot;
            EXPECT_TRUE(CapturePainted(window, shot, looksRight)) << Narrow(name) << ": not painted";
            EXPECT_TRUE(shot.SavePng(ScreenshotFolder() + L"gallery-" + name + scale)) << Narrow(name);
            return shot;
        };
        // Writing the named file, even empty, releases the program waiting for it.
        auto release = [&](const wchar_t* name) { WriteBytes(scratch / name, ""); };

        RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
        InstallerRun setup(setupExe);
        HWND focus = nullptr;
        // Any top-level window of the user's process is taken as the focus window, since the
        // wizard belongs to the elevated copy.
        ui::WaitUntil([&] {
            focus = FindTopLevel([&](HWND window) { return ProcessOf(window) == setup.Id(); });
            return focus != nullptr;
        });
        HWND wizard = WaitForWizard(L"Zelto Gallery Installer");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
        ASSERT_TRUE(wizard) << dpi << " DPI";
        ASSERT_TRUE(focus) << "no focus window";
        // The focus window lies under the wizard: the wizard is moved off
        // the screen while the focus window, uncovered, paints itself.
        RECT placed {};
        GetWindowRect(wizard, &placed);
        // Moved to the screen's right edge, fully off it, keeping its size and place in the order.
        SetWindowPos(wizard, nullptr, GetSystemMetrics(SM_CXSCREEN), 0, 0, 0,
            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        save(focus, L"focus-window", LooksPainted);
        // Put back where it was before the ready page is captured.
        SetWindowPos(wizard, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetForegroundWindow(wizard);
        ASSERT_TRUE(ui::WaitUntilReadyForInput(wizard));
        const Screenshot ready = save(wizard, L"ready");
        // 399 * 3 / 2 is 598 in integer steps, so the shot must be at least 598 pixels wide at 96
        // DPI and 897 at 144.
        EXPECT_GE(ready.width, static_cast<int>(399 * 3 / 2 * dpi / 96)) << "the wizard did not grow with the scale";
        // The terms link lies on the page's gradient without a box of its own:
        // inside its rectangle, clear of the text, the page's colour shows.
        RECT page {}, link {};
        GetWindowRect(wizard, &page);
        GetWindowRect(GetDlgItem(wizard, IDC_LICENSE_LINK), &link);
        // Two pixels above the link's bottom edge, counted from the window's top, as the shot is.
        const int row = link.bottom - 2 - page.top;
        // The shot is taken to start at the window's top-left corner, so screen x is moved by
        // page.left.
        auto pixel = [&](int x) { return ready.pixels[static_cast<size_t>(row) * ready.width + (x - page.left)]; };
        // Three pixels inside and three outside the link's right edge must match.
        EXPECT_EQ(pixel(link.right - 3), pixel(link.right + 3)) << "the terms link paints a box of its own";

        ClickControl(wizard, IDC_LICENSE_LINK);
        HWND terms = nullptr;
        ASSERT_TRUE(ui::WaitUntil(
            [&] { return (terms = FindWindowWithControl(ProcessOf(wizard), IDC_LICENSE_TEXT)) != nullptr; }));
        save(terms, L"terms");
        // Enter closes the terms window before Install is clicked.
        ui::TapKey(VK_RETURN);
        ASSERT_TRUE(ui::WaitUntil([&] { return !IsWindow(terms); }));

        ClickControl(wizard, IDC_INSTALL);
        ASSERT_TRUE(WaitForPage(wizard, Page::Installing));
        save(wizard, L"installing");
        // The installing page is captured before its program is released.
        release(L"installed.txt");
        ASSERT_TRUE(WaitForPage(wizard, Page::Finished, InstallPatienceMs));
        HWND list = FinishList(wizard);
        ASSERT_TRUE(list);
        // The held busy.txt adds a ticked restart row after the script's optional rows.
        EXPECT_EQ(FinishRows(list),
            (std::vector<std::wstring> {L"Create Icon: Zelto Gallery: 1", L"Run Program: Zelto Gallery: 1",
                L"Run Program: Release notes: 0", L"Restart Computer [Required to Finalize Setup]: 1"}));
        save(wizard, L"finished");
        ClickControl(wizard, IDC_INSTALL_CANCEL);
        // Finish runs the ticked waited program, so the processing page stays until processed.txt
        // is written.
        ASSERT_TRUE(WaitForPage(wizard, Page::ProcessingActions));
        save(wizard, L"processing");
        release(L"processed.txt");
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u);
        // Exactly one restart was asked for: the ticked restart row.
        EXPECT_EQ(RecordedLines(restartLog).size(), 1u) << "the ticked restart was not asked for";
        DeleteFileW(restartLog.c_str());
        // Released and forgotten each round, so the next round can write busy.txt again and no
        // real restart replaces it.
        busy.Release();
        ForgetPendingRenamesUnder(folder);
    }
    SetEnvironmentVariableW(RestartLogVariable, nullptr);
    RemoveTree(ProgramFilesRoot);
}


// The page that asks who an "either" setup installs for, as the user's own
// process shows it before anything asks for administrator rights, at
// each scale: it grows with the scale, and Cancel there ends the run.
TEST(Gallery, ThePageThatAsksWhoTheInstallIsForAtEachScale)
{
    const wchar_t desktopKey[] = L"Control Panel\\Desktop";
    // "[Install For] either" makes the user's process ask whom the install is for, before any
    // administrator rights.
    SetupProject project("[Project Name]\nZelto Scope Gallery\n[Install For]\neither\n[Install To]\n<Program Files>"
                         "Zelto Scope Gallery\\\n[CopyFile]\nnotes.txt\n<Destination>notes.txt\n");
    project.AddFile(L"notes.txt", "notes");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());
    for (DWORD dpi : {96u, 144u}) {
        RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
        // Started as the user, the page comes from the user's own process, found by its
        // IDC_FOR_USER control.
        InstallerRun setup(setupExe, L"--exitcode", StartedAs::TheUser);
        HWND page = nullptr;
        // Sixty seconds of patience for the page to appear.
        ui::WaitUntil([&] { return (page = FindWindowWithControl(setup.Id(), IDC_FOR_USER)) != nullptr; }, 60000);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
        ASSERT_TRUE(page) << dpi << " DPI: no page asked who the install is for";
        ASSERT_TRUE(ui::WaitUntilReadyForInput(page));
        Screenshot shot;
        EXPECT_TRUE(CapturePainted(page, shot)) << "not painted";
        EXPECT_TRUE(shot.SavePng(ScreenshotFolder() + L"gallery-install-for-" + std::to_wstring(dpi) + L".png"));
        // At 144 DPI the page must be at least 897 pixels wide, as the wizard at 903.
        EXPECT_GE(shot.width, static_cast<int>(399 * 3 / 2 * dpi / 96)) << "the page did not grow with the scale";
        ClickControl(page, IDCANCEL);
        // The run ended by Cancel on this page must give this exit code.
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 1602u) << "Cancel on the page";
    }
}

// "Cancel Install?" answered Yes mid-install, after a file of the user's
// was replaced: the progress page says the changes are rolled back, the
// finish page that the computer was left as it was, and it is, to the
// snapshot, at each scale.
TEST(Gallery, ACancelledInstallIsRolledBackAndSaysSoAtEachScale)
{
    const wchar_t desktopKey[] = L"Control Panel\\Desktop";
    const std::wstring folder = ProgramFilesRoot + L"Gallery Rollback\\";
    ScratchFolder scratch;
    // settings.ini is replaced first, and the gate then holds the install, so the rollback must
    // restore the user's file.
    SetupProject project("[Project Name]\nZelto Rollback Gallery\n[NoOfferUninstallOld]\n[Install To]\n"
        + Narrow(folder)
        + "\n[Action]\nCopying the application\n"
          "[CopyFile]\nsettings.ini\n<Destination>settings.ini\n"
          "[CopyFile]\napp.exe\n<Destination>app.exe\n"
          "[Registry]\nHKLM\nSoftware\\ZeltoTest\\Gallery\nSTRING\nFolder\n<Destination>\n"
          "[Action]\nPreparing the application\n"
          "[RunAndWaitFile]\n"
        + Narrow(ProgramFolder()) + "gate.exe\nZeltoGalleryGateOpened ZeltoGalleryGateRelease\n\n"
          "[CopyFile]\nlater.txt\n<Destination>later.txt\n");
    // Manual-reset events named as in the script's gate arguments: the gate sets the first once it
    // runs and waits for the test to set the second.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, L"ZeltoGalleryGateOpened");
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"ZeltoGalleryGateRelease");
    project.AddProgram(L"app.exe", L"quiet-recorder.exe");
    project.AddFile(L"settings.ini", "the vendor's\r\n");
    project.AddFile(L"later.txt", "later\r\n");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    for (DWORD dpi : {96u, 144u}) {
        InstallTraces traces(L"Zelto Rollback Gallery", folder);
        CreateDirectoryW(ProgramFilesRoot.c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        // The user's version exists before each round, so the install replaces a file instead of
        // adding one.
        WriteBytes(folder + L"settings.ini", "the user's\r\n");
        // Reset each round, so the first round's signals do not count in the second.
        ResetEvent(opened);
        ResetEvent(release);
        // Taken before the install, so afterwards any difference is a change not rolled back.
        const Snapshot before = SettledSnapshot(scratch.Path());
        const std::wstring scale = L"-" + std::to_wstring(dpi) + L".png";
        auto save = [&](HWND window, const wchar_t* name) {
            Screenshot shot;
            EXPECT_TRUE(CapturePainted(window, shot, nullptr)) << Narrow(name) << ": not painted";
            EXPECT_TRUE(shot.SavePng(ScreenshotFolder() + L"gallery-" + name + scale)) << Narrow(name);
        };

        RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
        const std::wstring log = scratch / L"install.log";
        InstallerRun setup(setupExe, L"--log=\"" + log + L"\"");
        HWND wizard = WaitForWizard(L"Zelto Rollback Gallery Installer");
        RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
        ASSERT_TRUE(wizard) << dpi << " DPI";
        SetForegroundWindow(wizard);
        ClickControl(wizard, IDC_INSTALL);
        // The log is printed with a failure to reach the gate.
        ASSERT_EQ(WaitForSingleObject(opened, InstallPatienceMs), WAIT_OBJECT_0)
            << "the install never reached its program; the log:\n" << (FileExists(log) ? ReadBytes(log) : "");
        // The file is already replaced when the cancel comes, so the restored content below is the
        // rollback's work.
        EXPECT_EQ(ReadBytes(folder + L"settings.ini"), "the vendor's\r\n") << "the file was not replaced before";
        HWND box = AskToCancel(wizard);
        ASSERT_TRUE(box) << "no question";
        ClickBoxButton(box, IDYES);
        ASSERT_TRUE(ui::WaitUntil([&] { return !IsWindow(box); }));
        EXPECT_TRUE(ui::RoundTrip(wizard));
        // Once Yes is handled, Cancel is disabled for the whole rollback.
        EXPECT_FALSE(ControlEnabled(wizard, IDC_INSTALL_CANCEL)) << "Cancel can be clicked while rolling back";
        save(wizard, L"rolling-back");
        // The gate is released only after the rolling-back page is captured, so the rollback
        // cannot end before it.
        SetEvent(release);
        ASSERT_TRUE(WaitForPage(wizard, Page::Finished, InstallPatienceMs));
        save(wizard, L"rolled-back");
        ClickControl(wizard, IDC_INSTALL_CANCEL);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u);

        const std::string logged = FileExists(log) ? ReadBytes(log) : "";
        // The finish page names what could not be undone: what the gate program did.
        EXPECT_NE(logged.find("] Finish page: Its changes were undone, but for: what gate.exe did.\r\n"),
            std::string::npos)
            << logged;
        EXPECT_EQ(ReadBytes(folder + L"settings.ini"), "the user's\r\n");
        // The log is deleted before the second snapshot, so it is not reported as left behind.
        DeleteFileW(log.c_str());
        const Snapshot after = TakeSnapshot(scratch.Path());
        // Without(before, after) lists what the first snapshot has and the second lacks: things
        // not restored.
        for (const std::wstring& gone : Without(before, after))
            ADD_FAILURE() << dpi << " DPI, not restored: " << Narrow(gone) << "\nthe log:\n" << logged;
        for (const std::wstring& added : Without(after, before))
            ADD_FAILURE() << dpi << " DPI, left behind: " << Narrow(added) << "\nthe log:\n" << logged;
    }
    // Set again in case a failed round left the gate waiting.
    SetEvent(release);
    CloseHandle(opened);
    CloseHandle(release);
    RemoveTree(ProgramFilesRoot);
}

} // namespace
