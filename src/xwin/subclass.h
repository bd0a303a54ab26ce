// XSubClassCtrl: a control whose window procedure is taken over, every
// message routed first to one hook.
#pragma once

#include <windows.h>

class XSubClassCtrl {
public:
    XSubClassCtrl() = default;
    virtual ~XSubClassCtrl();
    XSubClassCtrl(const XSubClassCtrl&) = delete;
    XSubClassCtrl& operator=(const XSubClassCtrl&) = delete;

    // Sees each message of the control first; a message whose *handled is
    // left 0 goes on to the control's own procedure.
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int* handled);

    void Subclass(HWND control);
    void Unsubclass();

    WNDPROC previousProc = nullptr;
    HWND hwnd = nullptr;
};
