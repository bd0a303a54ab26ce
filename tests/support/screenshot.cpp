/*
 * Captures windows as 0x00RRGGBB pixel arrays and writes them as PNG files. SavePng builds the PNG
 * from chunks, each with a CRC-32, and an IDAT of uncompressed zlib blocks with an Adler-32
 * trailer. CapturePainted repeats captures until two in a row, both taken after the window
 * finished painting, are identical. SavePainted uses it to save a window's picture in the
 * screenshots folder, tagged with the screen's DPI.
 */
#include "screenshot.h"

#include "process.h"
#include "text.h"
#include "uidriver.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// CRC-32 as PNG uses it, bit by bit with the reflected polynomial. The mask 0u - (crc & 1) is all
// ones only when the low bit is set, so the polynomial is applied only then.
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    // A PNG chunk: the length of the data alone, then the type and data, then a CRC over the type
    // and data but not the length.
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBigEndian(out, Crc32(typed.data(), typed.size()));
}

// A zlib stream of stored blocks: no compression, which a screenshot for
// review does not need.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw)
{
    // 0x78 0x01 is a valid zlib header: deflate with a 32K window, and check bits that make the
    // pair a multiple of 31.
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = raw.size() - at < 65535 ? raw.size() - at : 65535;
        // Block header: 1 marks the final block, and type bits 00 mean stored; LEN and NLEN
        // follow, low byte first. For 100000 bytes this gives a block of 65535 and a final one of
        // 34465. Empty data still gives one empty final block.
        out.push_back(at + length == raw.size() ? 1 : 0);
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(~length));
        out.push_back(static_cast<uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + length));
        at += length;
    } while (at < raw.size());
    // Adler-32 of the uncompressed data, written high byte first as zlib requires.
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(out, (b << 16) | a);
    return out;
}

} // namespace

COLORREF Screenshot::At(int x, int y) const
{
    uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
    // Turns 0x00RRGGBB into COLORREF's 0x00BBGGRR order.
    return RGB((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255);
}

bool Screenshot::SavePng(const std::wstring& path) const
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < width; ++x) {
            uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<uint8_t>(pixel >> 16));
            raw.push_back(static_cast<uint8_t>(pixel >> 8));
            raw.push_back(static_cast<uint8_t>(pixel));
        }
    }
    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", StoredZlib(raw));
    PutChunk(file, "IEND", {});

    // Only the last folder of the path is created; if it already exists, the call just fails.
    const size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos)
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out)
        return false;
    const bool written = fwrite(file.data(), 1, file.size(), out) == file.size();
    // Success needs both the full write and the close, since buffered data is only flushed at
    // fclose.
    return fclose(out) == 0 && written;
}

Screenshot CaptureWindow(HWND window)
{
    Screenshot shot;
    RECT rect {};
    GetWindowRect(window, &rect);
    shot.width = rect.right - rect.left;
    shot.height = rect.bottom - rect.top;
    // A window of no size gives a shot with no pixels.
    if (shot.width <= 0 || shot.height <= 0)
        return shot;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // Copies from the screen, so anything lying over the window at that place is in the picture
    // too.
    BitBlt(memory, 0, 0, shot.width, shot.height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const auto* source = static_cast<const uint32_t*>(bits);
    shot.pixels.assign(source, source + static_cast<size_t>(shot.width) * shot.height);
    for (uint32_t& pixel : shot.pixels)
        pixel &= 0xFFFFFF;
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return shot;
}

namespace {

// Between the two pictures that must be alike.
constexpr DWORD SettleMs = 100;

// Whether the window, or a shown child of it, has a region still to paint.
bool WaitsToBePainted(HWND window)
{
    // Hidden windows and their children are not waited for.
    if (!IsWindowVisible(window))
        return false;
    // With a null rect, GetUpdateRect only tells whether the update region is non-empty.
    if (GetUpdateRect(window, nullptr, FALSE))
        return true;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (WaitsToBePainted(child))
            return true;
    }
    return false;
}

} // namespace

bool CapturePainted(HWND window, Screenshot& shot, const std::function<bool(const Screenshot&)>& looksRight,
    DWORD patienceMs)
{
    const DWORD start = GetTickCount();
    Screenshot earlier;
    while (IsWindow(window)) {
        const DWORD spent = GetTickCount() - start;
        // The patience still left limits each round trip, so the whole loop stays near patienceMs.
        const DWORD left = spent < patienceMs ? patienceMs - spent : 0;
        // The first answer: whatever the thread was doing (a page changed,
        // say) is done, and what that left to paint shows as a region. The
        // second: the thread has since waited for messages, which is when
        // Wine puts what it painted on the screen.
        const bool painted = ui::RoundTrip(window, left) && !WaitsToBePainted(window) && ui::RoundTrip(window, left);
        shot = CaptureWindow(window);
        // Success needs this capture and the previous one to be taken after painting and
        // identical, and the caller's check to pass. Equal widths and equal pixel counts mean
        // equal sizes.
        if (painted && !shot.pixels.empty() && shot.width == earlier.width && shot.pixels == earlier.pixels
            && (!looksRight || looksRight(shot)))
            return true;
        // An unpainted capture clears earlier, so it never counts as the first of a pair.
        earlier = painted ? shot : Screenshot {};
        if (GetTickCount() - start >= patienceMs)
            return false;
        ui::Pump(SettleMs);
    }
    return false;
}

std::wstring ScreenshotFolder()
{
    // A sibling of the program's folder.
    return ProgramFolder() + L"..\\screenshots\\";
}

void SavePainted(HWND window, const std::wstring& name)
{
    HDC screen = GetDC(nullptr);
    // Horizontal DPI of the screen: a name "welcome" at 96 DPI is saved as welcome-96.png, so
    // pictures taken at different scale settings do not overwrite each other.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    Screenshot shot;
    // Saved even when painting did not settle, so the last capture is still there to look at.
    EXPECT_TRUE(CapturePainted(window, shot)) << Narrow(name) << ": the window did not finish painting";
    EXPECT_TRUE(shot.SavePng(ScreenshotFolder() + name + L"-" + std::to_wstring(dpi) + L".png")) << Narrow(name);
}
