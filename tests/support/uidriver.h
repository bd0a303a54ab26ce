// Driving windows as a user does: the real cursor moved, mouse buttons and
// keys pressed through the system's input queue, and waiting, with a time
// limit, for what the windows do in answer.
#pragma once

#include <windows.h>

#include <functional>

namespace ui {

constexpr DWORD DefaultPatienceMs = 10000;

void MoveCursorTo(int x, int y);
void MoveCursorTo(POINT screen);
// The left (or another) mouse button at the cursor.
void PressButton(DWORD downFlag = MOUSEEVENTF_LEFTDOWN);
void ReleaseButton(DWORD upFlag = MOUSEEVENTF_LEFTUP);
void Click(POINT screen);
void PressKey(WORD key);
void ReleaseKey(WORD key);
void TapKey(WORD key);
// Types text as characters.
void Type(const wchar_t* text);

// Lets this thread's windows handle what is queued for them, for a while.
void Pump(DWORD ms);
// Pumps until `done` holds; false when it did not within the patience.
bool WaitUntil(const std::function<bool()>& done, DWORD patienceMs = DefaultPatienceMs);

// The screen point at (x, y) of a window's client area.
POINT OnWindow(HWND window, int x, int y);

} // namespace ui
