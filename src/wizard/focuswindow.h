// The focus window: the small window the user's process shows while it
// starts its elevated copy and waits for it, so that the process has a
// window in front when the consent prompt and the copy's wizard appear,
// and the user sees that something is going on.
#pragma once

#include "core/xthread.h"
#include "xwin/drawing.h"
#include "xwin/windowdrag.h"
#include "xwin/xwindow.h"

class dlgNonElevateWndWithFocus : public XWindow {
public:
    // Shows the window at once, centred; modeless.
    dlgNonElevateWndWithFocus();
    ~dlgNonElevateWndWithFocus() override;

    void OnCreate() override;
    void OnClose() override;
    void OnEraseBkgnd(HDC dc) override;
    HBRUSH OnCtlColorStatic() override;
    HBRUSH OnCtlColorDlg() override;
    void OnMouseDown(int x, int y, UINT message, int keys) override;
    void OnMouseMove(int x, int y, int keys) override;
    void OnMouseUp(int x, int y, UINT message, int keys) override;

private:
    void RenderBackground();

    XMutex windowLock_;
    XMemBitmap background_;
    XMemBitmap display_;
    XBrush backgroundBrush_;
    WindowDrag drag_;
};
