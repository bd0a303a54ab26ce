/*
 * Counts a container's inner installers in a modeless window that reads two counters by reference.
 * OnCreate paints the fixed title tab and heading into background_ once. A timer then copies
 * background_ into display_ and draws the count line over it, but only when a counter differs from
 * what was last shown. WM_ERASEBKGND blits display_, and windowLock_ keeps a paint from reading
 * display_ while it is being rebuilt.
 */
#include "wizard/containerwindow.h"

#include "res/dialogs.h"

namespace {

const WCHAR Title[] = L"Installer";
const WCHAR Heading[] = L"Processing Installers";
const WCHAR ProgressFormat[] = L"Running Install %d of %d";
constexpr int ProgressSize = 20;
constexpr int ProgressLeftUnits = 25;

} // namespace

dlgContainerInstall::dlgContainerInstall(const int32_t& total, const int32_t& started)
    : total_(total)
    , started_(started)
{
    CreateFromTemplate(IDD_CONTAINER, nullptr, false);
}

dlgContainerInstall::~dlgContainerInstall()
{
    Destroy();
}

void dlgContainerInstall::OnCreate()
{
    GiveDialogShape(*this);
    backgroundBrush_.Create(DialogWhite, nullptr);
    {
        XMutexLock hold(windowLock_);
        PaintDialogBackground(*this, background_, backgroundBrush_);
        display_.CreateBlank(nullptr, GetWidth(), GetHeight());
        HDC dc = background_.Dc();
        DrawTabTitle(dc, *this, Title);
        DrawHeading(dc, *this, Heading);
    }
    DrawProgressLine();
    AddTimer();
}

void dlgContainerInstall::DrawProgressLine()
{
    XMutexLock hold(windowLock_);
    if (IsMinimized())
        return;
    background_.Draw(display_.Dc(), 0, 0, -1, -1, 0, 0, SRCCOPY);
    if (total_ == 0)
        return;
    // Before the first installer has started, started_ is 0, so with three installers the line
    // already reads "Running Install 1 of 3".
    XString line = XString::Formatted(ProgressFormat, started_ ? started_ : 1, total_);
    DrawTextAt(display_.Dc(), DialogUnitsToPixelsX(ProgressLeftUnits, hwnd), GetHeight() / 2, line, ProgressSize,
        DialogText);
}

void dlgContainerInstall::OnTimer(UINT, int32_t)
{
    // totalShown_ and startedShown_ start at 0, so the first tick that sees a non-zero total draws
    // the line.
    if (total_ == totalShown_ && started_ == startedShown_)
        return;
    totalShown_ = total_;
    startedShown_ = started_;
    DrawProgressLine();
    Invalidate();
}

void dlgContainerInstall::OnEraseBkgnd(HDC dc)
{
    XMutexLock hold(windowLock_);
    display_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
}

void dlgContainerInstall::OnCancel()
{
    OnClose();
}

void dlgContainerInstall::OnClose()
{
    EndModal(0);
}
