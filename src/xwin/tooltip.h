// XToolTip: a small text window shown beside a control while the cursor
// rests on it, faded out before it goes. All tooltips of the process are
// driven by one thread, which samples the cursor every 50 ms and owns the
// tooltip windows.
#pragma once

#include "xwin/drawlist.h"
#include "xwin/xwindow.h"

#include <windows.h>

#include <cstdint>

// What Register takes over.
struct ToolTipRequest {
    HWND control = nullptr;
    const XDrawList* content = nullptr;
    uint32_t delay = 0; // ms before showing; 0: 1000
    uint32_t displayTime = 0; // ms shown; 0: 10000; NoTimeLimit: for good, no fading
    uint8_t noFade = 0;
};

constexpr uint32_t DefaultToolTipDelay = 1000;
constexpr uint32_t DefaultToolTipDisplayTime = 10000;
constexpr uint32_t NoTimeLimit = 0xFFFFFFFF;
constexpr DWORD ToolTipSampleMs = 50;

class XToolTip : public XWindow {
public:
    XToolTip() = default;
    ~XToolTip() override;

    LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override;
    void OnMouseDown(int x, int y, UINT message, int keys) override;
    void OnMouseUp(int x, int y, UINT message, int keys) override;
    void OnMouseMove(int x, int y, int keys) override;
    void OnPaint() override;

    // A text tooltip for `control`: shown after one second, for ten.
    void AttachToControl(HWND control, const WCHAR* text);
    void Register(const ToolTipRequest& request);
    // Stops tracking the tooltip and has the tooltip thread destroy its
    // window, if any, before it returns; the last one withdrawn stops the
    // tooltip thread. Called by the thread that registered it.
    void Withdraw();
    // One decision step, with the lock held, by the tooltip thread.
    void Track(POINT cursor);
    // By the tooltip thread, which owns the window.
    void Show();
    void Hide();
    RECT ComputePlacement();

    XDrawList content;
    HWND control = nullptr;
    HWND controlParent = nullptr;
    uint32_t delay = 0;
    uint32_t displayTime = 0;
    uint8_t noFade = 0;
    DWORD hoverStart = 0;
    DWORD shownAt = 0;
    uint8_t dismissed = 0;
    int lastAlpha = -1;
};

// Whether the tooltip thread runs: while at least one tooltip is
// registered.
bool ToolTipThreadRunning();
