#include "xwin/tooltip.h"

#include "core/containers.h"
#include "core/xthread.h"

namespace {

XPtrArray registeredToolTips;
XMutex toolTipLock;
XWorkerThread toolTipThread;

constexpr DWORD ToolTipStyle = WS_POPUP | WS_DISABLED;
constexpr DWORD ToolTipExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr uint32_t ThreadStopTimeoutMs = 5000;
// Sent by a withdrawing thread to the tooltip's window: its own thread
// hides and destroys it.
constexpr UINT WithdrawMessage = WM_APP + 0x7A1;
constexpr uint32_t LongestFade = 2500;
constexpr int AboveGap = 2;
constexpr int CursorDistance = 50;

const COLORREF GradientTop = RGB(254, 254, 255);
const COLORREF GradientBottom = RGB(228, 229, 240);
const COLORREF FrameColour = RGB(118, 118, 118);
const COLORREF TextColour = RGB(0, 0, 0);
constexpr int TextLeft = 5;

void DispatchWaitingMessages()
{
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The tooltip thread's task: every 50 ms a decision step for every
// tooltip, skipped when the lock is busy; then the tooltip windows' own
// messages, since this thread owns them.
void TrackToolTips(XEvent* stopEvent, void*)
{
    while (!stopEvent->IsSignalled()) {
        POINT cursor {};
        GetCursorPos(&cursor);
        if (toolTipLock.TryLock()) {
            for (int i = 0; i < registeredToolTips.Count(); ++i)
                static_cast<XToolTip*>(registeredToolTips[i])->Track(cursor);
            toolTipLock.Unlock();
        }
        Sleep(ToolTipSampleMs);
        DispatchWaitingMessages();
    }
}

} // namespace

XToolTip::~XToolTip()
{
    Withdraw();
}

void XToolTip::OnMouseDown(int x, int y, UINT message, int keys)
{
    XWindow::OnMouseDown(x, y, message, keys);
}

void XToolTip::OnMouseUp(int x, int y, UINT message, int keys)
{
    XWindow::OnMouseUp(x, y, message, keys);
}

void XToolTip::OnMouseMove(int x, int y, int keys)
{
    XWindow::OnMouseMove(x, y, keys);
}

// Windows lets only the thread that made a window destroy it; the tooltip
// thread does it here, asked by the withdrawing thread.
LRESULT XToolTip::PreProcessMessage(HWND, UINT message, WPARAM, LPARAM, int32_t* handledOut)
{
    if (message != WithdrawMessage)
        return 0;
    *handledOut = 1;
    XMutexLock hold(toolTipLock);
    Hide();
    return 0;
}

void XToolTip::OnPaint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    {
        XMutexLock hold(toolTipLock);
        content.Paint(dc, 0, 0);
    }
    EndPaint(hwnd, &paint);
}

void XToolTip::AttachToControl(HWND target, const WCHAR* text)
{
    XDrawList list;
    GradientItem gradient;
    gradient.left = gradient.top = 0;
    gradient.right = gradient.bottom = coord::FromFarEdge;
    gradient.topLeft = gradient.topRight = GradientTop;
    gradient.bottomLeft = gradient.bottomRight = GradientBottom;
    gradient.mask = 0;
    list.AddGradient(gradient, 0);
    list.AddFrame({0, 0, coord::FromFarEdge, coord::FromFarEdge, FrameColour, 0, 0, 0}, 0);
    TextItem label;
    label.x = TextLeft;
    label.y = coord::FromCentre | coord::CentreOnPoint;
    label.text = text;
    label.colour = TextColour;
    list.AddText(label, 0);
    ToolTipRequest request;
    request.control = target;
    request.content = &list;
    Register(request);
}

void XToolTip::Register(const ToolTipRequest& request)
{
    Withdraw();
    XMutexLock hold(toolTipLock);
    control = request.control;
    controlParent = GetParent(request.control);
    delay = request.delay;
    displayTime = request.displayTime;
    noFade = request.noFade;
    if (request.content)
        content.CopyFrom(*request.content);
    if (toolTipThread.IsFinished())
        toolTipThread.Start(TrackToolTips, nullptr, ThreadStopTimeoutMs);
    registeredToolTips.Add(this);
}

void XToolTip::Withdraw()
{
    // The tooltip thread may be waiting on this thread (sending it a
    // message) while it holds the lock: its messages are taken meanwhile.
    while (!toolTipLock.TryLock())
        DispatchWaitingMessages();
    // Once unregistered, the tooltip thread makes no window for it any
    // more; the one it made (shown, or still being shown) is its to destroy.
    bool wasRegistered = false;
    for (int i = 0; i < registeredToolTips.Count(); ++i) {
        if (registeredToolTips[i] == this) {
            registeredToolTips.RemoveAt(i);
            wasRegistered = true;
            break;
        }
    }
    const bool last = registeredToolTips.Count() == 0;
    HWND made = hwnd;
    toolTipLock.Unlock();
    // A window only exists while the tooltip thread runs; while this thread
    // waits for the answer, it answers what that thread sends it.
    if (made)
        SendMessageW(made, WithdrawMessage, 0, 0);
    if (wasRegistered && last)
        toolTipThread.Stop();

    XMutexLock hold(toolTipLock);
    content.Clear();
    control = nullptr;
    controlParent = nullptr;
    hoverStart = 0;
    dismissed = 0;
}

void XToolTip::Track(POINT cursor)
{
    bool over = control && controlParent && WindowFromPoint(cursor) == control;
    if (!over) {
        hoverStart = 0;
        dismissed = 0;
    }
    if (!hwnd || !IsWindowVisible(hwnd)) {
        if (!over || dismissed)
            return;
        if (hoverStart == 0)
            hoverStart = GetTickCount();
        if (delay == 0)
            delay = DefaultToolTipDelay;
        if (displayTime == 0)
            displayTime = DefaultToolTipDisplayTime;
        if (GetTickCount() - hoverStart > delay) {
            hoverStart = 0;
            shownAt = GetTickCount();
            Show();
        }
        return;
    }
    const DWORD elapsed = GetTickCount() - shownAt;
    if (!over) {
        Hide();
        return;
    }
    if (displayTime != NoTimeLimit && elapsed > displayTime) {
        Hide();
        dismissed = 1;
        return;
    }
    if (displayTime == 0 || displayTime == NoTimeLimit || noFade)
        return;
    const uint32_t fade = displayTime / 3 < LongestFade ? displayTime / 3 : LongestFade;
    const uint32_t fadeStart = displayTime > fade ? displayTime - fade : 0;
    const uint32_t step = elapsed < fadeStart ? 0 : (elapsed - fadeStart) * 255 / fade;
    const int alpha = 255 - static_cast<int>(step > 255 ? 255 : step);
    if (alpha != lastAlpha) {
        lastAlpha = alpha;
        SetLayeredWindowAttributes(hwnd, 0, static_cast<BYTE>(alpha), LWA_ALPHA);
    }
}

void XToolTip::Show()
{
    RECT place = ComputePlacement();
    Create(ToolTipStyle, ToolTipExStyle | (noFade ? 0 : WS_EX_LAYERED), control, place.left, place.top, place.right,
        place.bottom);
    // A window that could not be made is not tried again until the cursor
    // has left the control.
    dismissed = 1;
    if (!hwnd)
        return;
    ShowWindow(hwnd, SW_SHOWNA);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    lastAlpha = -1;
    EnableWindow(hwnd, TRUE);
}

void XToolTip::Hide()
{
    if (hwnd)
        ShowWindow(hwnd, SW_HIDE);
    Destroy();
}

// Above the control, or below it where there is no room, within 50 pixels
// of the cursor, and inside the desktop's right edge.
RECT XToolTip::ComputePlacement()
{
    content.SetMargins(2, 4, 2, 4);
    SIZE size = content.Measure();
    const int w = size.cx;
    const int h = size.cy;
    POINT cursor {};
    GetCursorPos(&cursor);
    RECT r {};
    GetWindowRect(control, &r);
    int x = cursor.x;
    int y = r.top - h - AboveGap;
    if (y < cursor.y && cursor.y - h - y > CursorDistance)
        y = cursor.y - h - CursorDistance;
    if (y < 0) {
        y = r.bottom + 1;
        if (y > cursor.y + CursorDistance)
            y = cursor.y + CursorDistance;
    }
    RECT desktop {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    if (x + w > desktop.right)
        x = desktop.right - w;
    return RECT {x, y, x + w, y + h};
}

bool ToolTipThreadRunning()
{
    return !toolTipThread.IsFinished();
}
