/*
 * Thin GDI wrappers. XMemBitmap keeps a bitmap selected into a memory DC of its own; XPen, XBrush
 * and XFont select themselves into a caller's DC and remember what they replaced; XClientDC pairs
 * GetDC with ReleaseDC; XIcon owns an icon handle. Each Release puts the DC's previous object back
 * before deleting its own, since GDI deletes objects only once they are selected out. XFont's
 * measuring and drawing use the DC it is selected into, so Select, or a DC argument, must come
 * before them. The free functions fill gradients line by line, shorten text to a width with an
 * ellipsis, and choose a bitmap id by display scale.
 */
#include "xwin/drawing.h"

#include "core/comptr.h"
#include "xwin/xwindow.h"

#include <objbase.h>
#include <olectl.h>
#include <shellapi.h>

#include <cwchar>

namespace {

// Longer texts are cut to this many characters before FitTextWithEllipsis measures, which bounds
// its one-character-at-a-time loop.
constexpr int TextLimit = 3000;
// LOGFONTW face names hold 32 characters including the terminator. Longer or empty faces fall back
// to DefaultFontFace.
constexpr int MaxFaceLength = 31;
const WCHAR Ellipsis[] = L"...";
// Measured only for its height, which LineHeight returns as the height of one text line.
const WCHAR LineHeightSample[] = L"Ay";
const WCHAR AverageWidthSample[] = L"abcdefABCDEF";
// The number of characters in AverageWidthSample, used both to measure it and to divide the
// result.
constexpr int AverageWidthSampleLength = 12;
// Tab stops fall every eight average character widths.
constexpr int TabInterval = 8; // average characters
// Stops added beyond the count that covers the desktop width.
constexpr int ExtraTabStops = 10;
// HIMETRIC units (hundredths of a millimetre) per inch.
constexpr int HimetricPerInch = 2540;

// A memory DC of its own for the length of a scope, with one bitmap
// selected into it.
class ScratchDc {
public:
    // If the DC cannot be made, nothing is selected and Dc() is null, so drawing through it does
    // nothing.
    ScratchDc(HDC compatibleWith, HGDIOBJ selected)
        : dc_(CreateCompatibleDC(compatibleWith))
        , previous_(dc_ ? SelectObject(dc_, selected) : nullptr)
    {
    }
    ~ScratchDc()
    {
        if (dc_) {
            // The previous object goes back before DeleteDC, which frees the selected bitmap to be
            // selected elsewhere.
            SelectObject(dc_, previous_);
            DeleteDC(dc_);
        }
    }
    ScratchDc(const ScratchDc&) = delete;
    ScratchDc& operator=(const ScratchDc&) = delete;
    HDC Dc() const { return dc_; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

int TextLength(const WCHAR* text)
{
    return text ? static_cast<int>(wcslen(text)) : 0;
}

SIZE TextExtent(HDC dc, const WCHAR* text, int length)
{
    SIZE size {};
    GetTextExtentPoint32W(dc, text, length, &size);
    return size;
}

// The lines of a multi-line text: split at each carriage return, a line
// feed right after it skipped; a lone line feed stays in its line. Calls
// `line(start, length)` for each; an empty text has none.
template <typename LineFunction>
void ForEachLine(const WCHAR* text, LineFunction line)
{
    // Traces: "a\r\nb" gives "a" and "b"; "a\nb" is one line of three characters; "a\r" gives only
    // "a", so a trailing break adds no empty line; "a\r\r" gives "a" and one empty line.
    if (!text || !text[0])
        return;
    const WCHAR* start = text;
    for (const WCHAR* at = text;; ++at) {
        if (*at == 13 || *at == 0) {
            line(start, static_cast<int>(at - start));
            if (*at == 0)
                return;
            if (at[1] == 10)
                ++at;
            start = at + 1;
            if (!*start)
                return;
        }
    }
}

int LineCount(const WCHAR* text)
{
    int count = 0;
    ForEachLine(text, [&count](const WCHAR*, int) { ++count; });
    return count;
}

// Integer interpolation that truncates. From 0 to 255 at step 1 of 2 gives 127; step 0 gives from,
// and step equal to span gives to.
int Blend(int from, int to, int step, int span)
{
    return from + (to - from) * step / span;
}

COLORREF BlendColour(COLORREF from, COLORREF to, int step, int span)
{
    return RGB(Blend(GetRValue(from), GetRValue(to), step, span), Blend(GetGValue(from), GetGValue(to), step, span),
        Blend(GetBValue(from), GetBValue(to), step, span));
}

// LineTo leaves out its end point, which is why callers pass one past the last pixel.
void PenLine(HDC dc, COLORREF colour, int x1, int y1, int x2, int y2)
{
    XPen pen;
    pen.Create(colour, dc);
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

TRIVERTEX Vertex(int x, int y, COLORREF colour)
{
    TRIVERTEX vertex {};
    vertex.x = x;
    vertex.y = y;
    // TRIVERTEX channels are 16-bit, so each 8-bit value goes into the high byte: 255 becomes
    // 0xFF00.
    vertex.Red = static_cast<COLOR16>(GetRValue(colour) << 8);
    vertex.Green = static_cast<COLOR16>(GetGValue(colour) << 8);
    vertex.Blue = static_cast<COLOR16>(GetBValue(colour) << 8);
    vertex.Alpha = 0;
    return vertex;
}

// A global memory block, freed with the object.
class GlobalBlock {
public:
    // CreateStreamOnHGlobal needs a moveable, nondiscardable handle.
    explicit GlobalBlock(SIZE_T size)
        : handle_(GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, size))
    {
    }
    ~GlobalBlock()
    {
        if (handle_)
            GlobalFree(handle_);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    HGLOBAL Handle() const { return handle_; }

private:
    HGLOBAL handle_;
};

bool DecodePicture(const uint8_t* bytes, uint32_t length, GlobalBlock& block, ComPointer<IPicture>& picture)
{
    // The bytes are copied into the block, and the stream is made over it with fDeleteOnRelease
    // FALSE. The block therefore stays GlobalBlock's and must outlive the stream and the picture.
    // In LoadFromBytes it is declared before the picture, so it is freed after it.
    void* memory = GlobalLock(block.Handle());
    if (!memory)
        return false;
    CopyMemory(memory, bytes, length);
    GlobalUnlock(block.Handle());
    ComPointer<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(block.Handle(), FALSE, reinterpret_cast<IStream**>(stream.Receive()))))
        return false;
    // Success needs both a good HRESULT and a picture actually returned.
    return SUCCEEDED(OleLoadPicture(stream.Get(), static_cast<LONG>(length), FALSE, IID_IPicture, picture.Receive()))
        && picture;
}

} // namespace

// XMemBitmap

bool XMemBitmap::TakeBitmap(HBITMAP bitmap, HDC compatibleWith)
{
    // Takes ownership of the bitmap and selects it into a new memory DC; Release later deletes
    // both.
    if (!bitmap)
        return false;
    bitmap_ = bitmap;
    dc_ = CreateCompatibleDC(compatibleWith);
    ownsDc_ = 1;
    if (dc_)
        previous_ = SelectObject(dc_, bitmap_);
    return true;
}

bool XMemBitmap::LoadResource(int id)
{
    // Any earlier bitmap is released first, even when loading then fails.
    Release();
    auto bitmap = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    XClientDC screen(nullptr);
    return TakeBitmap(bitmap, screen.Dc());
}

bool XMemBitmap::CreateBlank(HDC dc, int width, int height)
{
    Release();
    // A zero size fails and leaves the object empty.
    if (width == 0 || height == 0)
        return false;
    XClientDC screen(nullptr);
    HDC like = dc ? dc : screen.Dc();
    return TakeBitmap(CreateCompatibleBitmap(like, width, height), like);
}

bool XMemBitmap::CopyFromHandle(HBITMAP source)
{
    Release();
    BITMAP info {};
    // The source handle stays the caller's; only a copy of it is kept.
    if (!source || !GetObjectW(source, sizeof info, &info) || info.bmWidth == 0 || info.bmHeight == 0)
        return false;
    XClientDC screen(nullptr);
    HBITMAP copy = CreateCompatibleBitmap(screen.Dc(), info.bmWidth, info.bmHeight);
    if (!copy)
        return false;
    {
        ScratchDc from(screen.Dc(), source);
        ScratchDc to(screen.Dc(), copy);
        BitBlt(to.Dc(), 0, 0, info.bmWidth, info.bmHeight, from.Dc(), 0, 0, SRCCOPY);
    }
    return TakeBitmap(copy, screen.Dc());
}

bool XMemBitmap::CopyFrom(const XMemBitmap& other)
{
    // other's DC holds its bitmap, so CreateCompatibleBitmap on it follows that bitmap's format.
    // An empty other has width 0 and fails here.
    if (!CreateBlank(other.dc_, other.Width(), other.Height()))
        return false;
    BitBlt(dc_, 0, 0, other.Width(), other.Height(), other.dc_, 0, 0, SRCCOPY);
    return true;
}

bool XMemBitmap::LoadFromBytes(HDC dc, const uint8_t* bytes, uint32_t length)
{
    Release();
    // Fewer than 8 bytes are rejected before any decoding.
    if (!bytes || length < 8)
        return false;
    GlobalBlock block(length);
    if (!block.Handle())
        return false;
    ComPointer<IPicture> picture;
    if (!DecodePicture(bytes, length, block, picture))
        return false;
    OLE_XSIZE_HIMETRIC himetricWidth = 0;
    OLE_YSIZE_HIMETRIC himetricHeight = 0;
    picture->get_Width(&himetricWidth);
    picture->get_Height(&himetricHeight);
    XClientDC screen(nullptr);
    // Converts the HIMETRIC size to pixels: 2540 units at 96 dots per inch gives 96 pixels.
    const int width = MulDiv(himetricWidth, GetDeviceCaps(screen.Dc(), LOGPIXELSX), HimetricPerInch);
    const int height = MulDiv(himetricHeight, GetDeviceCaps(screen.Dc(), LOGPIXELSY), HimetricPerInch);
    HDC like = dc ? dc : screen.Dc();
    HBITMAP bitmap = width > 0 && height > 0 ? CreateCompatibleBitmap(like, width, height) : nullptr;
    if (!bitmap)
        return false;
    {
        ScratchDc target(like, bitmap);
        // The source rectangle starts at the picture's height and has negative height, the usual
        // way to make IPicture::Render draw upright into a DC.
        picture->Render(target.Dc(), 0, 0, width, height, 0, himetricHeight, himetricWidth, -himetricHeight, nullptr);
    }
    return TakeBitmap(bitmap, like);
}

int XMemBitmap::Width() const
{
    BITMAP info {};
    // Asked of GDI on every call; 0 when empty.
    return bitmap_ && GetObjectW(bitmap_, sizeof info, &info) ? info.bmWidth : 0;
}

int XMemBitmap::Height() const
{
    BITMAP info {};
    return bitmap_ && GetObjectW(bitmap_, sizeof info, &info) ? info.bmHeight : 0;
}

void XMemBitmap::Draw(HDC destination, int x, int y, int width, int height, int sourceX, int sourceY, DWORD rop) const
{
    if (!destination || !dc_ || !bitmap_)
        return;
    // A width or height of -1 means the bitmap's full size.
    BitBlt(destination, x, y, width == -1 ? Width() : width, height == -1 ? Height() : height, dc_, sourceX, sourceY,
        rop);
}

void XMemBitmap::Release()
{
    if (dc_) {
        // The bitmap is selected out before DeleteObject, which fails on a selected bitmap.
        SelectObject(dc_, previous_);
        if (ownsDc_)
            DeleteDC(dc_);
    }
    if (bitmap_)
        DeleteObject(bitmap_);
    bitmap_ = nullptr;
    previous_ = nullptr;
    dc_ = nullptr;
    ownsDc_ = 0;
}

// XPen

void XPen::Create(COLORREF colour, HDC dc)
{
    Release();
    // Width 0 draws lines one pixel wide. Only a given DC gets the pen selected, and Release then
    // restores that DC's former pen.
    pen_ = CreatePen(PS_SOLID, 0, colour);
    if (dc && pen_) {
        dc_ = dc;
        previous_ = SelectObject(dc, pen_);
    }
}

void XPen::Release()
{
    if (dc_)
        SelectObject(dc_, previous_);
    if (pen_)
        DeleteObject(pen_);
    dc_ = nullptr;
    previous_ = nullptr;
    pen_ = nullptr;
}

// XBrush

void XBrush::Create(COLORREF colour, HDC dc)
{
    Release();
    LOGBRUSH description {BS_SOLID, colour, 0};
    brush_ = CreateBrushIndirect(&description);
    Select(dc);
}

void XBrush::CreateFace(HDC dc)
{
    Release();
    // A system brush is shared, so system_ keeps Release from deleting it.
    brush_ = GetSysColorBrush(COLOR_BTNFACE);
    system_ = 1;
    Select(dc);
}

void XBrush::Select(HDC dc)
{
    if (dc && brush_) {
        dc_ = dc;
        previous_ = SelectObject(dc, brush_);
    }
}

void XBrush::Release()
{
    if (dc_)
        SelectObject(dc_, previous_);
    if (brush_ && !system_)
        DeleteObject(brush_);
    dc_ = nullptr;
    previous_ = nullptr;
    brush_ = nullptr;
    system_ = 0;
}

// XFont

void XFont::Create(HDC dc, const WCHAR* face, int size, COLORREF colour, bool bold, bool italic, bool underline)
{
    Release();
    const int faceLength = TextLength(face);
    LOGFONTW font {};
    font.lfHeight = size;
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfItalic = italic ? 1 : 0;
    font.lfUnderline = underline ? 1 : 0;
    // A 40-character face, or an empty one, gives DefaultFontFace.
    lstrcpynW(font.lfFaceName, faceLength == 0 || faceLength > MaxFaceLength ? DefaultFontFace : face, LF_FACESIZE);
    description_ = font;
    colour_ = colour;
    font_ = CreateFontIndirectW(&font);
    if (dc)
        Select(dc);
}

void XFont::Select(HDC dc)
{
    // Deselect runs first, so the saved font, colour and mode are this DC's and not an earlier
    // one's.
    Deselect();
    if (!dc || !font_)
        return;
    dc_ = dc;
    previousFont_ = SelectObject(dc, font_);
    previousColour_ = GetTextColor(dc);
    previousMode_ = GetBkMode(dc);
    SetTextColor(dc, colour_);
    // Transparent mode draws text without filling its background.
    SetBkMode(dc, TRANSPARENT);
    selected_ = 1;
}

void XFont::Deselect()
{
    if (!selected_)
        return;
    SelectObject(dc_, previousFont_);
    SetTextColor(dc_, previousColour_);
    SetBkMode(dc_, previousMode_);
    selected_ = 0;
    dc_ = nullptr;
}

int XFont::LineHeight() const
{
    // Measured on dc_, so the result means something only while the font is selected.
    return TextExtent(dc_, LineHeightSample, 2).cy;
}

// Tab stops as the drawing's default ones fall: counted from the DC's left
// edge, not from where the text starts.
int XFont::MultiLineWidth(const WCHAR* text, int tabOrigin) const
{
    int stopCount = 0;
    INT* stops = nullptr;
    // A positive tab origin places stops at multiples of the interval counted from the DC's left
    // edge. With average 7, interval 56 and origin 130, rest runs 130, 74, 18, so stops sit at 38,
    // 94, 150 from the text, which is 168, 224, 280 on the DC. Otherwise no stops are passed and
    // GDI's default tabs apply.
    if (tabOrigin > 0) {
        int average = TextExtent(dc_, AverageWidthSample, AverageWidthSampleLength).cx / AverageWidthSampleLength;
        if (average < 1)
            average = 1;
        const int interval = TabInterval * average;
        int rest = tabOrigin;
        while (rest > interval)
            rest -= interval;
        RECT desktop {};
        GetClientRect(GetDesktopWindow(), &desktop);
        // Enough stops to span the desktop width at one per average character, plus ExtraTabStops.
        stopCount = desktop.right / average + ExtraTabStops;
        stops = new INT[stopCount];
        for (int i = 0; i < stopCount; ++i)
            stops[i] = interval - rest + i * interval;
    }
    int widest = 0;
    ForEachLine(text, [&](const WCHAR* line, int length) {
        // The extent packs the width in its low word.
        int width = LOWORD(GetTabbedTextExtentW(dc_, line, length, stopCount, stops));
        if (width > widest)
            widest = width;
    });
    delete[] stops;
    return widest;
}

int XFont::TextWidth(HDC dc, const WCHAR* text, bool multiLine, int tabOrigin)
{
    // The font's prior DC is remembered, so a temporary selection into dc ends by selecting the
    // font back there. With no dc the font must already be selected, or the result is 0.
    HDC formerDc = selected_ ? dc_ : nullptr;
    if (dc)
        Select(dc);
    else if (!selected_)
        return 0;
    int width = multiLine ? MultiLineWidth(text, tabOrigin) : TextExtent(dc_, text, TextLength(text)).cx;
    if (dc) {
        Deselect();
        if (formerDc)
            Select(formerDc);
    }
    return width;
}

int XFont::TextHeight(const WCHAR* text, bool multiLine) const
{
    if (!selected_)
        return 0;
    // An empty multi-line text has no lines, so its height is 0.
    return (multiLine ? LineCount(text) : 1) * LineHeight();
}

void XFont::DrawText(HDC dc, int x, int y, const WCHAR* text, bool multiLine)
{
    // An unselected font is selected into dc for this call alone. An already selected one draws
    // into its own DC, whatever dc is.
    const bool forThisCall = !selected_;
    if (forThisCall) {
        if (!dc)
            return;
        Select(dc);
    }
    if (!multiLine) {
        ExtTextOutW(dc_, x, y, 0, nullptr, text, static_cast<UINT>(TextLength(text)), nullptr);
    } else {
        const int lineHeight = LineHeight();
        ForEachLine(text, [&](const WCHAR* line, int length) {
            // Default tab stops with origin 0, counted from the DC's left edge, which is the
            // layout MultiLineWidth reproduces.
            TabbedTextOutW(dc_, x, y, line, length, 0, nullptr, 0);
            y += lineHeight;
        });
    }
    if (forThisCall)
        Deselect();
}

void XFont::Release()
{
    // Deselect comes first, since a selected font is not deleted.
    Deselect();
    if (font_)
        DeleteObject(font_);
    font_ = nullptr;
}

// XClientDC

void XClientDC::Acquire(HWND window)
{
    Release();
    window_ = window;
    dc_ = GetDC(window);
}

void XClientDC::Release()
{
    // Released against the same window it was taken from, as ReleaseDC requires.
    if (dc_)
        ReleaseDC(window_, dc_);
    dc_ = nullptr;
    window_ = nullptr;
}

// XIcon

bool XIcon::LoadResource(int id, int width, int height)
{
    Release();
    icon_ = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    return icon_ != nullptr;
}

void XIcon::Duplicate(HICON icon)
{
    Release();
    // A copy is kept, so Release destroys the copy and never the caller's icon.
    if (icon)
        icon_ = DuplicateIcon(nullptr, icon);
}

void XIcon::Draw(HDC dc, int x, int y) const
{
    if (dc && icon_)
        DrawIconEx(dc, x, y, icon_, 0, 0, 0, nullptr, DI_NORMAL);
}

SIZE XIcon::Size() const
{
    SIZE size {};
    ICONINFO info {};
    // GetIconInfo creates new mask and colour bitmaps, which are deleted here after reading. An
    // icon without a colour bitmap reports 0 by 0.
    if (!icon_ || !GetIconInfo(icon_, &info))
        return size;
    BITMAP colour {};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof colour, &colour)) {
        size.cx = colour.bmWidth;
        size.cy = colour.bmHeight;
    }
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return size;
}

int XIcon::Width() const
{
    return Size().cx;
}

int XIcon::Height() const
{
    return Size().cy;
}

void XIcon::Release()
{
    if (icon_)
        DestroyIcon(icon_);
    icon_ = nullptr;
}

// Free functions

void FillGradient(HDC dc, const RECT& rect, COLORREF topLeft, COLORREF topRight, COLORREF bottomLeft,
    COLORREF bottomRight)
{
    // Both are at least 1, so the blends below never divide by zero for an empty rect. The fill
    // includes the rect's right and bottom edges.
    const int width = rect.right - rect.left > 0 ? rect.right - rect.left : 1;
    const int height = rect.bottom - rect.top > 0 ? rect.bottom - rect.top : 1;
    // When colours change only left to right, one vertical line is drawn per column, blended from
    // topLeft at the left edge to exactly topRight at rect.right.
    if (topLeft == bottomLeft && topRight == bottomRight) {
        for (int x = rect.left; x <= rect.right; ++x)
            PenLine(dc, BlendColour(topLeft, topRight, x - rect.left, width), x, rect.top, x, rect.bottom + 1);
        return;
    }
    for (int y = rect.top; y <= rect.bottom; ++y) {
        // Otherwise each row blends its end colours down the left and right sides, then is filled
        // as a one-row horizontal gradient, or as a plain line where both ends match.
        COLORREF left = BlendColour(topLeft, bottomLeft, y - rect.top, height);
        COLORREF right = BlendColour(topRight, bottomRight, y - rect.top, height);
        if (left == right) {
            PenLine(dc, left, rect.left, y, rect.right + 1, y);
            continue;
        }
        TRIVERTEX vertices[2] = {Vertex(rect.left, y, left), Vertex(rect.right + 1, y + 1, right)};
        GRADIENT_RECT span {0, 1};
        // GDI's own entry: msimg32, whose GradientFill forwards here, is not one of
        // the DLLs Windows always loads from the system folder.
        GdiGradientFill(dc, vertices, 2, &span, 1, GRADIENT_FILL_RECT_H);
    }
}

bool FitTextWithEllipsis(XFont& font, int maxWidth, XString& text)
{
    if (text.Length() > TextLimit)
        text.SetLength(TextLimit);
    // Returns false when nothing changed: the text is empty or its width is already below
    // maxWidth. The font must already be selected, since no DC is passed.
    if (text.IsEmpty() || font.TextWidth(nullptr, text, false, 0) < maxWidth)
        return false;
    XString shortened = text;
    // Each try drops one character and appends the ellipsis. If every candidate is too wide, the
    // last try is "..." alone; if even that is too wide, the text becomes empty and the result is
    // still true.
    while (!shortened.IsEmpty()) {
        shortened.DropLast(1);
        XString candidate = shortened;
        candidate += Ellipsis;
        if (font.TextWidth(nullptr, candidate, false, 0) < maxWidth) {
            text = candidate;
            return true;
        }
    }
    text.Assign(L"");
    return true;
}

int ScaledBitmapId(int upTo124, int from125, int from150)
{
    // Compares the value ScaleForDpi(100) returns: 120 picks upTo124, 130 picks from125, and 150
    // or more picks from150.
    const int scale = ScaleForDpi(100);
    return scale <= 124 ? upTo124 : scale <= 149 ? from125 : from150;
}
