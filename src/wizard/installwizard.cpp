/*
 * Runs the install wizard as a modal dialog whose page_ moves from Ready to Installing, then to
 * Finished, and to ProcessingActions when the finish list's actions run. StartInstall hands job_
 * to a worker thread. The dialog's timer polls that worker, the progress state it fills under
 * progress.mutex, the finish-action worker and the close button's flag, and switches pages from
 * what it finds. RenderPage composes every page from backBuffer_ (the fixed chrome and project
 * line) into pageBuffer_ under dialogLock_, and WM_ERASEBKGND blits pageBuffer_. Outcome turns the
 * page reached, any refusal and the job's outcome into the run's result.
 */
#include "wizard/installwizard.h"

#include "core/installlog.h"
#include "engine/finishactions.h"
#include "engine/installsequence.h"
#include "payload/installsource.h"
#include "res/artwork.h"
#include "res/dialogs.h"
#include "settings/installsettings.h"
#include "wizard/dialogchrome.h"
#include "wizard/licensewindow.h"
#include "wizard/uninstallwindow.h"

#include <commctrl.h>

namespace {

const WCHAR Title[] = L"Installer";
const WCHAR DiskLineFormat[] = L"%d MB Required, %d %s Free";
const WCHAR CancelQuestion[] = L"Cancel Install?";
const WCHAR RolledBackText[] = L"Its changes were undone: the computer was left as it was.";
const WCHAR RolledBackAtRestartText[] = L"Its changes were undone; files in use are put back when Windows restarts.";
const WCHAR RolledBackExceptFormat[] = L"Its changes were undone, but for: %s.";
const WCHAR RolledBackExceptMoreFormat[] = L"Its changes were undone, but for: %s and %d more.";
const WCHAR FinishText[] = L"Finish";
const WCHAR CreateIconPrefix[] = L"Create Icon: ";
const WCHAR RunProgramPrefix[] = L"Run Program: ";
const WCHAR RestartRowText[] = L"Restart Computer [Required to Finalize Setup]";
const WCHAR UntickedMark = L'!';

constexpr int LabelSize = 20;
constexpr int DiskLineSize = 12;
constexpr int StatusSize = 14;
constexpr int ResultLineSize = 18;
constexpr int64_t GbShownAboveMb = 4000;

// Positions in dialog units.
constexpr int LeftUnits = 25;
constexpr int InstallToTopUnits = 102;
constexpr int TermsTopUnits = 157;
constexpr int DiskLineRightUnits = 373;
constexpr int DiskLineTopUnits = 132;
constexpr int StatusTopUnits = 106;
constexpr int StatusBandUnits = 10;
constexpr int ResultTextLeftUnits = 85;
constexpr int ResultGapUnits = 4;
constexpr int ListShiftUnits = 15;
constexpr int ButtonTopUnits = 211;
constexpr int ButtonWidthUnits = 54;
constexpr int ButtonHeightUnits = 16;

void SetControlVisible(HWND dialog, int id, bool visible)
{
    ShowWindow(GetDlgItem(dialog, id), visible ? SW_SHOW : SW_HIDE);
}

// A label ending in "!" is offered unticked, without the mark.
bool TakeDefaultTick(XString& label)
{
    if (label.Length() > 0 && label.CharAt(label.Length()) == UntickedMark) {
        label.DropLast(1);
        return false;
    }
    return true;
}

bool HasTerms()
{
    const InstallSource* source = Settings().installSource;
    return source && source->hasTerms;
}

// What the finish page says of a run that was rolled back: that the
// computer was left as it was, or what stayed.
XString RolledBackLine()
{
    const InstallSettings& settings = Settings();
    if (!settings.rolledBack)
        return XString();
    // When no change was kept, the line only says whether files in use are put back at a restart.
    if (settings.changesKept.Count() == 0)
        return XString(settings.restartNeeded ? RolledBackAtRestartText : RolledBackText);
    // With three kept changes, the first one is named and the line ends "and 2 more."; with one
    // kept change, only that one is named.
    const int more = settings.changesKept.Count() - 1;
    if (more > 0)
        return XString::Formatted(RolledBackExceptMoreFormat, settings.changesKept.Get(0)->Text(), more);
    return XString::Formatted(RolledBackExceptFormat, settings.changesKept.Get(0)->Text());
}

} // namespace

XString DiskLineText(uint64_t totalSizeKb, int64_t freeSpaceMb)
{
    // Sizes are truncated: 512 KB gives 0 MB, which is raised to 1 so the line never asks for 0
    // MB. Free space switches to GB only above 4000 MB, and only while the GB figure stays above
    // the required MB figure. So 10240 MB free with 1 MB required reads "1 MB Required, 10 GB
    // Free", while 5000 MB free with 6000 MB required stays in MB.
    int64_t required = static_cast<int64_t>(totalSizeKb / 1024);
    if (required < 1)
        required = 1;
    int64_t free = freeSpaceMb;
    const WCHAR* unit = L"MB";
    if (freeSpaceMb > GbShownAboveMb && freeSpaceMb / 1024 > required) {
        free = freeSpaceMb / 1024;
        unit = L"GB";
    }
    return XString::Formatted(DiskLineFormat, static_cast<int>(required), static_cast<int>(free), unit);
}

void dlgInstall::_CmdClose::OnClick(int)
{
    // The click only raises the flag; OnTimer reads it and calls OnClose on the dialog's own
    // thread.
    closeRequested = 1;
}

dlgInstall::dlgInstall()
{
    // The template holds a link control and a progress bar, whose classes are registered here
    // before CreateFromTemplate builds them.
    INITCOMMONCONTROLSEX controls {sizeof(controls), ICC_LINK_CLASS | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    closeButton_.owner = this;
    CreateFromTemplate(IDD_INSTALL, nullptr, true);
}

dlgInstall::~dlgInstall()
{
    finishWorker_.Stop();
    installWorker_.Stop();
    // A worker left behind may still write its outcome.
    if (!installWorker_.IsFinished())
        static_cast<void>(job_.release());
    finishList_.Destroy();
    Destroy();
}

void dlgInstall::OnCreate()
{
    ReadInstallSettings(*this);
    SetWindowTextW(hwnd, MessageCaption());
    backgroundBrush_.Create(DialogWhite, nullptr);
    GiveDialogShape(*this);
    // pageBuffer_ exists before the first RenderPage, which returns without drawing while either
    // buffer lacks a device context.
    pageBuffer_.CreateBlank(nullptr, GetWidth(), GetHeight());
    PaintBackBuffer();
    if (HasTerms())
        SetControlVisible(hwnd, IDC_LICENSE_LINK, true);
    // The close button draws over backBuffer_, so the buffer is painted before the button is
    // added.
    AddCloseButton(buttons_, closeButton_, *this, backBuffer_);
    RenderPage();
    AddTimer();
    // A wizard that the Windows version requirement closed installs nothing.
    if (Settings().silent && !ended_)
        StartInstall();
    SetActiveWindow(hwnd);
    SetForegroundWindow(hwnd);
    // Posted: the dialog manager gives the first control the focus once
    // this returns. Enter then installs, as the page asks.
    if (page_ == Ready)
        PostMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetItem(IDC_INSTALL)), TRUE);
}

void dlgInstall::PaintBackBuffer()
{
    XMutexLock hold(dialogLock_);
    PaintDialogBackground(*this, backBuffer_, backgroundBrush_);
    HDC dc = backBuffer_.Dc();
    DrawTabTitle(dc, *this, Title);
    const InstallSettings& settings = Settings();
    // The version follows the name after one space; an empty version leaves the name alone.
    XString project(settings.projectName);
    if (!settings.programVersion.IsEmpty()) {
        project += L" ";
        project += settings.programVersion;
    }
    DrawProjectLine(dc, *this, project);
}

void dlgInstall::RenderPage()
{
    XMutexLock hold(dialogLock_);
    // Nothing is drawn while the window is minimized; OnSize renders the page again when the
    // window is restored.
    if (!pageBuffer_.Dc() || !backBuffer_.Dc() || IsMinimized())
        return;
    HDC dc = pageBuffer_.Dc();
    backBuffer_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
    switch (page_) {
    case Ready:
        DrawHeading(dc, *this, L"Ready to Install");
        DrawReadyPage(dc);
        break;
    case Installing:
        DrawHeading(dc, *this, L"Installing");
        DrawInstallingPage(dc);
        break;
    case Finished:
        DrawHeading(dc, *this, Settings().cancelled ? L"Install is Incomplete" : L"Successful Install");
        DrawFinishedPage(dc);
        break;
    // ProcessingActions, like any other page not listed, shows only a heading.
    default:
        DrawHeading(dc, *this, L"Processing Actions");
        break;
    }
}

void dlgInstall::DrawReadyPage(HDC dc)
{
    const int left = DialogUnitsToPixelsX(LeftUnits, hwnd);
    DrawTextAt(dc, left, DialogUnitsToPixelsY(InstallToTopUnits, hwnd), L"Install To", LabelSize, DialogText);
    if (HasTerms())
        DrawTextAt(dc, left, DialogUnitsToPixelsY(TermsTopUnits, hwnd), L"Terms & Conditions", LabelSize, DialogText);
    XString diskLine = DiskLineText(Settings().totalSize, freeSpaceMb);
    const int right = DialogUnitsToPixelsX(DiskLineRightUnits, hwnd);
    // Right-aligned at DiskLineRightUnits: the text starts its measured width to the left of that
    // edge.
    DrawTextAt(dc, right - MeasureText(diskLine, DiskLineSize).cx, DialogUnitsToPixelsY(DiskLineTopUnits, hwnd),
        diskLine, DiskLineSize, DialogText);
}

void dlgInstall::DrawInstallingPage(HDC dc)
{
    ProgressState& progress = Settings().progress;
    // RenderPage already holds dialogLock_ when this takes progress.mutex. ShowProgress and
    // CancelInstall release progress.mutex before anything renders, so the two locks are always
    // taken in this order.
    XMutexLock hold(progress.mutex);
    DrawTextAt(dc, DialogUnitsToPixelsX(LeftUnits, hwnd), DialogUnitsToPixelsY(StatusTopUnits, hwnd), statusShown_,
        StatusSize, DialogText);
}

void dlgInstall::DrawFinishedPage(HDC dc)
{
    const bool cancelled = Settings().cancelled;
    const int size = LargeIconSize();
    // With the list shown, the icon and the text lines move up by ListShiftUnits.
    int middle = GetHeight() / 2;
    if (listShown_)
        middle -= DialogUnitsToPixelsY(ListShiftUnits, hwnd);
    XIcon icon;
    icon.LoadResource(cancelled ? IDI_INCOMPLETE : IDI_SUCCESS, size, size);
    icon.Draw(dc, DialogUnitsToPixelsX(LeftUnits, hwnd), middle - size / 2);

    const WCHAR* first = cancelled ? L"Installation was not successful." : L"Installation has completed successfully.";
    const WCHAR* second = listShown_ ? ReviewAndFinishText : ClickFinishText;
    const int x = DialogUnitsToPixelsX(ResultTextLeftUnits, hwnd);
    const int gap = DialogUnitsToPixelsX(ResultGapUnits, hwnd);
    // With a 20-pixel line height, a 6-pixel gap and a middle of 150, the two lines start at 124
    // and 156. With the rollback line added, the three lines start at 114, 140 and 166.
    const int lineHeight = MeasureText(L"Ay", ResultLineSize).cy;
    const XString rolledBack = RolledBackLine();
    if (rolledBack.IsEmpty()) {
        DrawTextAt(dc, x, middle - lineHeight - gap, first, ResultLineSize, DialogText);
        DrawTextAt(dc, x, middle + gap, second, ResultLineSize, DialogText);
        return;
    }
    // A run that was rolled back says so between the two lines.
    DrawTextAt(dc, x, middle - lineHeight - lineHeight / 2 - gap, first, ResultLineSize, DialogText);
    DrawTextAt(dc, x, middle - lineHeight / 2, rolledBack, ResultLineSize, DialogText);
    DrawTextAt(dc, x, middle + lineHeight / 2 + gap, second, ResultLineSize, DialogText);
}

void dlgInstall::RedrawPage()
{
    RenderPage();
    Invalidate();
}

void dlgInstall::ShowInstallFolder(const XString& folder)
{
    SetWindowTextW(GetItem(IDC_FOLDER), folder);
}

void dlgInstall::EndWizard(const XString& reason)
{
    ended_ = true;
    refusal_ = reason;
    EndModal(0);
}

RunOutcome dlgInstall::Outcome() const
{
    if (!refusal_.IsEmpty())
        return RunOutcome::Failure(refusal_);
    // Closed before the install began or while it ran: not complete.
    if (page_ == Ready || page_ == Installing)
        return RunOutcome();
    // Only the Finished and ProcessingActions pages reach this line, and both come after the
    // install worker has ended.
    RunOutcome outcome = job_->outcome;
    // A pending restart is added to the outcome, and it is marked as needed for the rollback when
    // the run was rolled back.
    outcome.NeedRestart(RestartPending());
    if (Settings().rolledBack && RestartPending())
        outcome.NeedRestartToRollBack();
    return outcome;
}

void dlgInstall::StartInstall()
{
    page_ = Installing;
    // The owner is set before the worker starts, so the worker has the window from its first step.
    job_->owner = hwnd;
    installWorker_.Start(RunInstall, job_.get(), ActionWorkerStopTimeoutMs);
    const int hidden[] = {IDC_FOLDER, IDC_CHOOSE, IDC_LICENSE_LINK, IDC_INSTALL};
    for (int id : hidden)
        SetControlVisible(hwnd, id, false);
    SetControlVisible(hwnd, IDC_PROGRESS, true);
    // Cancel is centred: its left edge is half the window's width less half of ButtonWidthUnits,
    // in pixels.
    MoveWindow(GetItem(IDC_INSTALL_CANCEL), GetWidth() / 2 - DialogUnitsToPixelsX(ButtonWidthUnits / 2, hwnd),
        DialogUnitsToPixelsY(ButtonTopUnits, hwnd), DialogUnitsToPixelsX(ButtonWidthUnits, hwnd),
        DialogUnitsToPixelsY(ButtonHeightUnits, hwnd), TRUE);
    // The focus leaves the hidden buttons: Enter and Space go to Cancel.
    FocusButton(hwnd, IDC_INSTALL_CANCEL);
    RenderPage();
    Invalidate();
}

void dlgInstall::OnTimer(UINT, int32_t)
{
    // The steps run in this order: a finished install brings the finish page, a finished action
    // worker closes the wizard, progress is shown, and a click on the close button is handled
    // last.
    if (page_ == Installing && installWorker_.IsFinished())
        ShowFinishPage();
    if (page_ == ProcessingActions) {
        ShowCompletedRows();
        if (finishWorker_.IsFinished()) {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            // page_ is still ProcessingActions here, so OnClose takes its last branch and ends the
            // modal loop.
            OnClose();
            return;
        }
    }
    ShowProgress();
    if (closeButton_.closeRequested) {
        closeButton_.closeRequested = 0;
        OnClose();
    }
}

// Rows whose actions are done show in normal colours again.
void dlgInstall::ShowCompletedRows()
{
    const int done = Settings().finishCounter;
    // Rows below finishCounter are done. With a counter of 2 and rowsUpdated_ at 0, rows 0 and 1
    // are visited; only ticked rows are enabled again, and unticked rows stay grey.
    for (int i = rowsUpdated_; i < done && i < finishList_.RowCount(); ++i) {
        if (finishList_.IsTicked(i))
            finishList_.Row(i).disabled = 0;
    }
    rowsUpdated_ = done;
    finishList_.Invalidate(false);
}

void dlgInstall::ShowProgress()
{
    ProgressState& progress = Settings().progress;
    bool textChanged = false;
    int percent = 0;
    {
        XMutexLock hold(progress.mutex);
        // Off the installing page, or with nothing new, the function returns early and the changed
        // flag is left as it is.
        if (page_ != Installing || !progress.changed)
            return;
        progress.changed = false;
        if (progress.statusText.Compare(statusShown_, false) != 0) {
            statusShown_ = progress.statusText;
            textChanged = true;
        }
        percent = progress.Percent();
    }
    if (textChanged) {
        RenderPage();
        const int top = DialogUnitsToPixelsY(StatusTopUnits, hwnd);
        // Only the status band is invalidated, so a new status does not repaint the rest of the
        // page.
        RECT band {0, top, GetWidth(), top + DialogUnitsToPixelsY(StatusBandUnits, hwnd)};
        InvalidateRect(hwnd, &band, TRUE);
    }
    // The bar's position is set on every change, whether or not the text changed.
    SendMessageW(GetItem(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void dlgInstall::ShowFinishPage()
{
    InstallSettings& settings = Settings();
    page_ = Finished;
    SetWindowTextW(GetItem(IDC_INSTALL_CANCEL), FinishText);
    EnableWindow(GetItem(IDC_INSTALL_CANCEL), TRUE);
    if (settings.rolledBack)
        LogEvent(L"Finish page: %s", RolledBackLine().Text());
    FocusButton(hwnd, IDC_INSTALL_CANCEL);
    SetControlVisible(hwnd, IDC_PROGRESS, false);
    // Redrawing is switched off while the page and the list are rebuilt and switched back on at
    // the end, so the window repaints only once.
    SendMessageW(hwnd, WM_SETREDRAW, FALSE, 0);
    RenderPage();
    Invalidate();
    if (!settings.cancelled) {
        // A list is shown only for an install that was not cancelled and has optional shortcuts,
        // optional programs or a restart. A silent run then starts the actions at once, with the
        // ticks as offered. A silent run without a list closes straight away.
        if (settings.optionalShortcuts.Count() > 0 || settings.optionalPrograms.Count() > 0 || settings.restartNeeded) {
            listShown_ = true;
            FillFinishList();
            if (settings.silent)
                StartFinishActions();
            RenderPage();
            Invalidate();
        } else if (settings.silent) {
            // page_ is Finished and no list is shown, so OnClose ends the wizard.
            OnClose();
        }
    } else if (settings.silent && (settings.exitCodeWanted || settings.passive)) {
        // The incomplete page waits for a click, even in silent mode; a
        // management tool that reads the exit code, or runs setup passive,
        // has no one to click.
        OnClose();
    }
    SendMessageW(hwnd, WM_SETREDRAW, TRUE, 0);
    Invalidate();
}

void dlgInstall::FillFinishList()
{
    InstallSettings& settings = Settings();
    for (int i = 0; i < settings.optionalShortcuts.Count(); ++i) {
        OptionalShortcutItem& item = settings.OptionalShortcut(i);
        // Labels are changed in place: each one loses its mark here, before its row is built.
        item.ticked = TakeDefaultTick(item.label);
    }
    for (int i = 0; i < settings.optionalPrograms.Count(); ++i) {
        OptionalProgramItem& item = settings.OptionalProgram(i);
        item.ticked = TakeDefaultTick(item.label);
    }

    CreateTickList(finishList_, hwnd);

    for (int i = 0; i < settings.optionalShortcuts.Count(); ++i) {
        const OptionalShortcutItem& item = settings.OptionalShortcut(i);
        XString text(CreateIconPrefix);
        text += item.label;
        AddTickRow(finishList_, text, IDI_SHORTCUT, item.ticked);
    }
    for (int i = 0; i < settings.optionalPrograms.Count(); ++i) {
        const OptionalProgramItem& item = settings.OptionalProgram(i);
        XString text(RunProgramPrefix);
        text += item.label;
        AddTickRow(finishList_, text, IDI_PROGRAM, item.ticked);
    }
    // The restart row is always offered ticked.
    if (settings.restartNeeded)
        AddTickRow(finishList_, XString(RestartRowText), IDI_RESTART, true);
}

void dlgInstall::StartFinishActions()
{
    // The Finish and close buttons are disabled and every row is greyed. OnTimer enables rows
    // again as finishCounter passes them, and closes the wizard when the worker ends.
    EnableWindow(GetItem(IDC_INSTALL_CANCEL), FALSE);
    closeButton_.Disable();
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    page_ = ProcessingActions;
    // The ticks are copied back before the worker starts, so the worker reads the user's choices.
    CopyTicksBack();
    SetFinishActionsOwner(hwnd);
    finishWorker_.Start(RunFinishActions, &restartRequested_, ActionWorkerStopTimeoutMs);
    for (int i = 0; i < finishList_.RowCount(); ++i)
        finishList_.Row(i).disabled = 1;
    finishList_.Invalidate(false);
    RenderPage();
    Invalidate();
}

// Rows come in the order shortcuts, programs, the restart.
void dlgInstall::CopyTicksBack()
{
    InstallSettings& settings = Settings();
    int row = 0;
    for (int i = 0; i < settings.optionalShortcuts.Count(); ++i)
        settings.OptionalShortcut(i).ticked = finishList_.IsTicked(row++);
    for (int i = 0; i < settings.optionalPrograms.Count(); ++i)
        settings.OptionalProgram(i).ticked = finishList_.IsTicked(row++);
    // With two shortcuts and one program, row is 3 here, which is the restart row. Without
    // restartNeeded the result is false, whatever row 3 holds.
    restartRequested_ = settings.restartNeeded && finishList_.IsTicked(row);
}

// The install stops at its next step and undoes what it did, the progress
// page saying so; the finish page follows, as for any incomplete install.
void dlgInstall::CancelInstall()
{
    InstallSettings& settings = Settings();
    {
        // The cancelled flag and the new status are set together under the progress mutex, so a
        // reader holding that mutex sees both changes or neither.
        XMutexLock hold(settings.progress.mutex);
        settings.cancelled = true;
        settings.progress.statusText.Assign(RollingBackText);
        settings.progress.changed = true;
    }
    // Cancel is disabled, so the question cannot be asked again while the rollback runs.
    EnableWindow(GetItem(IDC_INSTALL_CANCEL), FALSE);
    ShowProgress();
}

void dlgInstall::OnClose()
{
    // A cancel is already under way, so closing does nothing until the finish page appears.
    if (page_ == Installing && Settings().cancelled)
        return;
    if (page_ == Installing) {
        const bool confirmed = AskUser(hwnd, CancelQuestion, MessageCaption(), MB_YESNO | MB_ICONQUESTION) == IDYES;
        // The timer goes on inside the question: the install may have ended
        // meanwhile, and the finish page (with its list, a restart among
        // it) is now the user's to read. Only a running install is cancelled.
        if (confirmed && page_ == Installing) {
            CancelInstall();
        } else if (confirmed) {
            LogEvent(L"Cancel was confirmed after the install had ended; the finish page stays");
        }
    } else if (page_ == Finished && listShown_) {
        // Finish with a list runs the ticked actions; the wizard closes once they are done.
        StartFinishActions();
    } else {
        // The ready page, a finish page without a list and the processing page all end the wizard
        // here.
        EndModal(0);
    }
}

// Only a click presses a button: other controls' notifications (the finish
// list's selection changes) come with codes of their own.
void dlgInstall::OnCommand(int id, HWND, int code)
{
    if (code != BN_CLICKED)
        return;
    if (id == IDC_INSTALL && page_ == Ready)
        StartInstall();
    else if (id == IDC_INSTALL_CANCEL)
        OnClose();
    else if (id == IDC_CHOOSE)
        ChooseInstallFolder(*this);
}

LRESULT dlgInstall::OnNotify(NMHDR* header)
{
    // The link opens the terms on a click or on Enter. The terms window lives only for this
    // statement.
    if (header->idFrom == IDC_LICENSE_LINK && (header->code == NM_CLICK || header->code == NM_RETURN))
        dlgLicense terms(hwnd);
    return 0;
}

LRESULT dlgInstall::PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut)
{
    // lParam points to the sender's RunOutcome, which receives the uninstall window's outcome
    // before this returns.
    if (window == hwnd && message == UninstallEarlierVersionMessage) {
        // The install's worker waits for the window on this thread.
        dlgUnInstall uninstaller;
        *reinterpret_cast<RunOutcome*>(lParam) = uninstaller.Outcome();
        *handledOut = 1;
        return 0;
    }
    return PassToButtonsThenList(buttons_, finishList_, window, message, wParam, lParam, handledOut);
}

void dlgInstall::OnDestroy()
{
    buttons_.DestroyAll();
}

void dlgInstall::OnEraseBkgnd(HDC dc)
{
    XMutexLock hold(dialogLock_);
    pageBuffer_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
}

void dlgInstall::OnSize(int, int, int type)
{
    // RenderPage skips drawing while the window is minimized, so the page is drawn again on
    // restore.
    if (type == SIZE_RESTORED)
        RenderPage();
}
