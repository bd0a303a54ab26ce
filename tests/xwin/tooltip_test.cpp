// Tooltips as a user meets them, with the real cursor: shown after the
// cursor rested on the control, placed beside it on the screen, faded and
// withdrawn, and the tooltip thread running only while one is registered
// and alone making and destroying the tooltip windows.
#include "xwin/tooltip.h"

#include "uidriver.h"

#include <gtest/gtest.h>

namespace {

constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 24;
// Generous for the emulated 32-bit platform: samples are 50 ms apart.
constexpr DWORD Slack = 600;

// A popup window at (x, y) with a button to hover over.
class Host {
public:
    Host(int x, int y)
        : window_(CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_VISIBLE, x, y,
            ButtonWidth + 20, ButtonHeight + 20, nullptr, nullptr, nullptr, nullptr))
        , button_(CreateWindowExW(0, L"BUTTON", L"Button", WS_CHILD | WS_VISIBLE, 10, 10, ButtonWidth, ButtonHeight,
              window_, nullptr, nullptr, nullptr))
    {
        ui::Pump(50);
    }
    ~Host() { DestroyWindow(window_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HWND Button() const { return button_; }
    POINT Middle() const { return ui::OnWindow(button_, ButtonWidth / 2, ButtonHeight / 2); }
    POINT Outside() const { return ui::OnWindow(button_, ButtonWidth / 2, ButtonHeight + 60); }
    RECT Rect() const
    {
        RECT rect {};
        GetWindowRect(button_, &rect);
        return rect;
    }

private:
    HWND window_;
    HWND button_;
};

bool Shown(const XToolTip& tip)
{
    HWND window = tip.hwnd;
    return window && IsWindowVisible(window);
}

RECT ShownRect(const XToolTip& tip)
{
    RECT rect {};
    GetWindowRect(tip.hwnd, &rect);
    return rect;
}

BYTE Alpha(const XToolTip& tip)
{
    BYTE alpha = 0;
    DWORD flags = 0;
    GetLayeredWindowAttributes(tip.hwnd, nullptr, &alpha, &flags);
    return alpha;
}

TEST(XToolTip, ShowsOnlyAfterTheCursorRestedOnTheControlForASecond)
{
    Host host(300, 300);
    ui::MoveCursorTo(host.Outside());
    XToolTip tip;
    tip.AttachToControl(host.Button(), L"Close");
    EXPECT_TRUE(ToolTipThreadRunning());

    ui::MoveCursorTo(host.Middle());
    ui::Pump(600);
    ui::MoveCursorTo(host.Outside());
    ui::Pump(700);
    EXPECT_FALSE(Shown(tip)) << "shown though the cursor left before a second";

    // Timed from before the move: the tooltip's thread may see the cursor
    // arrive before this thread reads the clock.
    const DWORD rested = GetTickCount();
    ui::MoveCursorTo(host.Middle());
    ASSERT_TRUE(ui::WaitUntil([&] { return Shown(tip); }, 1000 + 2 * Slack));
    const DWORD waited = GetTickCount() - rested;
    EXPECT_GE(waited, 1000u) << "shown before the cursor rested a second";

    // Above the button, from the cursor, its size the text's and the margins.
    const RECT button = host.Rect();
    const RECT shown = ShownRect(tip);
    EXPECT_EQ(shown.bottom, button.top - 2);
    EXPECT_EQ(shown.left, host.Middle().x);
    XFont font;
    XClientDC screen(nullptr);
    font.Create(screen.Dc(), L"", 13, 0, false, false, false);
    EXPECT_EQ(shown.right - shown.left, font.TextWidth(nullptr, L"Close", false, 0) + 11);
    EXPECT_EQ(shown.bottom - shown.top, font.TextHeight(L"Close", false) + 5);

    ui::MoveCursorTo(host.Outside());
    EXPECT_TRUE(ui::WaitUntil([&] { return !Shown(tip); }, Slack)) << "still shown after the cursor left";
}

// Shown for its display time, opaque, then fading during the last third
// (at most 2.5 s), gone, and not back until the cursor leaves and returns.
TEST(XToolTip, FadesOutAndComesBackOnlyAfterTheCursorLeft)
{
    Host host(300, 300);
    ui::MoveCursorTo(host.Outside());
    XDrawList content;
    content.AddFill({0, 0, coord::FromFarEdge, coord::FromFarEdge, RGB(255, 255, 220), 0, 0}, 0);
    content.SetMargins(0, 0, 60, 20);
    ToolTipRequest request;
    request.control = host.Button();
    request.content = &content;
    request.delay = 500;
    request.displayTime = 3000; // a fade of 1 s, from 2 s after showing
    XToolTip tip;
    tip.Register(request);

    ui::MoveCursorTo(host.Middle());
    ASSERT_TRUE(ui::WaitUntil([&] { return Shown(tip); }, 500 + 2 * Slack));
    const DWORD shownAt = tip.shownAt;
    ui::WaitUntil([&] { return GetTickCount() - shownAt >= 1000; });
    EXPECT_EQ(Alpha(tip), 255) << "not opaque before the fade";
    ui::WaitUntil([&] { return GetTickCount() - shownAt >= 2500; });
    EXPECT_NEAR(Alpha(tip), 128, 40) << "halfway through the fade";
    EXPECT_TRUE(ui::WaitUntil([&] { return !Shown(tip); }, 500 + Slack)) << "still shown after its time";
    EXPECT_GE(GetTickCount() - shownAt, 3000u);

    ui::Pump(1200);
    EXPECT_FALSE(Shown(tip)) << "shown again while the cursor stayed on the control";
    ui::MoveCursorTo(host.Outside());
    ui::Pump(200);
    ui::MoveCursorTo(host.Middle());
    EXPECT_TRUE(ui::WaitUntil([&] { return Shown(tip); }, 500 + 2 * Slack))
        << "not shown after leaving and coming back";
    ui::MoveCursorTo(host.Outside());
}

// Near the top of the screen a tooltip goes below its control; near the
// right edge it is moved left to end at the edge.
TEST(XToolTip, StaysOnTheScreen)
{
    RECT desktop {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    Host top(300, 0);
    Host right(desktop.right - ButtonWidth - 25, 300);
    ui::MoveCursorTo(top.Outside());
    XToolTip atTop;
    atTop.AttachToControl(top.Button(), L"A tooltip near the top");
    XToolTip atRight;
    atRight.AttachToControl(right.Button(), L"A tooltip near the right edge");

    ui::MoveCursorTo(top.Middle());
    ASSERT_TRUE(ui::WaitUntil([&] { return Shown(atTop); }, 1000 + 2 * Slack));
    EXPECT_EQ(ShownRect(atTop).top, top.Rect().bottom + 1) << "not below the control";

    ui::MoveCursorTo(right.Middle());
    ASSERT_TRUE(ui::WaitUntil([&] { return Shown(atRight); }, 1000 + 2 * Slack));
    EXPECT_EQ(ShownRect(atRight).right, desktop.right) << "not moved left to the screen's edge";
    EXPECT_LT(ShownRect(atRight).left, right.Middle().x);
    ui::MoveCursorTo(right.Outside());
}

// A tooltip withdrawn while shown goes at once; with the last one the
// tooltip thread ends.
TEST(XToolTip, WithdrawingTheLastTooltipHidesItAndEndsTheThread)
{
    Host host(300, 300);
    ui::MoveCursorTo(host.Outside());
    XToolTip tip;
    tip.AttachToControl(host.Button(), L"Close");
    ui::MoveCursorTo(host.Middle());
    ASSERT_TRUE(ui::WaitUntil([&] { return Shown(tip); }, 1000 + 2 * Slack));
    HWND window = tip.hwnd;

    tip.Withdraw();
    EXPECT_FALSE(IsWindow(window) && IsWindowVisible(window)) << "still shown after it was withdrawn";
    EXPECT_EQ(tip.control, nullptr);
    EXPECT_FALSE(ToolTipThreadRunning()) << "the tooltip thread goes on without tooltips";
    ui::MoveCursorTo(host.Outside());
}

// The tooltip thread makes the tooltip windows, and only it may hide and
// destroy them: Windows lets no other thread destroy a window, so a
// window gone after its withdrawal was destroyed by its own thread. A
// withdrawal (a click on the button, say) comes at any moment of the
// tooltip thread's steps: here as the window appears and while it shows,
// round after round, beside a second tooltip that keeps the thread
// running, as on a window with several buttons.
TEST(ToolTipThread, AWithdrawnTooltipsWindowIsDestroyedByTheThreadThatMadeIt)
{
    Host host(300, 300);
    Host neighbour(300, 400);
    ui::MoveCursorTo(host.Outside());
    XToolTip beside;
    beside.AttachToControl(neighbour.Button(), L"Beside");
    XDrawList content;
    content.AddFill({0, 0, coord::FromFarEdge, coord::FromFarEdge, RGB(255, 255, 220), 0, 0}, 0);
    content.SetMargins(0, 0, 60, 20);
    constexpr int Rounds = 24;
    for (int round = 0; round < Rounds; ++round) {
        const bool asItAppears = round % 2 == 0;
        const char* moment = asItAppears ? "as its window appeared" : "while it showed";
        XToolTip tip;
        ToolTipRequest request;
        request.control = host.Button();
        request.content = &content;
        request.delay = 100;
        tip.Register(request);
        ui::MoveCursorTo(host.Middle());
        if (asItAppears) {
            // Watched without taking messages: the window is seen the
            // moment the tooltip thread has made it, before it shows.
            for (DWORD start = GetTickCount(); !tip.hwnd && GetTickCount() - start < 100 + 4 * Slack;)
                YieldProcessor();
        } else {
            ui::WaitUntil([&] { return Shown(tip); }, 100 + 4 * Slack);
        }
        HWND window = tip.hwnd;
        ASSERT_NE(window, nullptr) << "round " << round << ": no tooltip window";
        EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId())
            << "round " << round << ": the tooltip window was made on the withdrawing thread";

        tip.Withdraw();
        ASSERT_FALSE(IsWindow(window)) << "round " << round << ", withdrawn " << moment << ": its window "
                                       << (IsWindowVisible(window) ? "still shows" : "was left behind hidden");
        EXPECT_EQ(tip.hwnd, nullptr) << "round " << round << ": the tooltip still holds a window";
        EXPECT_TRUE(ToolTipThreadRunning()) << "the thread stopped with a tooltip still registered";
        ui::MoveCursorTo(host.Outside());
    }
    beside.Withdraw();
    EXPECT_FALSE(ToolTipThreadRunning());
}

} // namespace
