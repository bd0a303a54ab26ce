// What the installer's dialog windows share: the rounded, shadowed shape,
// the painted background with its title tab, centred titles, and the close
// button at the top right.
#pragma once

#include "xwin/button.h"
#include "xwin/drawing.h"
#include "xwin/valuelist.h"
#include "xwin/windowdrag.h"
#include "xwin/xwindow.h"

#include <windows.h>

inline constexpr COLORREF DialogWhite = RGB(255, 255, 255);
inline constexpr COLORREF DialogText = RGB(0, 0, 0);
// The last line of a finished page, with a list to review or without.
inline constexpr WCHAR ReviewAndFinishText[] = L"Review and click Finish to exit.";
inline constexpr WCHAR ClickFinishText[] = L"Click Finish to exit.";

// A caption-less dialog that paints its whole surface: its controls are
// drawn on its white brush, and it moves by dragging its body.
class PaintedDialog : public XWindow {
public:
    HBRUSH OnCtlColorStatic() override;
    HBRUSH OnCtlColorDlg() override;
    void OnMouseDown(int x, int y, UINT message, int keys) override;
    void OnMouseMove(int x, int y, int keys) override;
    void OnMouseUp(int x, int y, UINT message, int keys) override;

protected:
    // What a window does first as it opens: the run's caption, the rounded
    // shape, the white brush, and the back buffer with the title tab on
    // it. Returns the back buffer's device context for the rest.
    HDC OpenPaintedSurface(XMemBitmap& background, const WCHAR* title);

    XBrush backgroundBrush_;
    WindowDrag drag_;
};

// Rounded corners and a drop shadow.
void GiveDialogShape(XWindow& window);
// A window-sized back buffer: white, grey gradients at the top and the
// bottom third, the title tab centred at the top.
void PaintDialogBackground(XWindow& window, XMemBitmap& background, const XBrush& white);
// The title tab drawn centred at the top of a back buffer `width` pixels
// wide: its mask, then the picture.
void DrawTitleTab(HDC dc, int width);
// Tahoma text of `size` pixels at 96 DPI, scaled to the display.
void DrawCentredText(HDC dc, int width, int y, const WCHAR* text, int size, COLORREF colour);
void DrawTextAt(HDC dc, int x, int y, const WCHAR* text, int size, COLORREF colour);
// The window's name on its title tab ("Installer", "Uninstaller"), a
// page's heading below it, and the project's name under the heading.
void DrawTabTitle(HDC dc, const XWindow& window, const WCHAR* title, COLORREF colour = DialogText);
void DrawHeading(HDC dc, const XWindow& window, const WCHAR* heading, COLORREF colour = DialogText);
void DrawProjectLine(HDC dc, const XWindow& window, const WCHAR* project);
// Width and height of a Tahoma text of `size` pixels at 96 DPI, scaled.
SIZE MeasureText(const WCHAR* text, int size);

// The close button of a window: the strip for the display's scale, at the
// top right, over the window's back buffer.
void AddCloseButton(XButtonGroup& group, XButton& button, XWindow& window, const XMemBitmap& background);

// The result icons (75, 94 or 112 pixels) and the icons of tick rows (16,
// 20 or 24 pixels) for the display's scale.
int LargeIconSize();
int SmallIconSize();
// An icon resource at a square size; the caller destroys it.
HICON LoadSizedIcon(int id, int size);
// The list of tick-box rows on a window's last page: the tick-box images,
// the list itself, a one-pixel border instead of the sunken edge.
void CreateTickList(XValueList& list, HWND parent);
// A row of that list: its icon, the tick box, the text.
void AddTickRow(XValueList& list, const XString& text, int iconId, bool ticked);
// PreProcessMessage of a window with close button and tick list: the
// button group sees each message first, then the list.
LRESULT PassToButtonsThenList(XButtonGroup& buttons, XValueList& list, HWND window, UINT message, WPARAM wParam,
    LPARAM lParam, int32_t* handledOut);

// Moves the keyboard focus to a push button of the dialog and makes it the
// default one, the button Enter presses.
void FocusButton(HWND dialog, int id);
