// What a window shows on screen, read back as pixels, checked and saved as
// a PNG file for people to look at.
#pragma once

#include <windows.h>

#include <cstdint>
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

// build/screenshots/, beside the folder of the test programs.
std::wstring ScreenshotFolder();
