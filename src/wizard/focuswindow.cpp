/*
 * Paints the focus window once. OnCreate shapes the window, and RenderBackground draws the tab
 * title and heading in their own greys into background_ and copies that into display_.
 * WM_ERASEBKGND blits display_ under windowLock_. There is no timer, so nothing changes after the
 * window opens, and closing it ends the window with EndModal(0).
 */
#include "wizard/focuswindow.h"

#include "res/dialogs.h"
#include "wizard/dialogchrome.h"

namespace {

const COLORREF TitleColour = RGB(64, 64, 64);
const COLORREF HeadingColour = RGB(32, 32, 32);
const WCHAR Title[] = L"Installer";
const WCHAR Heading[] = L"Processing Installer";

} // namespace

dlgNonElevateWndWithFocus::dlgNonElevateWndWithFocus()
{
    CreateFromTemplate(IDD_FOCUS, nullptr, false);
}

dlgNonElevateWndWithFocus::~dlgNonElevateWndWithFocus()
{
    Destroy();
}

void dlgNonElevateWndWithFocus::OnCreate()
{
    GiveDialogShape(*this);
    backgroundBrush_.Create(DialogWhite, nullptr);
    RenderBackground();
}

void dlgNonElevateWndWithFocus::RenderBackground()
{
    const int width = GetWidth();
    PaintDialogBackground(*this, background_, backgroundBrush_);
    display_.CreateBlank(nullptr, width, GetHeight());
    HDC dc = background_.Dc();
    DrawTabTitle(dc, *this, Title, TitleColour);
    DrawHeading(dc, *this, Heading, HeadingColour);

    XMutexLock hold(windowLock_);
    // While the window is minimized the copy is skipped, and display_ keeps the blank image that
    // CreateBlank made.
    if (!IsMinimized())
        display_.CopyFrom(background_);
}

void dlgNonElevateWndWithFocus::OnClose()
{
    EndModal(0);
}

void dlgNonElevateWndWithFocus::OnEraseBkgnd(HDC dc)
{
    XMutexLock hold(windowLock_);
    display_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
}
