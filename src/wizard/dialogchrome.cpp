/*
 * Shared chrome for the painted dialogs. A window is shaped first, then given a window-sized back
 * buffer painted white with grey edge bands and the title tab. The text helpers draw on that
 * buffer at sizes passed through ScaleForDpi, and the window blits the buffer when erasing.
 * PaintedDialog lends its white brush to static controls and to the dialog, and hands mouse events
 * to drag_ so that dragging the caption-less body moves the window. The icon and close-button
 * helpers pick images by the display's scale.
 */
#include "wizard/dialogchrome.h"

#include "res/artwork.h"
#include "res/dialogs.h"
#include "settings/installsettings.h"

namespace {

const COLORREF EdgeGrey = RGB(245, 245, 245);
const WCHAR CloseText[] = L"Close";
constexpr int CornerDiameter = 40;
constexpr int CloseButtonMarginUnits = 10;
constexpr int TabTitleTop = 2;
constexpr int TabTitleSize = 21;
constexpr int HeadingTopUnits = 35;
constexpr int HeadingSize = 30;
constexpr int ProjectTopUnits = 57;
constexpr int ProjectSize = 18;
constexpr int RowLabelX = 48;
constexpr int RowIconX = 6;

} // namespace

// Static controls and the dialog itself paint on backgroundBrush_, the brush each window creates
// as it opens, so they blend into the white buffer.
HBRUSH PaintedDialog::OnCtlColorStatic()
{
    return backgroundBrush_.Handle();
}

HBRUSH PaintedDialog::OnCtlColorDlg()
{
    return backgroundBrush_.Handle();
}

void PaintedDialog::OnMouseDown(int, int, UINT, int)
{
    drag_.MouseDown(*this);
}

void PaintedDialog::OnMouseMove(int, int, int)
{
    drag_.MouseMove(*this);
}

void PaintedDialog::OnMouseUp(int, int, UINT, int)
{
    drag_.MouseUp();
}

void GiveDialogShape(XWindow& window)
{
    // CS_DROPSHADOW is a class style, so setting it here affects every window of this window's
    // class, not only this one.
    SetClassLongW(window.hwnd, GCL_STYLE, GetClassLongW(window.hwnd, GCL_STYLE) | CS_DROPSHADOW);
    // The region is cut at the window's current size, so a window resized later keeps the old
    // outline. Once SetWindowRgn succeeds the system owns the region, which is why it is not
    // deleted here.
    SetWindowRgn(window.hwnd,
        CreateRoundRectRgn(0, 0, window.GetWidth(), window.GetHeight(), CornerDiameter, CornerDiameter), TRUE);
}

// The order matters: the shape and brush come before PaintDialogBackground, which fills the buffer
// with that brush, and the title is drawn last, over the tab picture.
HDC PaintedDialog::OpenPaintedSurface(XMemBitmap& background, const WCHAR* title)
{
    SetWindowTextW(hwnd, MessageCaption());
    GiveDialogShape(*this);
    backgroundBrush_.Create(DialogWhite, nullptr);
    PaintDialogBackground(*this, background, backgroundBrush_);
    HDC dc = background.Dc();
    DrawTabTitle(dc, *this, title);
    return dc;
}

void PaintDialogBackground(XWindow& window, XMemBitmap& background, const XBrush& white)
{
    const int width = window.GetWidth();
    const int height = window.GetHeight();
    background.CreateBlank(nullptr, width, height);
    HDC dc = background.Dc();
    RECT all {0, 0, width, height};
    FillRect(dc, &all, white.Handle());
    // With a height of 300, the top 100 rows and the bottom 100 rows get the gradients, going by
    // the colour order grey at the outer edges, and the middle stays plain white.
    const int third = height / 3;
    FillGradient(dc, RECT {0, 0, width, third}, EdgeGrey, EdgeGrey, DialogWhite, DialogWhite);
    FillGradient(dc, RECT {0, height - third, width, height}, DialogWhite, DialogWhite, EdgeGrey, EdgeGrey);
    DrawTitleTab(dc, width);
}

void DrawTitleTab(HDC dc, int width)
{
    XMemBitmap tab;
    XMemBitmap mask;
    tab.LoadResource(ScaledBitmapId(IDB_TAB_100, IDB_TAB_125, IDB_TAB_150));
    mask.LoadResource(ScaledBitmapId(IDB_TAB_MASK_100, IDB_TAB_MASK_125, IDB_TAB_MASK_150));
    // The mask is ANDed in first to clear the tab's shape, then the picture is ORed into the
    // cleared area, so the pixels around the tab keep the background. For a 500-pixel buffer and a
    // 200-pixel tab, x is 150.
    const int x = width / 2 - tab.Width() / 2;
    mask.Draw(dc, x, 0, -1, -1, 0, 0, SRCAND);
    tab.Draw(dc, x, 0, -1, -1, 0, 0, SRCPAINT);
}

void DrawCentredText(HDC dc, int width, int y, const WCHAR* text, int size, COLORREF colour)
{
    XFont font;
    font.Create(dc, DefaultFontFace, ScaleForDpi(size), colour, false, false, false);
    // The text is centred by measuring it: a 100-pixel-wide text in a 400-pixel window starts at
    // 150.
    font.DrawText(dc, width / 2 - font.TextWidth(nullptr, text, false, 0) / 2, y, text, false);
}

void DrawTextAt(HDC dc, int x, int y, const WCHAR* text, int size, COLORREF colour)
{
    XFont font;
    font.Create(dc, DefaultFontFace, ScaleForDpi(size), colour, false, false, false);
    font.DrawText(dc, x, y, text, false);
}

void DrawTabTitle(HDC dc, const XWindow& window, const WCHAR* title, COLORREF colour)
{
    DrawCentredText(dc, window.GetWidth(), TabTitleTop, title, TabTitleSize, colour);
}

void DrawHeading(HDC dc, const XWindow& window, const WCHAR* heading, COLORREF colour)
{
    DrawCentredText(dc, window.GetWidth(), DialogUnitsToPixelsY(HeadingTopUnits, window.hwnd), heading, HeadingSize,
        colour);
}

void DrawProjectLine(HDC dc, const XWindow& window, const WCHAR* project)
{
    DrawCentredText(dc, window.GetWidth(), DialogUnitsToPixelsY(ProjectTopUnits, window.hwnd), project, ProjectSize,
        DialogText);
}

SIZE MeasureText(const WCHAR* text, int size)
{
    // Measured on a screen device context, so no window or buffer is needed. The font is
    // deselected before that context is released.
    XClientDC screen(nullptr);
    XFont font;
    font.Create(screen.Dc(), DefaultFontFace, ScaleForDpi(size), DialogText, false, false, false);
    SIZE measured {font.TextWidth(nullptr, text, false, 0), font.TextHeight(text, false)};
    font.Deselect();
    return measured;
}

void AddCloseButton(XButtonGroup& group, XButton& button, XWindow& window, const XMemBitmap& background)
{
    group.StartTimer(window.hwnd);
    const int strip = ScaledBitmapId(IDB_CLOSE_100, IDB_CLOSE_125, IDB_CLOSE_150);
    XMemBitmap stripSize;
    stripSize.LoadResource(strip);
    ButtonDefinition close;
    // Right-aligned: x is the width minus the margin, minus a quarter of the strip's width, minus
    // 2. A 500-pixel window with a 15-pixel margin and a 120-pixel strip gives 453.
    close.x = window.GetWidth() - DialogUnitsToPixelsX(CloseButtonMarginUnits, window.hwnd) - stripSize.Width() / 4 - 2;
    close.y = 1;
    close.text = CloseText;
    close.toolTip = CloseText;
    close.flags = button::DefaultFlags;
    close.background = &background;
    group.AddButton(button, close, strip);
}

int LargeIconSize()
{
    // ScaleForDpi(100) is 100 scaled to the display, for example 125 at 125 %. Up to 124 picks the
    // first size, up to 149 the second, and anything higher the third.
    const int scale = ScaleForDpi(100);
    return scale <= 124 ? 75 : scale <= 149 ? 94 : 112;
}

int SmallIconSize()
{
    const int scale = ScaleForDpi(100);
    return scale <= 124 ? 16 : scale <= 149 ? 20 : 24;
}

HICON LoadSizedIcon(int id, int size)
{
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

void CreateTickList(XValueList& list, HWND parent)
{
    const int size = SmallIconSize();
    HICON tickIcons[4] = {LoadSizedIcon(IDI_TICKED, size), LoadSizedIcon(IDI_UNTICKED, size),
        LoadSizedIcon(IDI_TICKED_GREYED, size), LoadSizedIcon(IDI_UNTICKED_GREYED, size)};
    list.Create(parent, IDC_FINISH_LIST);
    HWND listBox = list.ListBox();
    // The list box swaps its sunken client edge for a one-pixel border. SWP_FRAMECHANGED makes
    // Windows recompute the frame so that the style change shows.
    SetWindowLongW(listBox, GWL_STYLE, GetWindowLongW(listBox, GWL_STYLE) | WS_BORDER);
    SetWindowLongW(listBox, GWL_EXSTYLE, GetWindowLongW(listBox, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
    SetWindowPos(listBox, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    list.SetTickIcons(tickIcons[0], tickIcons[1], tickIcons[2], tickIcons[3]);
    for (HICON icon : tickIcons)
        DestroyIcon(icon);
}

// The row's label starts at 48 pixels (at 100 %), its icon at 6, the tick
// box between them at the list's default 28.
void AddTickRow(XValueList& list, const XString& text, int iconId, bool ticked)
{
    RowDefinition definition;
    definition.type = row::TickBox;
    definition.label = text;
    definition.value = ticked ? L"1" : L"0";
    definition.labelX = RowLabelX;
    definition.iconX = RowIconX;
    definition.icon = LoadSizedIcon(iconId, SmallIconSize());
    list.AddRow(definition);
}

LRESULT PassToButtonsThenList(XButtonGroup& buttons, XValueList& list, HWND window, UINT message, WPARAM wParam,
    LPARAM lParam, int32_t* handledOut)
{
    // The list sees a message only when the button group did not handle it, and 0 is returned when
    // neither handled it.
    LRESULT result = buttons.HandleParentMessage(window, message, wParam, lParam, handledOut);
    if (*handledOut)
        return result;
    result = list.HandleParentMessage(window, message, wParam, lParam, handledOut);
    return *handledOut ? result : 0;
}

void FocusButton(HWND dialog, int id)
{
    SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(id), 0);
    // Under a message box the dialog is disabled and the focus is the box's;
    // taking it would leave the box without its keyboard.
    if (IsWindowEnabled(dialog))
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
}
