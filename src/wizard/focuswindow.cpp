#include "wizard/focuswindow.h"

#include "res/artwork.h"
#include "res/dialogs.h"

namespace {

const COLORREF White = RGB(255, 255, 255);
const COLORREF EdgeGrey = RGB(245, 245, 245);
const COLORREF TitleColour = RGB(64, 64, 64);
const COLORREF HeadingColour = RGB(32, 32, 32);
const WCHAR Title[] = L"Installer";
const WCHAR Heading[] = L"Processing Installer";
constexpr int CornerDiameter = 40;
constexpr int TitleTop = 2;
constexpr int TitleSize = 21;
constexpr int HeadingTopUnits = 35;
constexpr int HeadingSize = 30;

void DrawCentredText(HDC dc, int width, int y, const WCHAR* text, int size, COLORREF colour)
{
    XFont font;
    font.Create(dc, DefaultFontFace, ScaleForDpi(size), colour, false, false, false);
    font.DrawText(dc, width / 2 - font.TextWidth(nullptr, text, false, 0) / 2, y, text, false);
}

} // namespace

void DrawTitleTab(HDC dc, int width)
{
    XMemBitmap tab;
    XMemBitmap mask;
    tab.LoadResource(ScaledBitmapId(IDB_TAB_100, IDB_TAB_125, IDB_TAB_150));
    mask.LoadResource(ScaledBitmapId(IDB_TAB_MASK_100, IDB_TAB_MASK_125, IDB_TAB_MASK_150));
    const int x = width / 2 - tab.Width() / 2;
    mask.Draw(dc, x, 0, -1, -1, 0, 0, SRCAND);
    tab.Draw(dc, x, 0, -1, -1, 0, 0, SRCPAINT);
}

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
    SetClassLongW(hwnd, GCL_STYLE, GetClassLongW(hwnd, GCL_STYLE) | CS_DROPSHADOW);
    SetWindowRgn(hwnd, CreateRoundRectRgn(0, 0, GetWidth(), GetHeight(), CornerDiameter, CornerDiameter), TRUE);
    backgroundBrush_.Create(White, nullptr);
    RenderBackground();
}

void dlgNonElevateWndWithFocus::RenderBackground()
{
    const int width = GetWidth();
    const int height = GetHeight();
    background_.CreateBlank(nullptr, width, height);
    display_.CreateBlank(nullptr, width, height);
    HDC dc = background_.Dc();
    RECT all {0, 0, width, height};
    FillRect(dc, &all, backgroundBrush_.Handle());
    const int third = height / 3;
    FillGradient(dc, RECT {0, 0, width, third}, EdgeGrey, EdgeGrey, White, White);
    FillGradient(dc, RECT {0, height - third, width, height}, White, White, EdgeGrey, EdgeGrey);
    DrawTitleTab(dc, width);
    DrawCentredText(dc, width, TitleTop, Title, TitleSize, TitleColour);
    DrawCentredText(dc, width, DialogUnitsToPixelsY(HeadingTopUnits, hwnd), Heading, HeadingSize, HeadingColour);

    XMutexLock hold(windowLock_);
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

HBRUSH dlgNonElevateWndWithFocus::OnCtlColorStatic()
{
    return backgroundBrush_.Handle();
}

HBRUSH dlgNonElevateWndWithFocus::OnCtlColorDlg()
{
    return backgroundBrush_.Handle();
}

void dlgNonElevateWndWithFocus::OnMouseDown(int, int, UINT, int)
{
    drag_.MouseDown(*this);
}

void dlgNonElevateWndWithFocus::OnMouseMove(int, int, int)
{
    drag_.MouseMove(*this);
}

void dlgNonElevateWndWithFocus::OnMouseUp(int, int, UINT, int)
{
    drag_.MouseUp();
}
