// The focus window: the small window the user's process shows while it
// starts its elevated copy and waits for it, so that the process has a
// window in front when the consent prompt and the copy's wizard appear,
// and the user sees that something is going on.
#pragma once

#include "core/xthread.h"
#include "wizard/dialogchrome.h"
#include "xwin/drawing.h"
#include "xwin/xwindow.h"

class dlgNonElevateWndWithFocus : public PaintedDialog {
public:
    // Shows the window at once, centred; modeless.
    dlgNonElevateWndWithFocus();
    ~dlgNonElevateWndWithFocus() override;

    void OnCreate() override;
    void OnClose() override;
    void OnEraseBkgnd(HDC dc) override;

private:
    void RenderBackground();

    XMutex windowLock_;
    XMemBitmap background_;
    XMemBitmap display_;
};
