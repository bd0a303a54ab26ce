// XWindow: the base of every top-level window of the installer. One object
// is bound to one Win32 window, dialog (from a template of the program's
// resources) or plain (from a class of its own); the window's messages
// become calls of the virtual handlers below, in this order. A handler
// runs with `handled` set; the defaults that "clear" reset it, so the
// message gets the system's default treatment.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"
#include "core/xthread.h"

#include <windows.h>

#include <cstdint>

// A coordinate MoveTo leaves as it is.
constexpr int KeepCoordinate = -12345;
// Every timer of a window fires this often.
constexpr UINT TimerPeriodMs = 250;

class XWindow {
public:
    XWindow();
    virtual ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    virtual void OnActivate(HWND other, int minimized, int state);
    virtual void OnClose();
    virtual void OnContextMenu(HWND window, int x, int y);
    virtual void OnCommand(int id, HWND control, int code);
    virtual void OnCreate();
    virtual void OnDestroy();
    virtual void OnDeactivate(HWND other, int minimized);
    virtual void OnDrawItem(HWND item, int id, DRAWITEMSTRUCT* draw);
    virtual void OnEraseBkgnd(HDC dc);
    virtual void OnHide(int status);
    virtual void OnKeyDown(int key, LPARAM keyData);
    virtual void OnKeyUp(int key, LPARAM keyData);
    virtual void OnChar(int character);
    virtual void OnMouseDown(int x, int y, UINT message, int keys);
    virtual void OnMouseUp(int x, int y, UINT message, int keys);
    virtual void OnMouseMove(int x, int y, int keys);
    virtual void OnMouseWheel(int x, int y, int delta, int keys);
    virtual void OnMove(int x, int y);
    virtual LRESULT OnNotify(NMHDR* header);
    virtual void OnPaint();
    virtual void OnShow(int status);
    virtual void OnSize(int width, int height, int type);
    virtual void OnSysCommand(int command);
    virtual void OnTimer(UINT id, int32_t data);
    virtual HBRUSH OnCtlColorStatic();
    virtual HBRUSH OnCtlColorDlg();
    // Sees every message first; setting *handled ends its dispatch with the
    // value returned.
    virtual LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut);
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnAbort();
    virtual void OnIdClose();
    virtual void OnHelp();
    virtual void OnIgnore();
    virtual void OnNo();
    virtual void OnRetry();
    virtual void OnYes();

    // Modal: runs the dialog and returns what it passed to EndModal.
    // Modeless: 1 when the window was made, else 0.
    int CreateFromTemplate(WORD templateId, HWND parent, bool modal);
    void Create(DWORD style, DWORD extendedStyle, HWND parent, int left, int top, int right, int bottom);
    void Destroy();
    void EndModal(int result);
    void Invalidate();
    RECT GetRect() const;
    int GetWidth() const;
    int GetHeight() const;
    int IsMinimized() const;
    void MoveTo(int x, int y);
    HWND GetItem(int id) const;
    // A new 250 ms timer; its id, 0 when none could be made.
    UINT AddTimer();

    void Attach(HWND window, bool dialog);
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const XString& ClassName() const { return className_; }

    int32_t handled = 0;
    HWND hwnd = nullptr;
    uint8_t isDialog = 0;

private:
    struct TimerRecord {
        UINT id;
        int32_t data;
    };

    void Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void DispatchCommand(WPARAM wParam, LPARAM lParam);
    void DispatchTimer(WPARAM wParam);
    void KillTimers();

    XString className_;
    XPtrArray timers_; // of TimerRecord, owned
    XMutex timerLock_;
};

// The registered window whose handle this is, or none.
XWindow* FindByHandle(HWND window);

// Dialog units of `window` in pixels, across and down.
int DialogUnitsToPixelsX(int value, HWND window);
int DialogUnitsToPixelsY(int value, HWND window);
// value × screen DPI / 96, truncated; the DPI is read once.
int ScaleForDpi(int value);
