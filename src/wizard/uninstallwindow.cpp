/*
 * Runs the uninstaller's window. The constructor creates it from a template and runs it modally.
 * OnOK starts RunUninstall on `worker_`, and the timer then polls the worker and the shared
 * progress state until it switches to the completed page. Every page is composed into `display_`
 * from the `background_` picture under `windowLock_`, and OnEraseBkgnd copies it out under the
 * same lock. A click on the close button only raises a flag, which the next timer tick turns into
 * OnClose on the window's own thread.
 */
#include "wizard/uninstallwindow.h"

#include "engine/installsequence.h"
#include "process/restart.h"
#include "res/artwork.h"
#include "res/dialogs.h"
#include "settings/installsettings.h"
#include "uninstall/uninstallactions.h"

#include <commctrl.h>

namespace {

const WCHAR Title[] = L"Uninstaller";
const WCHAR RemoveFormat[] = L"Remove %s?";
const WCHAR RemovedFormat[] = L"%s has been removed successfully.";
const WCHAR NotRemovedFormat[] = L"%s has not been removed.";
const WCHAR FinishText[] = L"Finish";
const WCHAR RestartRowText[] = L"Restart Computer [Required to Finalize Uninstall]";
const WCHAR LeftInUseFormat[] = L"Left in place, in use: %s";
const WCHAR LeftInUseMoreFormat[] = L"Left in place, in use: %s and %d more";
constexpr int QuestionSize = 21;
constexpr int ResultLineSize = 18;

// Positions in dialog units.
constexpr int IconLeftUnits = 25;
constexpr int QuestionLeftUnits = 90;
constexpr int ResultTextLeftUnits = 85;
constexpr int ResultGapUnits = 4;
constexpr int RestartShiftUnits = 15;
constexpr int ButtonTopUnits = 211;
constexpr int ButtonWidthUnits = 54;
constexpr int ButtonHeightUnits = 16;

// Centres the icon on `middle`: with a size of 48 and a middle of 200, its top lands at 176.
void DrawIcon(HDC dc, int id, int x, int middle)
{
    const int size = LargeIconSize();
    XIcon icon;
    icon.LoadResource(id, size, size);
    icon.Draw(dc, x, middle - size / 2);
}

} // namespace

void dlgUnInstall::_CmdClose::OnClick(int)
{
    // Only the flag is set here; OnTimer calls OnClose, so the page and restart checks run from
    // one place.
    closeRequested = 1;
}

namespace {

// Runs on the install's worker thread. SendMessageW blocks until the wizard's thread has handled
// the message, so `outcome` on this stack stays valid while that thread writes it.
RunOutcome ShowUninstallerThrough(HWND wizard)
{
    RunOutcome outcome;
    SendMessageW(wizard, UninstallEarlierVersionMessage, 0, reinterpret_cast<LPARAM>(&outcome));
    return outcome;
}

} // namespace

bool UninstallEarlierVersionInWindow(const XString& recordPath, HWND owner, RunOutcome& outcome)
{
    // With an owner, the window is shown by the owner's thread through the message; with none,
    // UninstallApplication is passed in instead.
    return UninstallEarlierVersion(recordPath, owner, outcome, owner ? ShowUninstallerThrough : UninstallApplication);
}

dlgUnInstall::dlgUnInstall()
{
    // The progress class is registered before the template is created, because the template holds
    // the IDC_PROGRESS bar.
    INITCOMMONCONTROLSEX controls {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    closeButton_.owner = this;
    CreateFromTemplate(IDD_UNINSTALL, nullptr, true);
}

dlgUnInstall::~dlgUnInstall()
{
    worker_.Stop();
    // A worker left behind may still write its outcome.
    if (!worker_.IsFinished())
        static_cast<void>(job_.release());
    restartList_.Destroy();
    Destroy();
}

bool dlgUnInstall::Failed() const
{
    // Only a completed page can count as failed, so the heading and result lines read the outcome
    // only after the worker has finished.
    return page_ == Completed && job_->outcome.Result() == RunOutcome::Failed;
}

RunOutcome dlgUnInstall::Outcome() const
{
    // Before completion, the default outcome is returned. The restart flag is taken from
    // RestartPending each time this is called, not from the job.
    if (page_ != Completed)
        return RunOutcome();
    RunOutcome outcome = job_->outcome;
    outcome.NeedRestart(RestartPending());
    return outcome;
}

void dlgUnInstall::OnCreate()
{
    SetWindowTextW(hwnd, MessageCaption());
    GiveDialogShape(*this);
    backgroundBrush_.Create(DialogWhite, nullptr);
    {
        // Holds the lock that DrawPage and OnEraseBkgnd take, so neither can read a buffer half
        // built.
        XMutexLock hold(windowLock_);
        PaintDialogBackground(*this, background_, backgroundBrush_);
        display_.CreateBlank(nullptr, GetWidth(), GetHeight());
        HDC dc = background_.Dc();
        DrawTabTitle(dc, *this, Title);
        DrawProjectLine(dc, *this, Settings().projectName);
    }
    AddCloseButton(buttons_, closeButton_, *this, background_);
    DrawPage();
    AddTimer();
    // Silent mode presses OK at once, which starts the uninstall with no confirmation page shown.
    if (Settings().silent)
        OnOK();
}

void dlgUnInstall::DrawPage()
{
    XMutexLock hold(windowLock_);
    // There is nothing to draw into until OnCreate has created `display_`.
    if (!display_.Dc() || IsMinimized())
        return;
    HDC dc = display_.Dc();
    background_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
    const WCHAR* heading = page_ == Ready ? L"Ready to Uninstall"
        : page_ == Uninstalling           ? L"Uninstalling"
        : Failed()                        ? L"Uninstall Failed"
                                          : L"Uninstall Completed";
    DrawHeading(dc, *this, heading);
    if (page_ == Ready)
        DrawReadyPage(dc);
    else if (page_ == Completed)
        DrawCompletedPage(dc);
}

void dlgUnInstall::DrawReadyPage(HDC dc)
{
    const int middle = GetHeight() / 2;
    DrawIcon(dc, IDI_REMOVE_QUESTION, DialogUnitsToPixelsX(IconLeftUnits, hwnd), middle);
    XString question = XString::Formatted(RemoveFormat, Settings().projectName.Text());
    // The question is centred on the middle by the height of a sample with ascender and descender:
    // for a height of 30 and a middle of 200, its top is at 185.
    DrawTextAt(dc, DialogUnitsToPixelsX(QuestionLeftUnits, hwnd), middle - MeasureText(L"Ay", QuestionSize).cy / 2,
        question, QuestionSize, DialogText);
}

void dlgUnInstall::DrawCompletedPage(HDC dc)
{
    const bool restart = Settings().restartNeeded;
    int middle = GetHeight() / 2;
    // With a restart needed, the text block moves up to leave room for the tick row below it.
    if (restart)
        middle -= DialogUnitsToPixelsY(RestartShiftUnits, hwnd);
    if (!Failed())
        DrawIcon(dc, IDI_SUCCESS, DialogUnitsToPixelsX(IconLeftUnits, hwnd), middle);
    const int x = DialogUnitsToPixelsX(ResultTextLeftUnits, hwnd);
    const int gap = DialogUnitsToPixelsX(ResultGapUnits, hwnd);
    XString removed = XString::Formatted(Failed() ? NotRemovedFormat : RemovedFormat, Settings().projectName.Text());
    // The result line ends one gap above the middle, and the closing line starts one gap below it.
    DrawTextAt(dc, x, middle - MeasureText(removed, ResultLineSize).cy - gap, removed, ResultLineSize, DialogText);
    const WCHAR* closing = restart ? ReviewAndFinishText : ClickFinishText;
    DrawTextAt(dc, x, middle + gap, closing, ResultLineSize, DialogText);
    const int32_t leftInUse = Settings().filesLeftInUse;
    if (leftInUse > 0) {
        const XString name = Settings().fileLeftInUse.GetFileName();
        // The count beyond the named file is reported: with 3 files left, the line names one file
        // and says "and 2 more".
        XString left = leftInUse == 1 ? XString::Formatted(LeftInUseFormat, name.Text())
                                      : XString::Formatted(LeftInUseMoreFormat, name.Text(), leftInUse - 1);
        DrawTextAt(dc, x, middle + 2 * gap + MeasureText(closing, ResultLineSize).cy, left, ResultLineSize,
            DialogText);
    }
}

void dlgUnInstall::OnOK()
{
    // Ignores OK after the uninstall has started, for example a second press of Enter.
    if (page_ != Ready)
        return;
    page_ = Uninstalling;
    // The owner is set before the worker starts, so the worker can reach the window from its first
    // step.
    job_->owner = hwnd;
    worker_.Start(RunUninstall, job_.get(), ActionWorkerStopTimeoutMs);
    ShowWindow(GetItem(IDOK), SW_HIDE);
    HWND cancel = GetItem(IDCANCEL);
    // Centres the lone Cancel button: its left edge is half the window's width minus half of the
    // 54-unit button width.
    MoveWindow(cancel, GetWidth() / 2 - DialogUnitsToPixelsX(ButtonWidthUnits / 2, hwnd),
        DialogUnitsToPixelsY(ButtonTopUnits, hwnd), DialogUnitsToPixelsX(ButtonWidthUnits, hwnd),
        DialogUnitsToPixelsY(ButtonHeightUnits, hwnd), TRUE);
    EnableWindow(cancel, FALSE);
    closeButton_.Disable();
    ShowWindow(GetItem(IDC_PROGRESS), SW_SHOW);
    DrawPage();
    Invalidate();
}

void dlgUnInstall::OnTimer(UINT, int32_t)
{
    // Checked before the progress update, so the tick that sees the worker finish switches pages
    // and skips the now-pointless progress update.
    if (page_ == Uninstalling && worker_.IsFinished())
        ShowCompletedPage();
    if (page_ == Uninstalling)
        ShowProgress();
    if (closeButton_.closeRequested) {
        closeButton_.closeRequested = 0;
        OnClose();
    }
}

void dlgUnInstall::ShowCompletedPage()
{
    page_ = Completed;
    HWND finish = GetItem(IDCANCEL);
    SetWindowTextW(finish, FinishText);
    EnableWindow(finish, TRUE);
    FocusButton(hwnd, IDCANCEL);
    EnableWindow(closeButton_.control, TRUE);
    closeButton_.Paint(nullptr, closeButton_.state, true);
    ShowWindow(GetItem(IDC_PROGRESS), SW_HIDE);
    const bool restart = Settings().restartNeeded;
    if (restart) {
        CreateTickList(restartList_, hwnd);
        AddTickRow(restartList_, XString(RestartRowText), IDI_RESTART, true);
    }
    DrawPage();
    Invalidate();
    // With a restart needed the page waits for Finish, even in silent mode;
    // a management tool that reads the exit code, or runs it passive, has
    // no one to click, so the restart is asked for as a silent install asks
    // for it.
    if (Settings().silent && (!restart || Settings().exitCodeWanted || Settings().passive))
        OnClose();
}

void dlgUnInstall::ShowProgress()
{
    ProgressState& progress = Settings().progress;
    int percent = 0;
    {
        XMutexLock hold(progress.mutex);
        // The `changed` flag lets a tick with no new progress skip the message to the bar.
        if (!progress.changed)
            return;
        progress.changed = false;
        percent = progress.Percent();
    }
    // The position is sent after the lock is released, so the worker is never kept waiting on the
    // progress mutex during a message.
    SendMessageW(GetItem(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void dlgUnInstall::OnCancel()
{
    OnClose();
}

// Nothing closes the window while the uninstall runs.
void dlgUnInstall::OnClose()
{
    if (page_ == Uninstalling)
        return;
    // The RowCount check covers a completed page with no tick list, and the restart happens only
    // when its single row is ticked.
    if (page_ == Completed && Settings().restartNeeded && restartList_.RowCount() > 0 && restartList_.IsTicked(0))
        RestartWindows();
    EndModal(0);
}

void dlgUnInstall::OnEraseBkgnd(HDC dc)
{
    // Takes the same lock as DrawPage, so a repaint never copies a half-drawn page.
    XMutexLock hold(windowLock_);
    display_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
}

LRESULT dlgUnInstall::PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut)
{
    return PassToButtonsThenList(buttons_, restartList_, window, message, wParam, lParam, handledOut);
}

void dlgUnInstall::OnDestroy()
{
    buttons_.DestroyAll();
}
