/*
 * Image buttons built on owner-drawn static controls, plus an XButtonGroup that turns its dialog's
 * mouse, timer and draw messages into button states and callbacks. StartTimer must run before
 * AddButton, because it stores the dialog that AddButton uses as every button's parent. AddButton
 * loads the strip before Create sizes the frames from it. Mouse presses and releases reach the
 * group, keys reach each button's WindowProc, and both paths end in Paint, which builds a frame in
 * the back buffer and copies it to the control. UpdateStates derives each button's state from its
 * held flags, and Release uses the last derived state to choose between a click and a release
 * outside.
 */
#include "xwin/button.h"

#include <initializer_list>

namespace {

// Base of the timer ids. Each StartTimer call adds the next value of groupCounter, so groups in
// one dialog get distinct ids.
constexpr UINT_PTR FirstGroupTimer = 7788;
// Period of the group timer. Hold ticks fire on every tick and UpdateStates on every second one,
// so 100 ms apart.
constexpr UINT GroupTimerMs = 50;
// SS_OWNERDRAW makes the parent receive WM_DRAWITEM for the control, which HandleParentMessage
// answers through Paint.
constexpr DWORD StaticOwnerDrawn = WS_CHILD | WS_VISIBLE | SS_OWNERDRAW;

// Process-wide. Set to 1 on the first Tab key-up in any button and never reset here; Paint draws
// focus frames only while it is set.
uint8_t keyboardCues = 0;
int groupCounter = 0;
// Set while the group hook handles a message: what the hook itself causes
// (a menu's or a focus change's messages) passes by it, painting aside.
uint8_t inGroupHook = 0;

bool IsEnterOrSpace(WPARAM key)
{
    return key == VK_RETURN || key == VK_SPACE;
}

// Every entry of the array is taken to be an XButton, which holds as long as only AddButton fills
// it.
template <typename Each>
void ForEachButton(const XPtrArray& buttons, Each each)
{
    for (int i = 0; i < buttons.Count(); ++i)
        each(*static_cast<XButton*>(buttons[i]));
}

} // namespace

bool KeyboardCuesShown()
{
    return keyboardCues != 0;
}

// XButton

XButton::~XButton()
{
    Destroy();
}

void XButton::OnClick(int)
{
}
void XButton::OnHoldTick(int)
{
}
void XButton::OnPress(int)
{
}
void XButton::OnReleaseOutside(int)
{
}

// The normal and pressed frames always exist, and each optional frame flag adds one. For
// button::DefaultFlags (0x87) the hot and focus bits are set and the disabled and extra bits are
// not, giving 4.
int XButton::FrameCount() const
{
    int count = 2;
    for (int bit : {button::HasHotFrame, button::HasFocusFrame, button::HasDisabledFrame, button::HasExtraFrame}) {
        if (flags & bit)
            ++count;
    }
    return count;
}

// Frames lie left to right as normal, pressed, hot, focus, disabled, with the optional ones
// present only when flagged. With w = 20 and a hot frame: pressed 20, hot 40, focus 60, disabled
// 80 (or 60 without a focus frame). Without a hot frame, HotFrame maps to the normal frame at 0.
int XButton::FrameOffset(int frame) const
{
    const int w = frameWidth;
    const bool hot = flags & button::HasHotFrame;
    const int focus = hot ? 3 * w : 2 * w;
    switch (frame) {
    case PressedFrame:
        return w;
    case HotFrame:
        return hot ? 2 * w : 0;
    case FocusFrame:
        return focus;
    case DisabledFrame:
        return focus + ((flags & button::HasFocusFrame) ? w : 0);
    default:
        return 0;
    }
}

// The strip must already be loaded, since the frame size comes from it. An 80-pixel strip with 4
// frames gives frameWidth 20; with MaskedRows the lower half holds masks, so frameHeight is half
// the strip's height.
void XButton::Create(HWND parentWindow, const ButtonDefinition& definition)
{
    flags = definition.flags ? definition.flags : button::DefaultFlags;
    menuId = definition.menuId;
    menu = definition.menu;
    parent = parentWindow;
    frameWidth = strip.Width() / FrameCount();
    frameHeight = (flags & button::MaskedRows) ? strip.Height() / 2 : strip.Height();
    {
        // Scoped so the parent's DC is let go as soon as the two bitmaps compatible with it exist.
        XClientDC parentDc(parentWindow);
        backBuffer.CreateBlank(parentDc.Dc(), frameWidth, frameHeight);
        background.CreateBlank(parentDc.Dc(), frameWidth, frameHeight);
    }
    // The background bitmap is the parent's whole one, so the button's part is read at the
    // button's position. Without one, the back is filled with the button face colour, provided the
    // blank bitmap could be made.
    if (definition.background) {
        definition.background->Draw(background.Dc(), 0, 0, frameWidth, frameHeight, definition.x, definition.y,
            SRCCOPY);
    } else if (background.Dc()) {
        RECT all {0, 0, frameWidth, frameHeight};
        FillRect(background.Dc(), &all, GetSysColorBrush(COLOR_BTNFACE));
    }
    // Only buttons with a focus frame become tab stops, so only they can be reached with the
    // keyboard.
    const DWORD style = StaticOwnerDrawn | ((flags & button::HasFocusFrame) ? WS_TABSTOP : 0);
    control = CreateWindowExW(0, L"STATIC", definition.text ? definition.text : L"", style, definition.x, definition.y,
        frameWidth, frameHeight, parentWindow, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Hooks the control so its messages reach WindowProc below.
    Subclass(control);
    if (definition.toolTip)
        toolTip.AttachToControl(control, definition.toolTip);
}

// One frame of the strip onto the back buffer through its mask.
void XButton::DrawFrame(Frame frame)
{
    // The mask row lies frameHeight below the image row. ANDing the mask first and ORing the image
    // second leaves the background showing where the frame is transparent.
    const int offset = FrameOffset(frame);
    strip.Draw(backBuffer.Dc(), 0, 0, frameWidth, frameHeight, offset, frameHeight, SRCAND);
    strip.Draw(backBuffer.Dc(), 0, 0, frameWidth, frameHeight, offset, 0, SRCPAINT);
}

void XButton::Paint(HDC dc, int newState, bool force)
{
    // Without a DC and without force, an unchanged state draws nothing. A DC from WM_DRAWITEM
    // always gets a full paint.
    if (!control || (!force && newState == state && !dc))
        return;
    state = newState;
    XClientDC own;
    if (!dc) {
        own.Acquire(control);
        dc = own.Dc();
    }
    const bool disabled = !IsWindowEnabled(control);
    const bool masked = flags & button::MaskedRows;
    // Masked strips keep the state's frame and lay the disabled frame over it. Unmasked strips
    // have no overlays, so there the disabled frame replaces the state's frame.
    Frame frame = state == button::Pressed ? PressedFrame : state == button::Hot ? HotFrame : NormalFrame;
    if (disabled && (flags & button::HasDisabledFrame) && !masked)
        frame = DisabledFrame;
    if (masked) {
        // -1 copies the whole background, wiping the previous frame before the masked frames are
        // laid over it.
        background.Draw(backBuffer.Dc(), 0, 0, -1, -1, 0, 0, SRCCOPY);
        DrawFrame(frame);
        if (disabled && (flags & button::HasDisabledFrame))
            DrawFrame(DisabledFrame);
        // The focus frame needs focus on this control, the flag and keyboard cues. Unmasked strips
        // never show it.
        if (GetFocus() == control && (flags & button::HasFocusFrame) && keyboardCues)
            DrawFrame(FocusFrame);
    } else {
        strip.Draw(backBuffer.Dc(), 0, 0, frameWidth, frameHeight, FrameOffset(frame), 0, SRCCOPY);
    }
    // All composition happens in the back buffer; the control gets the finished image in one copy.
    backBuffer.Draw(dc, 0, 0, frameWidth, frameHeight, 0, 0, SRCCOPY);
}

void XButton::Disable()
{
    if (!control)
        return;
    EnableWindow(control, FALSE);
    // Forced, because disabling leaves state unchanged and an unforced Paint would skip.
    Paint(nullptr, state, true);
}

// Returns false when the button has no menu, so callers go on with a normal press. Returns true
// when the menu was shown or the button is disabled, which swallows the press. A menu loaded from
// menuId comes from menuModule or the executable and is destroyed after use; a given menu is kept.
bool XButton::ShowMenu(HWND owner)
{
    if (!menuId && !menu)
        return false;
    if (!IsWindowEnabled(control))
        return true;
    HMENU shown =
        menu ? menu : LoadMenuW(menuModule ? menuModule : GetModuleHandleW(nullptr), MAKEINTRESOURCEW(menuId));
    if (!shown)
        return false;
    // TrackPopupMenu returns only when the menu closes. Meanwhile keyPressed makes UpdateStates
    // draw the button pressed.
    keyPressed = 1;
    // The first submenu opens at the button's bottom-left corner.
    POINT below {0, frameHeight};
    ClientToScreen(control, &below);
    TrackPopupMenu(GetSubMenu(shown, 0), TPM_RIGHTBUTTON, below.x, below.y, 0, owner, nullptr);
    if (!menu)
        DestroyMenu(shown);
    keyPressed = 0;
    return true;
}

void XButton::Destroy()
{
    toolTip.Withdraw();
    Unsubclass();
    if (control)
        DestroyWindow(control);
    // control is nulled, so a later call, such as the destructor's after DestroyAll, skips
    // DestroyWindow.
    control = nullptr;
    strip.Release();
    backBuffer.Release();
    background.Release();
}

// The keyboard: Enter and Space press on key down and click on key up;
// the first Tab released on a button shows focus frames from then on.
LRESULT XButton::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam, int* handled)
{
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        Paint(nullptr, state, true);
        break;
    case WM_GETDLGCODE: {
        // Only Enter is claimed. DLGC_WANTMESSAGE keeps the dialog manager from acting on it
        // itself, so the key reaches WM_KEYDOWN and WM_KEYUP here.
        const MSG* asked = reinterpret_cast<const MSG*>(lParam);
        if (asked && (asked->message == WM_KEYDOWN || asked->message == WM_KEYUP) && asked->wParam == VK_RETURN) {
            *handled = 1;
            return DLGC_WANTMESSAGE;
        }
        break;
    }
    case WM_KEYDOWN:
        // Each key-down of Enter or Space, auto-repeats included, sets keyPressed and calls
        // OnPress, unless a menu is shown instead.
        if (IsEnterOrSpace(wParam) && IsWindowEnabled(control)) {
            keyPressed = 1;
            Paint(nullptr, state, true);
            if (ShowMenu(parent)) {
                keyPressed = 0;
                *handled = 1;
            } else {
                OnPress(0);
            }
        } else {
            // Any other key cancels a pending keyboard click.
            keyPressed = 0;
        }
        Paint(nullptr, state, true);
        break;
    case WM_KEYUP:
        // A key-up clicks only if its key-down was seen here and not cancelled.
        if (IsEnterOrSpace(wParam) && keyPressed) {
            keyPressed = 0;
            OnClick(0);
        }
        if (wParam == VK_TAB)
            keyboardCues = 1;
        Paint(nullptr, state, true);
        break;
    default:
        break;
    }
    return 0;
}

// XButtonGroup

XButtonGroup::~XButtonGroup()
{
    DestroyAll();
}

void XButtonGroup::StartTimer(HWND dialog)
{
    window_ = dialog;
    // The timer belongs to the dialog, so its WM_TIMER arrives through HandleParentMessage. The
    // window_ set here is the parent for later AddButton calls.
    timerId = SetTimer(dialog, FirstGroupTimer + groupCounter++, GroupTimerMs, nullptr);
}

void XButtonGroup::AddButton(XButton& added, const ButtonDefinition& definition, int stripId)
{
    // Loaded before Create, which sizes the frames from the strip. Create runs outside the lock;
    // only the list change is guarded.
    added.strip.LoadResource(stripId);
    added.Create(window_, definition);
    XMutexLock hold(lock_);
    buttons_.Add(&added);
}

XButton* XButtonGroup::ButtonUnderCursor() const
{
    POINT cursor {};
    GetCursorPos(&cursor);
    ScreenToClient(window_, &cursor);
    // Finds the dialog's direct child under the cursor, then the visible button owning that
    // control. The result is null when no button is there. Takes no lock itself.
    HWND child = ChildWindowFromPointEx(window_, cursor, CWP_SKIPINVISIBLE);
    XButton* found = nullptr;
    ForEachButton(buttons_, [&](XButton& each) {
        if (!found && each.control && each.control == child && IsWindowVisible(each.control))
            found = &each;
    });
    return found;
}

void XButtonGroup::UpdateStates()
{
    XMutexLock hold(lock_);
    XButton* under = ButtonUnderCursor();
    ForEachButton(buttons_, [&](XButton& each) {
        const bool over = &each == under;
        int state = button::Normal;
        // A disabled button or dialog is always Normal. Otherwise a button is Pressed when held
        // and under the cursor, or held by a key, and Hot when only under the cursor. A button
        // held by the mouse but left by the cursor drops to Normal, which Release later reports as
        // a release outside.
        if (IsWindowEnabled(each.control) && IsWindowEnabled(window_) && (each.keyPressed || over))
            state = (each.leftPressed || each.rightPressed || each.keyPressed) ? button::Pressed : button::Hot;
        // Unforced, so only buttons whose state changed are repainted.
        each.Paint(nullptr, state, false);
    });
}

void XButtonGroup::Press(XButton* pressed, uint8_t XButton::*held, int mouseButton)
{
    // held points at leftPressed or rightPressed, so one body serves both mouse buttons.
    pressed->*held = 1;
    UpdateStates();
    // A shown menu, or a disabled button, ends the press at once. Otherwise the dialog captures
    // the mouse so the button-up arrives even outside it.
    if (pressed->ShowMenu(window_)) {
        pressed->*held = 0;
    } else {
        if (pressed->flags & button::HasFocusFrame)
            SetFocus(pressed->control);
        SetCapture(window_);
        pressed->OnPress(mouseButton);
    }
    UpdateStates();
}

// A release over the button completes a click; elsewhere it is reported
// as released outside.
void XButtonGroup::Release(uint8_t XButton::*held, int mouseButton)
{
    // Runs for every button-up, whether or not a button was pressed. Only buttons with this flag
    // set get a callback, chosen by the state from the last UpdateStates.
    ReleaseCapture();
    ForEachButton(buttons_, [&](XButton& each) {
        if (!(each.*held))
            return;
        each.*held = 0;
        if (each.state == button::Pressed)
            each.OnClick(mouseButton);
        else
            each.OnReleaseOutside(mouseButton);
    });
    UpdateStates();
}

LRESULT XButtonGroup::HandleParentMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handled)
{
    *handled = 0;
    // Only the outermost call clears the guard, so a nested WM_DRAWITEM does not end the outer
    // call's protection.
    const bool outer = !inGroupHook;
    if (!outer && message != WM_DRAWITEM)
        return 0;
    inGroupHook = 1;
    LRESULT result = 0;
    switch (message) {
    case WM_DRAWITEM: {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        XMutexLock hold(lock_);
        ForEachButton(buttons_, [&](XButton& each) {
            if (!*handled && each.control == draw->hwndItem) {
                // Result 1 tells the dialog the item was drawn.
                each.Paint(draw->hDC, each.state, true);
                *handled = 1;
                result = 1;
            }
        });
        break;
    }
    case WM_TIMER:
        // Other timers of the dialog pass unhandled.
        if (timerId && wParam == timerId) {
            {
                XMutexLock hold(lock_);
                ForEachButton(buttons_, [](XButton& each) {
                    if (each.state == button::Pressed)
                        each.OnHoldTick(!each.leftPressed && !each.keyPressed ? 1 : 0);
                });
            }
            // Every second tick (100 ms) the states are checked against the cursor, which catches
            // a cursor that leaves the dialog and sends it no further WM_MOUSEMOVE.
            if (++tickCounter % 2 == 0)
                UpdateStates();
            *handled = 1;
        }
        break;
    case WM_MOUSEMOVE:
        // Not marked handled, so the dialog sees the move too.
        UpdateStates();
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        // A press on a button is the button's: the window does not start a
        // drag. A press elsewhere is left to the window.
        if (XButton* pressed = ButtonUnderCursor()) {
            const bool right = message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK;
            Press(pressed, right ? &XButton::rightPressed : &XButton::leftPressed, right ? 1 : 0);
            *handled = 1;
        }
        break;
    case WM_LBUTTONUP:
        // Button-ups stay unhandled, so the window still receives them.
        Release(&XButton::leftPressed, 0);
        break;
    case WM_RBUTTONUP:
        Release(&XButton::rightPressed, 1);
        break;
    default:
        break;
    }
    if (outer)
        inGroupHook = 0;
    return result;
}

void XButtonGroup::DestroyAll()
{
    // timerId is zeroed, so the destructor's second call kills nothing. The buttons are destroyed
    // but not deleted, since they belong to the dialog.
    if (window_ && timerId)
        KillTimer(window_, timerId);
    timerId = 0;
    XMutexLock hold(lock_);
    ForEachButton(buttons_, [](XButton& each) { each.Destroy(); });
    buttons_.Clear();
}
