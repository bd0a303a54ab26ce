// The pictures the window tests take of windows of other threads and
// processes: taken once the window has painted what it shows, not as soon
// as it changed.
#include "screenshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const COLORREF Painted = RGB(0, 0, 255);
constexpr int Width = 200;
constexpr int Height = 120;

// A window on a thread of its own that leaves what it should paint
// unpainted, its region waiting, until it is let paint.
class LatePainter {
public:
    LatePainter()
        : thread_([this] { Run(); })
    {
        while (!window_.load())
            Sleep(1);
    }
    ~LatePainter()
    {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }

    HWND Window() const { return window_; }
    // Its region still waits; the posted message wakes the thread to it.
    void LetPaint()
    {
        mayPaint_ = true;
        PostMessageW(window_, WM_NULL, 0, 0);
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<LatePainter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_ERASEBKGND)
            return 1;
        if (message == WM_PAINT && self && self->mayPaint_) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            HBRUSH brush = CreateSolidBrush(Painted);
            RECT all {0, 0, Width, Height};
            FillRect(dc, &all, brush);
            DeleteObject(brush);
            EndPaint(window, &paint);
            return 0;
        }
        if (message == WM_PAINT) {
            // Not validated: the region stays and Windows asks again.
            WaitMessage();
            return 0;
        }
        if (message == WM_DESTROY)
            PostQuitMessage(0);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void Run()
    {
        WNDCLASSW kind {};
        kind.lpfnWndProc = Procedure;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"ZeltoLatePainter";
        RegisterClassW(&kind);
        HWND window = CreateWindowExW(WS_EX_TOPMOST, kind.lpszClassName, L"", WS_POPUP, 100, 100, Width, Height,
            nullptr, nullptr, kind.hInstance, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ShowWindow(window, SW_SHOWNOACTIVATE);
        window_ = window;
        for (MSG message; GetMessageW(&message, nullptr, 0, 0) > 0;)
            DispatchMessageW(&message);
        UnregisterClassW(kind.lpszClassName, kind.hInstance);
    }

    std::atomic<HWND> window_ {nullptr};
    std::atomic<bool> mayPaint_ {false};
    std::thread thread_;
};

bool AllPainted(const Screenshot& shot)
{
    for (uint32_t pixel : shot.pixels) {
        if (pixel != 0x0000FF)
            return false;
    }
    return !shot.pixels.empty();
}

TEST(CapturePainted, TakesThePictureOnlyOnceTheWindowHasPainted)
{
    LatePainter late;
    Screenshot shot;
    EXPECT_FALSE(CapturePainted(late.Window(), shot, nullptr, 2000))
        << "a window whose region still waits to be painted counted as painted";
    EXPECT_FALSE(AllPainted(shot)) << "the window painted before it was let";

    late.LetPaint();
    ASSERT_TRUE(CapturePainted(late.Window(), shot)) << "the painted window was never taken";
    EXPECT_TRUE(AllPainted(shot)) << "the picture was taken before the window had painted";
}

} // namespace
