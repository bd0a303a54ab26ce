/*
 * Binds XWindow objects to Win32 windows and turns their messages into calls of the virtual
 * handlers. Both window procedures attach the object passed at creation on WM_CREATE or
 * WM_INITDIALOG, then look each message's handle up in the registry and hand it to HandleMessage.
 * HandleMessage lets PreProcessMessage claim a message first, and otherwise dispatches it with
 * handled set to 1. Handlers that clear handled leave the message to the system: DefWindowProcW
 * for plain windows, a FALSE return for dialogs. Each plain window registers a class of its own,
 * which Destroy unregisters along with the window, its timers and its registry entry.
 */
#include "xwin/xwindow.h"

namespace {

// Every XWindow attached to a window, in attach order, for the two window
// procedures to find; shared by the threads that run windows.
XPtrArray registeredWindows;
// Guards registeredWindows and classCounter; Attach, Destroy, FindByHandle and Create take it.
XMutex registryLock;
// Numbers the plain windows' classes so that each gets a name of its own: XWnd0, XWnd1 and so on.
int classCounter = 0;
// -1 until ScaleForDpi first reads the screen's DPI.
int cachedDpi = -1;

// CS_OWNDC gives each window a device context of its own, which keeps its settings between paints.
constexpr DWORD PlainWindowClassStyle = CS_DBLCLKS | CS_OWNDC | CS_DROPSHADOW;
// Only the position changes: the stacking order and the activation stay as they were.
constexpr UINT MoveFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;

HINSTANCE ModuleHandle()
{
    return GetModuleHandleW(nullptr);
}

int SignedLow(LPARAM value)
{
    // The cast keeps a coordinate's sign, as for a monitor left of the primary or while the mouse
    // is captured: a low word of 0xFFFB becomes -5, not 65531.
    return static_cast<short>(LOWORD(value));
}

int SignedHigh(LPARAM value)
{
    return static_cast<short>(HIWORD(value));
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages before WM_CREATE find no object and go to DefWindowProcW; from here on the window
    // is registered.
    if (message == WM_CREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        static_cast<XWindow*>(create->lpCreateParams)->Attach(window, false);
    }
    XWindow* object = FindByHandle(window);
    return object ? object->HandleMessage(window, message, wParam, lParam)
                  : DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages before WM_INITDIALOG find no object and return FALSE, the dialog manager's default.
    if (message == WM_INITDIALOG)
        reinterpret_cast<XWindow*>(lParam)->Attach(window, true);
    XWindow* object = FindByHandle(window);
    return object ? object->HandleMessage(window, message, wParam, lParam) : FALSE;
}

} // namespace

XWindow::XWindow() = default;

XWindow::~XWindow()
{
    // This runs in the base destructor, so any message that DestroyWindow sends reaches XWindow's
    // own handlers, because the derived parts are already gone.
    Destroy();
}

// The defaults: "clear" hands the message back to the system's default
// treatment; the rest leave it handled.
void XWindow::OnActivate(HWND, int, int)
{
    handled = 0;
}
void XWindow::OnClose()
{
    handled = 0;
}
void XWindow::OnContextMenu(HWND, int, int)
{
    handled = 0;
}
void XWindow::OnCommand(int, HWND, int)
{
}
void XWindow::OnCreate()
{
    handled = 0;
}
void XWindow::OnDestroy()
{
    handled = 0;
}
void XWindow::OnDeactivate(HWND, int)
{
    handled = 0;
}
void XWindow::OnDrawItem(HWND, int, DRAWITEMSTRUCT*)
{
    handled = 0;
}
void XWindow::OnEraseBkgnd(HDC)
{
    handled = 0;
}
void XWindow::OnHide(int)
{
    handled = 0;
}
void XWindow::OnKeyDown(int, LPARAM)
{
    handled = 0;
}
void XWindow::OnKeyUp(int, LPARAM)
{
    handled = 0;
}
void XWindow::OnChar(int)
{
    handled = 0;
}
void XWindow::OnMouseDown(int, int, UINT, int)
{
    handled = 0;
}
void XWindow::OnMouseUp(int, int, UINT, int)
{
    handled = 0;
}
void XWindow::OnMouseMove(int, int, int)
{
    handled = 0;
}
void XWindow::OnMouseWheel(int, int, int, int)
{
    handled = 0;
}
void XWindow::OnMove(int, int)
{
    handled = 0;
}
LRESULT XWindow::OnNotify(NMHDR*)
{
    handled = 0;
    return 0;
}
void XWindow::OnPaint()
{
    handled = 0;
}
void XWindow::OnShow(int)
{
    handled = 0;
}
void XWindow::OnSize(int, int, int)
{
    handled = 0;
}
void XWindow::OnSysCommand(int)
{
}
void XWindow::OnTimer(UINT, int32_t)
{
    handled = 0;
}
HBRUSH XWindow::OnCtlColorStatic()
{
    handled = 0;
    return nullptr;
}
HBRUSH XWindow::OnCtlColorDlg()
{
    handled = 0;
    return nullptr;
}
LRESULT XWindow::PreProcessMessage(HWND, UINT, WPARAM, LPARAM, int32_t*)
{
    return 0;
}
void XWindow::OnOK()
{
}
void XWindow::OnCancel()
{
}
void XWindow::OnAbort()
{
}
void XWindow::OnIdClose()
{
}
void XWindow::OnHelp()
{
}
void XWindow::OnIgnore()
{
}
void XWindow::OnNo()
{
}
void XWindow::OnRetry()
{
}
void XWindow::OnYes()
{
}

int XWindow::CreateFromTemplate(WORD templateId, HWND parent, bool modal)
{
    // One object holds one window, so a window that is already bound is destroyed first.
    Destroy();
    const LPARAM self = reinterpret_cast<LPARAM>(this);
    if (modal)
        return static_cast<int>(
            DialogBoxParamW(ModuleHandle(), MAKEINTRESOURCEW(templateId), parent, DialogProcedure, self));
    return CreateDialogParamW(ModuleHandle(), MAKEINTRESOURCEW(templateId), parent, DialogProcedure, self) ? 1 : 0;
}

void XWindow::Create(DWORD style, DWORD extendedStyle, HWND parent, int left, int top, int right, int bottom)
{
    Destroy();
    XString name;
    {
        // Every thread that makes windows shares the counter, so it is read and advanced under the
        // lock.
        XMutexLock hold(registryLock);
        name.Format(L"XWnd%d", classCounter++);
    }
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = PlainWindowClassStyle;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = ModuleHandle();
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = name;
    // On failure no window is made and hwnd stays null.
    if (!RegisterClassExW(&windowClass))
        return;
    className_ = name;
    // Attach has already set hwnd during WM_CREATE, while CreateWindowExW runs; its return value
    // then sets it again.
    hwnd = CreateWindowExW(extendedStyle, className_, L"", style, left, top, right - left, bottom - top, parent,
        nullptr, ModuleHandle(), this);
}

void XWindow::Destroy()
{
    // The timers are killed before DestroyWindow runs. The object is still in the registry, so
    // WM_DESTROY still reaches OnDestroy.
    if (hwnd) {
        ShowWindow(hwnd, SW_HIDE);
        KillTimers();
        DestroyWindow(hwnd);
    }
    // A class can be unregistered only once no window of it is left, which is why this comes after
    // DestroyWindow.
    if (!className_.IsEmpty()) {
        UnregisterClassW(className_, ModuleHandle());
        className_.Assign(L"");
    }
    {
        XMutexLock hold(registryLock);
        // Only the first entry for this object is removed; Attach adds one entry per window.
        for (int i = 0; i < registeredWindows.Count(); ++i) {
            if (registeredWindows[i] == this) {
                registeredWindows.RemoveAt(i);
                break;
            }
        }
    }
    hwnd = nullptr;
}

void XWindow::KillTimers()
{
    XMutexLock hold(timerLock_);
    for (int i = 0; i < timers_.Count(); ++i) {
        auto* record = static_cast<TimerRecord*>(timers_[i]);
        KillTimer(hwnd, record->id);
        delete record;
    }
    timers_.Clear();
}

void XWindow::EndModal(int result)
{
    // When the dialog is modal, the result becomes CreateFromTemplate's return value.
    if (hwnd)
        EndDialog(hwnd, result);
}

void XWindow::Invalidate()
{
    if (hwnd)
        InvalidateRect(hwnd, nullptr, TRUE);
}

RECT XWindow::GetRect() const
{
    // The rectangle is in screen coordinates, frame included. It is all zeros when no window is
    // bound, so GetWidth and GetHeight give 0.
    RECT rect {};
    if (hwnd)
        GetWindowRect(hwnd, &rect);
    return rect;
}

int XWindow::GetWidth() const
{
    RECT rect = GetRect();
    return rect.right - rect.left;
}

int XWindow::GetHeight() const
{
    RECT rect = GetRect();
    return rect.bottom - rect.top;
}

int XWindow::IsMinimized() const
{
    return hwnd ? IsIconic(hwnd) : 0;
}

void XWindow::MoveTo(int x, int y)
{
    if (!hwnd)
        return;
    RECT rect = GetRect();
    // The width and height come from the current rectangle, so only the position changes.
    if (x == KeepCoordinate)
        x = rect.left;
    if (y == KeepCoordinate)
        y = rect.top;
    SetWindowPos(hwnd, nullptr, x, y, rect.right - rect.left, rect.bottom - rect.top, MoveFlags);
}

HWND XWindow::GetItem(int id) const
{
    return hwnd ? GetDlgItem(hwnd, id) : nullptr;
}

UINT XWindow::AddTimer()
{
    if (!hwnd)
        return 0;
    XMutexLock hold(timerLock_);
    // A new id is one more than the largest held: with timers 1 and 3, the next is 4.
    UINT largest = 0;
    for (int i = 0; i < timers_.Count(); ++i) {
        UINT id = static_cast<TimerRecord*>(timers_[i])->id;
        if (id > largest)
            largest = id;
    }
    // SetTimer returns 0 when it fails; only a timer that was made is recorded, with data 0.
    UINT id = static_cast<UINT>(SetTimer(hwnd, largest + 1, TimerPeriodMs, nullptr));
    if (id)
        timers_.Add(new TimerRecord {id, 0});
    return id;
}

void XWindow::Attach(HWND window, bool dialog)
{
    hwnd = window;
    isDialog = dialog ? 1 : 0;
    XMutexLock hold(registryLock);
    registeredWindows.Add(this);
}

LRESULT XWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Reset for each message, so a value left over from an earlier message cannot reach
    // PreProcessMessage.
    handled = 0;
    if (!hwnd)
        return 0;
    LRESULT preprocessed = PreProcessMessage(window, message, wParam, lParam, &handled);
    if (handled) {
        // A dialog procedure returns TRUE or FALSE, so the message's own result goes through
        // DWLP_MSGRESULT.
        if (!isDialog)
            return preprocessed;
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, preprocessed);
        return handled;
    }

    // Every handler starts out handled, and the default handlers clear it.
    handled = 1;
    LRESULT result = 0;
    Dispatch(message, wParam, lParam, result);
    // The colour messages take their brush straight from the procedure,
    // from dialogs too.
    if ((message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORDLG) && handled)
        return result;
    // For dialogs, handled becomes the procedure's return value, so 0 leaves the message to the
    // dialog manager.
    if (isDialog) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return handled;
    }
    return handled ? result : DefWindowProcW(window, message, wParam, lParam);
}

void XWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_ACTIVATE:
        // LOWORD holds the activation state and HIWORD the minimized flag.
        if (LOWORD(wParam) != WA_INACTIVE)
            OnActivate(reinterpret_cast<HWND>(lParam), HIWORD(wParam), LOWORD(wParam));
        else
            OnDeactivate(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        break;
    case WM_CLOSE:
        OnClose();
        break;
    case WM_CONTEXTMENU:
        OnContextMenu(reinterpret_cast<HWND>(wParam), LOWORD(lParam), HIWORD(lParam));
        break;
    case WM_COMMAND:
        DispatchCommand(wParam, lParam);
        break;
    case WM_CREATE:
    case WM_INITDIALOG:
        OnCreate();
        // Forced after OnCreate: WM_CREATE then returns 0, so creation goes on, and WM_INITDIALOG
        // returns TRUE, so the system sets the initial focus.
        handled = 1;
        break;
    case WM_DESTROY:
        OnDestroy();
        break;
    case WM_DRAWITEM: {
        auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        OnDrawItem(draw->hwndItem, static_cast<int>(draw->CtlID), draw);
        break;
    }
    case WM_ERASEBKGND:
        OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
        // A nonzero result tells the system the background is erased; when the handler cleared
        // handled, the message goes on to the default treatment.
        result = handled ? 1 : 0;
        break;
    case WM_SHOWWINDOW:
        if (wParam)
            OnShow(static_cast<int>(lParam));
        else
            OnHide(static_cast<int>(lParam));
        break;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<int>(wParam), lParam);
        break;
    case WM_KEYUP:
        OnKeyUp(static_cast<int>(wParam), lParam);
        break;
    case WM_CHAR:
        OnChar(static_cast<int>(wParam));
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        OnMouseDown(SignedLow(lParam), SignedHigh(lParam), message, static_cast<int>(wParam));
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        OnMouseUp(SignedLow(lParam), SignedHigh(lParam), message, static_cast<int>(wParam));
        break;
    case WM_MOUSEMOVE:
        OnMouseMove(SignedLow(lParam), SignedHigh(lParam), static_cast<int>(wParam));
        break;
    case WM_MOUSEWHEEL:
        // GET_WHEEL_DELTA_WPARAM keeps the delta's sign; one notch is 120, negative when the wheel
        // turns toward the user.
        OnMouseWheel(SignedLow(lParam), SignedHigh(lParam), GET_WHEEL_DELTA_WPARAM(wParam), LOWORD(wParam));
        break;
    case WM_MOVE:
        OnMove(SignedLow(lParam), SignedHigh(lParam));
        break;
    case WM_NOTIFY:
        result = OnNotify(reinterpret_cast<NMHDR*>(lParam));
        break;
    case WM_PAINT:
        OnPaint();
        handled = 0; // the system still validates and paints the frame
        break;
    case WM_SIZE:
        OnSize(LOWORD(lParam), HIWORD(lParam), static_cast<int>(wParam));
        break;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command, so they are masked off.
        OnSysCommand(static_cast<int>(wParam & 0xFFF0));
        handled = 0; // moving, closing and the rest stay the system's
        break;
    case WM_TIMER:
        DispatchTimer(wParam);
        break;
    case WM_CTLCOLORSTATIC:
        // The brush handle is the message's result, and HandleMessage returns it directly.
        result = reinterpret_cast<LRESULT>(OnCtlColorStatic());
        break;
    case WM_CTLCOLORDLG:
        result = reinterpret_cast<LRESULT>(OnCtlColorDlg());
        break;
    default:
        handled = 0;
        break;
    }
}

void XWindow::DispatchCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    // Code 0 comes from menus and from button clicks (BN_CLICKED); other notification codes reach
    // only OnCommand.
    if (code == 0) {
        switch (id) {
        case IDOK:
            OnOK();
            break;
        case IDCANCEL:
            OnCancel();
            break;
        case IDABORT:
            OnAbort();
            break;
        case IDRETRY:
            OnRetry();
            break;
        case IDIGNORE:
            OnIgnore();
            break;
        case IDYES:
            OnYes();
            break;
        case IDNO:
            OnNo();
            break;
        case IDCLOSE:
            OnIdClose();
            break;
        case IDHELP:
            OnHelp();
            break;
        default:
            break;
        }
    }
    // This runs for every command, after the button handler: clicking OK calls OnOK, then
    // OnCommand(IDOK, button, 0).
    OnCommand(id, reinterpret_cast<HWND>(lParam), code);
}

// The timer lock is held while OnTimer runs; it is recursive, so OnTimer
// may add timers or destroy the window.
void XWindow::DispatchTimer(WPARAM wParam)
{
    XMutexLock hold(timerLock_);
    // Only the first record with the id runs; a WM_TIMER whose id is not recorded calls nothing
    // and leaves handled at 1.
    for (int i = 0; i < timers_.Count(); ++i) {
        auto* record = static_cast<TimerRecord*>(timers_[i]);
        if (record->id == wParam) {
            OnTimer(record->id, record->data);
            return;
        }
    }
}

XWindow* FindByHandle(HWND window)
{
    // A linear scan under the registry lock; the first match in attach order wins.
    XMutexLock hold(registryLock);
    for (int i = 0; i < registeredWindows.Count(); ++i) {
        auto* object = static_cast<XWindow*>(registeredWindows[i]);
        if (object->hwnd == window)
            return object;
    }
    return nullptr;
}

int DialogUnitsToPixelsX(int value, HWND window)
{
    // MapDialogRect converts all four fields; the unused ones are given 1 and ignored.
    RECT rect {value, 1, 1, 1};
    MapDialogRect(window, &rect);
    return rect.left;
}

int DialogUnitsToPixelsY(int value, HWND window)
{
    RECT rect {1, value, 1, 1};
    MapDialogRect(window, &rect);
    return rect.top;
}

int ScaleForDpi(int value)
{
    // The DPI is read once from the screen and kept for the rest of the process.
    if (cachedDpi < 0) {
        HDC screen = GetDC(nullptr);
        cachedDpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
    }
    // 96 DPI is 100%: at 144 DPI, 21 becomes 21 × 144 / 96 = 31.5, truncated to 31.
    return value * cachedDpi / 96;
}
