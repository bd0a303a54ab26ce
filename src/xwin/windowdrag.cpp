/*
 * Moves the window by the cursor's travel since the last reading, in screen coordinates, while the
 * mouse capture keeps the moves and the release coming even when the cursor leaves the window.
 */
#include "xwin/windowdrag.h"

#include "xwin/xwindow.h"

void WindowDrag::MouseDown(XWindow& window)
{
    SetCapture(window.hwnd);
    GetCursorPos(&last_);
    dragging_ = true;
}

void WindowDrag::MouseMove(XWindow& window)
{
    if (!dragging_)
        return;
    POINT now {};
    GetCursorPos(&now);
    if (now.x != last_.x || now.y != last_.y) {
        RECT rect = window.GetRect();
        window.MoveTo(rect.left + (now.x - last_.x), rect.top + (now.y - last_.y));
    }
    last_ = now;
}

void WindowDrag::MouseUp()
{
    if (!dragging_)
        return;
    ReleaseCapture();
    dragging_ = false;
}
