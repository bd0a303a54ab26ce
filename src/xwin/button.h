// XButton: an image button made of an owner-drawn static control, one
// frame of a bitmap strip per state (normal, pressed, hot, focus,
// disabled), drawn over its parent's background, with a tooltip. The
// buttons of a window belong to its XButtonGroup, which tracks the mouse
// for them from the window's own messages.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"
#include "core/xthread.h"
#include "xwin/drawing.h"
#include "xwin/subclass.h"
#include "xwin/tooltip.h"

#include <windows.h>

#include <cstdint>

namespace button {
constexpr int HasHotFrame = 0x02;
constexpr int HasFocusFrame = 0x04; // and a tab stop that takes the focus when clicked
constexpr int HasDisabledFrame = 0x08;
constexpr int HasExtraFrame = 0x10;
constexpr int MaskedRows = 0x80; // frames on top, their masks below
constexpr int DefaultFlags = 0x87;

enum State { Normal = 0, Pressed = 1, Hot = 2 };
} // namespace button

struct ButtonDefinition {
    int x = 0;
    int y = 0;
    const WCHAR* text = nullptr;
    const WCHAR* toolTip = nullptr;
    int flags = 0; // 0: button::DefaultFlags
    const XMemBitmap* background = nullptr; // its pixels at (x, y) lie under the button
    int menuId = 0;
    HMENU menu = nullptr;
};

class XButton : public XSubClassCtrl {
public:
    XButton() = default;
    ~XButton() override;

    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int* handled) override;
    // `mouseButton`: 0 the left button or the keyboard, 1 the right button.
    virtual void OnClick(int mouseButton);
    // Every 50 ms while pressed; 1 when neither the left button nor a key
    // holds it.
    virtual void OnHoldTick(int released);
    virtual void OnPress(int mouseButton);
    virtual void OnReleaseOutside(int mouseButton);

    void Create(HWND parentWindow, const ButtonDefinition& definition);
    void Paint(HDC dc, int newState, bool force);
    void Disable();
    bool ShowMenu(HWND owner);
    void Destroy();

    int FrameCount() const;
    int FrameOffset(int frame) const;

    int state = button::Normal;
    uint8_t leftPressed = 0;
    uint8_t rightPressed = 0;
    uint8_t keyPressed = 0;
    int flags = button::DefaultFlags;
    int menuId = 0;
    HMENU menu = nullptr;
    HWND control = nullptr;
    HWND parent = nullptr;
    HMODULE menuModule = nullptr;
    XMemBitmap strip;
    XMemBitmap backBuffer;
    XMemBitmap background;
    int frameWidth = 0;
    int frameHeight = 0;
    XToolTip toolTip;

private:
    enum Frame { NormalFrame, PressedFrame, HotFrame, FocusFrame, DisabledFrame };
    void DrawFrame(Frame frame);
};

class XButtonGroup {
public:
    XButtonGroup() = default;
    ~XButtonGroup();
    XButtonGroup(const XButtonGroup&) = delete;
    XButtonGroup& operator=(const XButtonGroup&) = delete;

    void StartTimer(HWND dialog);
    void AddButton(XButton& button, const ButtonDefinition& definition, int stripId);
    // Called first for every message of the dialog, from its
    // PreProcessMessage.
    LRESULT HandleParentMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handled);
    XButton* ButtonUnderCursor() const;
    void UpdateStates();
    void DestroyAll();

    UINT_PTR timerId = 0;
    int tickCounter = 0;

private:
    void Press(XButton* pressed, uint8_t XButton::*held, int mouseButton);
    void Release(uint8_t XButton::*held, int mouseButton);

    XPtrArray buttons_; // not owned: the buttons are members of their dialog
    mutable XMutex lock_;
    HWND window_ = nullptr;
};

// Whether Tab has been released on a button in this process: from then on
// the focused button shows its focus frame.
bool KeyboardCuesShown();
