// XDrawList: a retained list of rectangles, gradients, lines, bitmaps,
// icons and texts, painted in layers. Coordinates may be anchored to the
// list's own size: the low 16 bits of each x and y are a pixel offset, the
// flags above them say where it counts from.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"
#include "xwin/drawing.h"

#include <windows.h>

#include <cstdint>

namespace coord {
constexpr int32_t FromCentre = 0x10000;
constexpr int32_t FromFarEdge = 0x20000;
constexpr int32_t EndAtPoint = 0x40000;
constexpr int32_t CentreOnPoint = 0x80000;
constexpr int32_t NegativeOffset = 0x100000;
} // namespace coord

struct FillItem {
    int32_t left, top, right, bottom;
    COLORREF colour;
    uint32_t mask;
    int layer;
};

struct ShapeItem {
    int32_t left, top, right, bottom;
    COLORREF fillColour;
    COLORREF penColour;
    uint32_t mask;
    int layer;
    int cornerDiameter;
};

struct FrameItem {
    int32_t left, top, right, bottom;
    COLORREF colour;
    uint8_t focusStyle;
    uint32_t mask;
    int layer;
};

struct GradientItem {
    int32_t left, top, right, bottom;
    COLORREF topLeft, topRight, bottomLeft, bottomRight;
    uint32_t mask;
    int layer;
    XMemBitmap cache;
    int cachedWidth = 0;
    int cachedHeight = 0;
    uint8_t dropCache = 0;
};

struct LineItem {
    COLORREF colour;
    int32_t x1, y1, x2, y2;
    uint32_t mask;
    int layer;
};

// What an added bitmap is copied from: the first source present.
struct BitmapSource {
    HBITMAP handle = nullptr;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    const XMemBitmap* bitmap = nullptr;
};

struct BitmapItem {
    int32_t x, y;
    DWORD rop; // 0: SRCCOPY
    uint32_t mask;
    int layer;
    XMemBitmap bitmap;
    uint8_t* bytes = nullptr; // encoded picture, owned
    uint32_t length = 0;
};

struct IconItem {
    HICON icon; // owned
    int32_t x, y;
    uint32_t mask;
    int layer;
    HICON referenced; // not owned, may be null
};

struct TextItem {
    int32_t x, y;
    XString text;
    XString face;
    COLORREF colour = 0;
    uint8_t bold = 0, italic = 0, underline = 0;
    int size = 0; // pixels; 0: 13
    int maxWidth = 0; // 0: none
    uint32_t mask = 0;
    int layer = 0;
};

class XDrawList {
public:
    XDrawList() = default;
    ~XDrawList() { Clear(); }
    XDrawList(const XDrawList&) = delete;
    XDrawList& operator=(const XDrawList&) = delete;

    // Layer 0: the next free layer, a pass of its own.
    void AddFill(const FillItem& item, int layer);
    void AddShape(const ShapeItem& item, int layer);
    void AddFrame(const FrameItem& item, int layer);
    void AddGradient(const GradientItem& item, int layer);
    void AddLine(const LineItem& item, int layer);
    void AddBitmap(const BitmapItem& item, const BitmapSource& source, int layer);
    void AddIcon(const IconItem& item, int layer);
    void AddText(const TextItem& item, int layer);
    void Clear();
    void CopyFrom(const XDrawList& other);
    void SetMargins(int extraWidth, int extraHeight, int minimumWidth, int minimumHeight);
    SIZE Measure();
    void Paint(HDC dc, int x, int y);
    void PaintLayer(HDC dc, int x, int y, int layer);
    int ResolveCoordinate(int32_t value, bool horizontal, int origin, int extent) const;

    int LayerCount() const { return layerCount_; }
    // The text items in the order they were added, to change what they
    // show between paintings.
    int TextCount() const { return texts_.Count(); }
    TextItem& Text(int index) const { return *static_cast<TextItem*>(texts_[index]); }

    int width = 0;
    int height = 0;
    uint8_t dirty = 1;
    uint32_t mask = 0;

private:
    int TakeLayer(int layer);
    bool Shows(uint32_t itemMask, int itemLayer, int layer) const;
    RECT Resolve(int32_t left, int32_t top, int32_t right, int32_t bottom, int x, int y) const;
    void PaintGradient(HDC dc, GradientItem& item, int x, int y);
    void PaintBitmap(HDC dc, BitmapItem& item, int x, int y);
    void PaintIcon(HDC dc, const IconItem& item, int x, int y);
    void PaintTexts(HDC dc, int x, int y, int layer);

    XPtrArray fills_;
    XPtrArray shapes_;
    XPtrArray frames_;
    XPtrArray gradients_;
    XPtrArray lines_;
    XPtrArray bitmaps_;
    XPtrArray icons_;
    XPtrArray texts_;
    int extraWidth_ = 0;
    int extraHeight_ = 0;
    int minimumWidth_ = 0;
    int minimumHeight_ = 0;
    int layerCount_ = 0;
};
