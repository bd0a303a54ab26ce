// Image buttons as a user meets them, with the real cursor and keyboard:
// the close-button strip's frames for hover, press and focus, clicks that
// complete only over the button, presses that never start a window drag,
// Enter and Space, and buttons that ignore the mouse while disabled.
#include "xwin/button.h"

#include "res/artwork.h"
#include "screenshot.h"
#include "uidriver.h"
#include "xwin/xwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr WORD TestDialog = 100;
constexpr int ButtonX = 150;
constexpr int ButtonY = 1;

class RecordingButton : public XButton {
public:
    void OnClick(int mouseButton) override { calls.push_back("click " + std::to_string(mouseButton)); }
    void OnPress(int mouseButton) override { calls.push_back("press " + std::to_string(mouseButton)); }
    void OnReleaseOutside(int mouseButton) override { calls.push_back("outside " + std::to_string(mouseButton)); }

    std::vector<std::string> calls;
};

// A dialog with a close button at its top right, as the installer's
// windows have; a press on its body starts a drag.
class ButtonDialog : public XWindow {
public:
    explicit ButtonDialog(const wchar_t* toolTip = nullptr)
        : toolTip_(toolTip)
    {
        CreateFromTemplate(TestDialog, nullptr, false);
    }
    ~ButtonDialog() override { Destroy(); }

    void OnCreate() override
    {
        SetWindowPos(hwnd, HWND_TOPMOST, 300, 300, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        group.StartTimer(hwnd);
        ButtonDefinition definition;
        definition.x = ButtonX;
        definition.y = ButtonY;
        definition.text = L"Close";
        definition.flags = button::DefaultFlags;
        definition.toolTip = toolTip_;
        group.AddButton(close, definition, IDB_CLOSE_100);
    }
    void OnDestroy() override { group.DestroyAll(); }
    LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override
    {
        return group.HandleParentMessage(window, message, wParam, lParam, handledOut);
    }
    void OnMouseDown(int, int, UINT, int) override { ++dragsStarted; }

    XButtonGroup group;
    RecordingButton close;
    int dragsStarted = 0;

private:
    const wchar_t* toolTip_;
};

// What the button shows in the middle of its frame: the normal frame's
// cross is grey, the hot and pressed ones are black.
COLORREF Middle(const XButton& shown)
{
    ui::Pump(150);
    Screenshot shot = CaptureWindow(shown.control);
    return shot.width ? shot.At(shot.width / 2 + (shown.state == button::Pressed ? 1 : 0), shot.height / 2) : 0;
}

POINT OnButton(const XButton& shown, int dx = 0)
{
    return ui::OnWindow(shown.control, shown.frameWidth / 2 + dx, shown.frameHeight / 2);
}

POINT OffButton(const XButton& shown)
{
    return ui::OnWindow(shown.control, shown.frameWidth / 2, shown.frameHeight + 40);
}

TEST(XButton, FramesDivideTheStripByItsFlags)
{
    ButtonDialog dialog;
    ASSERT_NE(dialog.close.control, nullptr);
    EXPECT_EQ(dialog.close.FrameCount(), 4);
    EXPECT_EQ(dialog.close.frameWidth, 22);
    EXPECT_EQ(dialog.close.frameHeight, 22);
    RECT rect {};
    GetWindowRect(dialog.close.control, &rect);
    EXPECT_EQ(rect.right - rect.left, 22);
    EXPECT_TRUE(GetWindowLongW(dialog.close.control, GWL_STYLE) & WS_TABSTOP);

    XButton three;
    three.strip.LoadResource(IDB_CLOSE_100);
    ButtonDefinition definition;
    definition.flags = 0x83;
    three.Create(dialog.hwnd, definition);
    EXPECT_EQ(three.FrameCount(), 3);
    EXPECT_EQ(three.frameWidth, 29);
    EXPECT_EQ(three.frameHeight, 22);
    EXPECT_FALSE(GetWindowLongW(three.control, GWL_STYLE) & WS_TABSTOP);
}

// Hovering shows the hot frame; a press and release over the button
// clicks it, and the dialog never starts a drag for it.
TEST(XButton, AClickCompletesOverTheButtonWithoutDraggingTheWindow)
{
    ButtonDialog dialog;
    RecordingButton& close = dialog.close;
    ui::MoveCursorTo(OffButton(close));
    EXPECT_EQ(GetRValue(Middle(close)), 128) << "the normal frame's cross is grey";
    ui::MoveCursorTo(OnButton(close));
    EXPECT_TRUE(ui::WaitUntil([&] { return close.state == button::Hot; }, 2000));
    EXPECT_EQ(Middle(close), RGB(0, 0, 0)) << "the hot frame's cross is black";

    ui::PressButton();
    EXPECT_EQ(close.state, button::Pressed);
    ui::ReleaseButton();
    EXPECT_EQ(close.calls, (std::vector<std::string> {"press 0", "click 0"}));
    EXPECT_EQ(dialog.dragsStarted, 0) << "a press on the button started a window drag";

    // A press on the window's body is the window's.
    ui::MoveCursorTo(ui::OnWindow(dialog.hwnd, 20, 60));
    ui::PressButton();
    ui::ReleaseButton();
    EXPECT_EQ(dialog.dragsStarted, 1);
    EXPECT_EQ(close.calls.size(), 2u);
}

// Pressed, moved off and released: no click but "released outside";
// moved back before the release: the pressed frame returns and the
// release clicks.
TEST(XButton, AReleaseOffTheButtonIsNoClick)
{
    ButtonDialog dialog;
    RecordingButton& close = dialog.close;
    ui::MoveCursorTo(OnButton(close));
    ui::PressButton();
    ui::MoveCursorTo(OffButton(close));
    EXPECT_TRUE(ui::WaitUntil([&] { return close.state == button::Normal; }, 2000)) << "still pressed off the button";
    ui::ReleaseButton();
    EXPECT_EQ(close.calls, (std::vector<std::string> {"press 0", "outside 0"}));

    close.calls.clear();
    ui::MoveCursorTo(OnButton(close));
    ui::PressButton();
    ui::MoveCursorTo(OffButton(close));
    ui::MoveCursorTo(OnButton(close, 1));
    EXPECT_TRUE(ui::WaitUntil([&] { return close.state == button::Pressed; }, 2000)) << "not pressed again";
    ui::ReleaseButton();
    EXPECT_EQ(close.calls, (std::vector<std::string> {"press 0", "click 0"}));
}

// Enter and Space press on key down and click on key up; the focus frame
// shows only once Tab has been released on a button.
TEST(XButton, EnterAndSpaceClickTheFocusedButton)
{
    ButtonDialog dialog;
    RecordingButton& close = dialog.close;
    ui::MoveCursorTo(OffButton(close));
    SetForegroundWindow(dialog.hwnd);
    SetFocus(close.control);
    ui::Pump(100);
    ASSERT_EQ(GetFocus(), close.control);
    ASSERT_FALSE(KeyboardCuesShown()) << "no other test of this program releases Tab";
    Screenshot before = CaptureWindow(close.control);

    ui::PressKey(VK_RETURN);
    EXPECT_EQ(close.calls, (std::vector<std::string> {"press 0"}));
    ui::ReleaseKey(VK_RETURN);
    ui::TapKey(VK_SPACE);
    EXPECT_EQ(close.calls, (std::vector<std::string> {"press 0", "click 0", "press 0", "click 0"}));

    // Focus alone showed no frame; once Tab is released on the button, the
    // dotted focus frame runs one pixel in from the frame's edge.
    ui::TapKey(VK_TAB);
    ui::Pump(100);
    EXPECT_TRUE(KeyboardCuesShown());
    ASSERT_EQ(GetFocus(), close.control) << "Tab moved the focus away from the only tab stop";
    Screenshot after = CaptureWindow(close.control);
    int changed = 0;
    for (int x = 1; x < after.width - 1; ++x)
        changed += after.At(x, 1) != before.At(x, 1) ? 1 : 0;
    EXPECT_GT(changed, 3) << "no focus frame after Tab";
}

// A disabled button, or any button of a disabled window, shows its normal
// frame and ignores the mouse.
TEST(XButton, DisabledButtonsIgnoreTheMouse)
{
    ButtonDialog dialog;
    RecordingButton& close = dialog.close;
    EnableWindow(dialog.hwnd, FALSE);
    ui::MoveCursorTo(OnButton(close));
    ui::Pump(300);
    EXPECT_EQ(close.state, button::Normal) << "hovering changed a button of a disabled window";
    EnableWindow(dialog.hwnd, TRUE);

    close.Disable();
    ui::MoveCursorTo(OffButton(close));
    ui::MoveCursorTo(OnButton(close));
    ui::Pump(300);
    EXPECT_EQ(close.state, button::Normal);
    EXPECT_EQ(GetRValue(Middle(close)), 128) << "a disabled button shows the normal frame";
    ui::PressButton();
    ui::ReleaseButton();
    for (const std::string& call : close.calls)
        EXPECT_NE(call, "click 0");
    ui::MoveCursorTo(OffButton(close));
}

// A button's tooltip shows while the cursor rests on it and goes with
// the button; with the last tooltip the tooltip thread ends.
TEST(XButton, ItsTooltipGoesWithIt)
{
    ButtonDialog dialog(L"Close");
    RecordingButton& close = dialog.close;
    ui::MoveCursorTo(OffButton(close));
    ui::MoveCursorTo(OnButton(close));
    ASSERT_TRUE(ui::WaitUntil([&] { return close.toolTip.hwnd && IsWindowVisible(close.toolTip.hwnd); }, 3000))
        << "no tooltip on the button";
    HWND shown = close.toolTip.hwnd;
    EXPECT_TRUE(ToolTipThreadRunning());
    dialog.group.DestroyAll();
    EXPECT_FALSE(IsWindow(shown) && IsWindowVisible(shown)) << "the tooltip stayed after its button went";
    EXPECT_FALSE(ToolTipThreadRunning()) << "the tooltip thread goes on without tooltips";
    ui::MoveCursorTo(OffButton(close));
}

} // namespace
