// What a window shows on screen, read back as pixels, checked and saved as
// a PNG file for people to look at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows from the top

    COLORREF At(int x, int y) const;
    // Writes a PNG file (folders made as needed); false when it could not.
    bool SavePng(const std::wstring& path) const;
};

// The window's rectangle as the screen shows it.
Screenshot CaptureWindow(HWND window);

// How long a window may take to show what it has painted: seconds where
// the 32-bit programs run under emulation on a busy machine.
constexpr DWORD PaintPatienceMs = 30000;

// The window's picture once the window has painted it: nothing of the window
// or its children is left to paint, its thread has gone back to its
// messages twice (Wine puts what a thread painted on the screen when it next
// waits for messages), and two pictures a moment apart are alike; and
// `looksRight`, when given, holds for it. Works for a window of any process
// that answers its messages. False when that did not come within the
// patience; `shot` is then the last picture taken.
bool CapturePainted(HWND window, Screenshot& shot,
    const std::function<bool(const Screenshot&)>& looksRight = nullptr, DWORD patienceMs = PaintPatienceMs);

// build/screenshots/, beside the folder of the test programs.
std::wstring ScreenshotFolder();

// Saves the window's picture, once it has painted it, as
// build/screenshots/<name>-<this process's DPI>.png; a test failure when it
// did not paint or could not be saved.
void SavePainted(HWND window, const std::wstring& name);
