// The small drawing objects every window shares, each owning the GDI
// object it made (memory bitmap, pen, brush, font, window DC, icon), and
// the free drawing functions: the four-corner gradient, text fitted with
// an ellipsis, and the choice of a bitmap by display scale.
#pragma once

#include "core/xstring.h"

#include <windows.h>

#include <cstdint>

class XMemBitmap {
public:
    XMemBitmap() = default;
    ~XMemBitmap() { Release(); }
    XMemBitmap(const XMemBitmap&) = delete;
    XMemBitmap& operator=(const XMemBitmap&) = delete;

    bool LoadResource(int id);
    bool CreateBlank(HDC dc, int width, int height);
    bool CopyFromHandle(HBITMAP source);
    bool CopyFrom(const XMemBitmap& other);
    // An encoded picture (BMP, JPEG, GIF, ICO, WMF, EMF), at the screen's DPI.
    bool LoadFromBytes(HDC dc, const uint8_t* bytes, uint32_t length);
    int Width() const;
    int Height() const;
    // Width or height -1: the bitmap's own.
    void Draw(HDC destination, int x, int y, int width, int height, int sourceX, int sourceY, DWORD rop) const;
    void Release();

    HDC Dc() const { return dc_; }
    HBITMAP Handle() const { return bitmap_; }

private:
    bool TakeBitmap(HBITMAP bitmap, HDC compatibleWith);

    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    HDC dc_ = nullptr;
    uint8_t ownsDc_ = 0;
};

class XPen {
public:
    XPen() = default;
    ~XPen() { Release(); }
    XPen(const XPen&) = delete;
    XPen& operator=(const XPen&) = delete;

    // One pixel wide; selected into `dc` unless it is null.
    void Create(COLORREF colour, HDC dc);
    void Release();
    HPEN Handle() const { return pen_; }

private:
    HGDIOBJ previous_ = nullptr;
    HDC dc_ = nullptr;
    HPEN pen_ = nullptr;
};

class XBrush {
public:
    XBrush() = default;
    ~XBrush() { Release(); }
    XBrush(const XBrush&) = delete;
    XBrush& operator=(const XBrush&) = delete;

    void Create(COLORREF colour, HDC dc);
    // The system's button face brush, which is never deleted.
    void CreateFace(HDC dc);
    void Release();
    HBRUSH Handle() const { return brush_; }

private:
    void Select(HDC dc);

    HGDIOBJ previous_ = nullptr;
    HDC dc_ = nullptr;
    uint8_t system_ = 0;
    HBRUSH brush_ = nullptr;
};

inline constexpr WCHAR DefaultFontFace[] = L"Tahoma";

class XFont {
public:
    XFont() = default;
    ~XFont() { Release(); }
    XFont(const XFont&) = delete;
    XFont& operator=(const XFont&) = delete;

    // `size` is the font height in pixels. Selected into `dc` at once
    // unless it is null.
    void Create(HDC dc, const WCHAR* face, int size, COLORREF colour, bool bold, bool italic, bool underline);
    void Select(HDC dc);
    void Deselect();
    int TextWidth(HDC dc, const WCHAR* text, bool multiLine, int tabOrigin);
    int TextHeight(const WCHAR* text, bool multiLine) const;
    void DrawText(HDC dc, int x, int y, const WCHAR* text, bool multiLine);
    void Release();

    bool IsSelected() const { return selected_ != 0; }
    HDC SelectedDc() const { return dc_; }
    HFONT Handle() const { return font_; }
    const LOGFONTW& Description() const { return description_; }

private:
    int LineHeight() const;
    int MultiLineWidth(const WCHAR* text, int tabOrigin) const;

    uint8_t selected_ = 0;
    HDC dc_ = nullptr;
    HGDIOBJ previousFont_ = nullptr;
    COLORREF previousColour_ = 0;
    int previousMode_ = 0;
    HFONT font_ = nullptr;
    LOGFONTW description_ {};
    COLORREF colour_ = 0;
};

class XClientDC {
public:
    XClientDC() = default;
    explicit XClientDC(HWND window) { Acquire(window); }
    ~XClientDC() { Release(); }
    XClientDC(const XClientDC&) = delete;
    XClientDC& operator=(const XClientDC&) = delete;

    // Window null: the screen.
    void Acquire(HWND window);
    void Release();
    HDC Dc() const { return dc_; }

private:
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
};

class XIcon {
public:
    XIcon() = default;
    ~XIcon() { Release(); }
    XIcon(const XIcon&) = delete;
    XIcon& operator=(const XIcon&) = delete;

    bool LoadResource(int id, int width, int height);
    void Duplicate(HICON icon);
    void Draw(HDC dc, int x, int y) const;
    int Width() const;
    int Height() const;
    void Release();
    HICON Handle() const { return icon_; }

private:
    SIZE Size() const;

    HICON icon_ = nullptr;
};

// Each corner's colour blends into the others across the rectangle.
void FillGradient(HDC dc, const RECT& rect, COLORREF topLeft, COLORREF topRight, COLORREF bottomLeft,
    COLORREF bottomRight);
// Shortens `text` to fit below `maxWidth` with "..." after it; true when
// it was shortened. The font is selected.
bool FitTextWithEllipsis(XFont& font, int maxWidth, XString& text);
// Of a set of three bitmaps for up to 124 %, 125 to 149 % and from 150 %
// display scale, the one for this display.
int ScaledBitmapId(int upTo124, int from125, int from150);
