#include "uidriver.h"

namespace ui {

namespace {

constexpr DWORD StepMs = 20;

void SendMouse(DWORD flags)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
    Pump(StepMs);
}

void SendKey(WORD key, WORD scan, DWORD flags)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    SendInput(1, &input, sizeof input);
    Pump(StepMs);
}

// A button event that carries its point, on the primary screen's scale of
// 0 to 65535 (rounded up, so that the scale maps back to the pixel).
void SendMouseAt(POINT screen, DWORD flags)
{
    const LONG width = GetSystemMetrics(SM_CXSCREEN);
    const LONG height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dx = (screen.x * 65536 + width - 1) / width;
    input.mi.dy = (screen.y * 65536 + height - 1) / height;
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
    Pump(StepMs);
}

} // namespace

void MoveCursorTo(int x, int y)
{
    SetCursorPos(x, y);
    // The move reaches the windows as the input a real mouse makes.
    SendMouse(MOUSEEVENTF_MOVE);
}

void MoveCursorTo(POINT screen)
{
    MoveCursorTo(screen.x, screen.y);
}

void PressButton(DWORD downFlag)
{
    SendMouse(downFlag);
}

void ReleaseButton(DWORD upFlag)
{
    SendMouse(upFlag);
}

// The press and the release each carry the point. A window's process
// that handles the display's report of an earlier move late would
// otherwise put the cursor back there in between, and the click would
// land on the earlier spot (on a window a message box has disabled, say).
void Click(POINT screen)
{
    MoveCursorTo(screen);
    SendMouseAt(screen, MOUSEEVENTF_LEFTDOWN);
    SendMouseAt(screen, MOUSEEVENTF_LEFTUP);
}

void PressKey(WORD key)
{
    SendKey(key, 0, 0);
}

void ReleaseKey(WORD key)
{
    SendKey(key, 0, KEYEVENTF_KEYUP);
}

void TapKey(WORD key)
{
    PressKey(key);
    ReleaseKey(key);
}

void Type(const wchar_t* text)
{
    for (; *text; ++text) {
        SendKey(0, *text, KEYEVENTF_UNICODE);
        SendKey(0, *text, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    }
}

void Pump(DWORD ms)
{
    const DWORD start = GetTickCount();
    do {
        for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (GetTickCount() - start < ms);
}

void HandleQueued()
{
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool RoundTrip(HWND window, DWORD patienceMs)
{
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, patienceMs, &answer) != 0;
}

bool WaitUntil(const std::function<bool()>& done, DWORD patienceMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > patienceMs)
            return false;
        Pump(StepMs);
    }
    return true;
}

bool WaitUntilReadyForInput(HWND window, DWORD patienceMs)
{
    const bool foreground = WaitUntil([&] { return GetForegroundWindow() == window; }, patienceMs);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId)) {
        WaitForInputIdle(process, patienceMs);
        CloseHandle(process);
    }
    return foreground;
}

POINT OnWindow(HWND window, int x, int y)
{
    POINT point {x, y};
    ClientToScreen(window, &point);
    return point;
}

} // namespace ui
