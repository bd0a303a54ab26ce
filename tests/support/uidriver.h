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
// Lets this thread's windows handle everything queued for them until now:
// the input sent before (SendInput queues it before it returns) and what
// handling it posted or sent in turn.
void HandleQueued();
// A message sent to the thread of a window (of any process) and answered:
// whatever that thread was doing when it was sent (a button's handler, the
// end of a message box) is done. False when no answer came in time.
bool RoundTrip(HWND window, DWORD patienceMs = DefaultPatienceMs);
// Pumps until `done` holds; false when it did not within the patience.
bool WaitUntil(const std::function<bool()>& done, DWORD patienceMs = DefaultPatienceMs);

// A window that has just appeared may still be taking the foreground and
// its focus; a click in between can press a button that then loses its
// capture to the focus moving, and the click is lost, as a user's would be.
// Waits until the window is in the foreground and its process is waiting
// for input; false when it was not in the foreground within the patience.
bool WaitUntilReadyForInput(HWND window, DWORD patienceMs = DefaultPatienceMs);

// The screen point at (x, y) of a window's client area.
POINT OnWindow(HWND window, int x, int y);

} // namespace ui
