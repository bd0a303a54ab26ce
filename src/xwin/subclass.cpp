/*
 * Routes each message of a subclassed control to its XSubClassCtrl object, found through the
 * window's user data. Whatever the object leaves unhandled is passed on to the procedure that was
 * replaced. One lock covers subclassing, unsubclassing and the handling of each message.
 */
#include "xwin/subclass.h"

#include "core/xthread.h"

namespace {

// Serialises subclassing, unsubclassing and every message of a
// subclassed control.
XMutex subclassLock;

LRESULT CALLBACK SubclassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    XMutexLock hold(subclassLock);
    auto* control = reinterpret_cast<XSubClassCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A window whose user data no longer names an object gets 0, and no procedure sees the
    // message.
    if (!control || !control->previousProc)
        return 0;
    int handled = 0;
    LRESULT result = control->WindowProc(window, message, wParam, lParam, &handled);
    if (!handled)
        result = CallWindowProcW(control->previousProc, window, message, wParam, lParam);
    return result;
}

} // namespace

XSubClassCtrl::~XSubClassCtrl()
{
    Unsubclass();
}

LRESULT XSubClassCtrl::WindowProc(HWND, UINT, WPARAM, LPARAM, int*)
{
    // The default leaves *handled at 0, so every message goes on to the control's own procedure.
    return 0;
}

void XSubClassCtrl::Subclass(HWND control)
{
    Unsubclass();
    if (!control)
        return;
    XMutexLock hold(subclassLock);
    hwnd = control;
    // The user data is set before the procedure is swapped, so the first routed message finds the
    // object.
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProcedure)));
    // When the swap fails, the user data and hwnd are cleared, leaving the control as it was.
    if (!previousProc) {
        SetWindowLongPtrW(control, GWLP_USERDATA, 0);
        hwnd = nullptr;
    }
}

void XSubClassCtrl::Unsubclass()
{
    if (!hwnd)
        return;
    XMutexLock hold(subclassLock);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProc));
    hwnd = nullptr;
}
