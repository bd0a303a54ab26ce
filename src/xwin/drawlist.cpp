/*
 * Keeps copies of drawing items in one array per kind, each item tagged with a layer and a
 * visibility mask, and replays them onto a device context. The Add methods copy the caller's item
 * and assign its layer through TakeLayer. Paint first measures the list when it is dirty and
 * stores the result in width and height, so anchored coordinates resolve against that size, then
 * paints layer by layer. Measure and the painters share ResolveCoordinate to turn an encoded
 * coordinate into pixels. Clear frees everything the items own and is run by the destructor and by
 * CopyFrom.
 */
#include "xwin/drawlist.h"

#include <shellapi.h>

namespace {

constexpr int DefaultTextSize = 13;
constexpr int32_t OffsetBits = 0xFFFF;
constexpr int MeasuredTextExtraWidth = 4;
constexpr int MeasuredTextExtraHeight = 1;

// Items are stored untyped, so the caller names the type the array holds.
template <typename Item>
Item& ItemAt(const XPtrArray& items, int i)
{
    return *static_cast<Item*>(items[i]);
}

// Deleting through the concrete type runs its member destructors, such as those of XString and
// XMemBitmap; the array is then emptied.
template <typename Item>
void DeleteAll(XPtrArray& items)
{
    for (int i = 0; i < items.Count(); ++i)
        delete static_cast<Item*>(items[i]);
    items.Clear();
}

int Largest(int a, int b)
{
    return a > b ? a : b;
}

int TextSize(const TextItem& item)
{
    return item.size ? item.size : DefaultTextSize;
}

// Sizes are compared after defaulting, so a size of 0 and a size of 13 count as the same font.
// Colour is not part of the comparison.
bool SameFont(const TextItem& a, const TextItem& b)
{
    return a.face.Compare(b.face, false) == 0 && TextSize(a) == TextSize(b) && a.bold == b.bold && a.italic == b.italic
        && a.underline == b.underline;
}

// Creating the font with a DC selects it there, which FitTextWithEllipsis and the width
// measurements need.
void MakeFont(XFont& font, HDC dc, const TextItem& item, COLORREF colour)
{
    font.Create(dc, item.face, TextSize(item), colour, item.bold != 0, item.italic != 0, item.underline != 0);
}

// The text as it is drawn: fitted to the item's width when it has one.
XString ShownText(XFont& font, const TextItem& item)
{
    XString text = item.text;
    if (item.maxWidth)
        FitTextWithEllipsis(font, item.maxWidth, text);
    return text;
}

// The tab origin is the offset part of x, without its anchoring flags.
int TabOrigin(const TextItem& item)
{
    return item.x & OffsetBits;
}

} // namespace

// An explicit layer raises the count to cover it, while layer 0 takes the count itself. For
// example, after an item on layer 3 the count is 4, so the next item added with layer 0 goes to
// layer 4 and the count becomes 5. Every addition marks the list for measuring again.
int XDrawList::TakeLayer(int layer)
{
    dirty = 1;
    if (layer == 0)
        return layerCount_++;
    if (layerCount_ < layer + 1)
        layerCount_ = layer + 1;
    return layer;
}

void XDrawList::AddFill(const FillItem& item, int layer)
{
    auto* copy = new FillItem(item);
    copy->layer = TakeLayer(layer);
    fills_.Add(copy);
}

void XDrawList::AddShape(const ShapeItem& item, int layer)
{
    auto* copy = new ShapeItem(item);
    copy->layer = TakeLayer(layer);
    shapes_.Add(copy);
}

void XDrawList::AddFrame(const FrameItem& item, int layer)
{
    auto* copy = new FrameItem(item);
    copy->layer = TakeLayer(layer);
    frames_.Add(copy);
}

// The item holds an XMemBitmap, which cannot be copied, so the fields are copied one by one. The
// copy starts with an empty cache and a cached size of 0, so its first painting renders it.
void XDrawList::AddGradient(const GradientItem& item, int layer)
{
    auto* copy = new GradientItem;
    copy->left = item.left;
    copy->top = item.top;
    copy->right = item.right;
    copy->bottom = item.bottom;
    copy->topLeft = item.topLeft;
    copy->topRight = item.topRight;
    copy->bottomLeft = item.bottomLeft;
    copy->bottomRight = item.bottomRight;
    copy->mask = item.mask;
    copy->dropCache = item.dropCache;
    copy->layer = TakeLayer(layer);
    gradients_.Add(copy);
}

void XDrawList::AddLine(const LineItem& item, int layer)
{
    auto* copy = new LineItem(item);
    copy->layer = TakeLayer(layer);
    lines_.Add(copy);
}

// Only the first source present is taken: a handle, else the encoded bytes (kept undecoded in a
// buffer the item owns), else a non-empty XMemBitmap. With none of these, the item keeps an empty
// bitmap.
void XDrawList::AddBitmap(const BitmapItem& item, const BitmapSource& source, int layer)
{
    auto* copy = new BitmapItem;
    copy->x = item.x;
    copy->y = item.y;
    copy->rop = item.rop;
    copy->mask = item.mask;
    if (source.handle) {
        copy->bitmap.CopyFromHandle(source.handle);
    } else if (source.bytes && source.length) {
        copy->bytes = new uint8_t[source.length];
        CopyMemory(copy->bytes, source.bytes, source.length);
        copy->length = source.length;
    } else if (source.bitmap && source.bitmap->Width() != 0) {
        copy->bitmap.CopyFrom(*source.bitmap);
    }
    copy->layer = TakeLayer(layer);
    bitmaps_.Add(copy);
}

void XDrawList::AddIcon(const IconItem& item, int layer)
{
    auto* copy = new IconItem(item);
    // The owned icon is duplicated so the caller keeps its own. The referenced one is copied as a
    // plain handle and stays the caller's.
    copy->icon = item.icon ? DuplicateIcon(nullptr, item.icon) : nullptr;
    copy->layer = TakeLayer(layer);
    icons_.Add(copy);
}

void XDrawList::AddText(const TextItem& item, int layer)
{
    auto* copy = new TextItem(item);
    copy->layer = TakeLayer(layer);
    texts_.Add(copy);
}

void XDrawList::Clear()
{
    DeleteAll<FillItem>(fills_);
    DeleteAll<ShapeItem>(shapes_);
    DeleteAll<FrameItem>(frames_);
    DeleteAll<GradientItem>(gradients_);
    DeleteAll<LineItem>(lines_);
    // BitmapItem does not free its encoded bytes and IconItem does not free its icon, so both are
    // freed here before the items are deleted. Referenced icons are left alone.
    for (int i = 0; i < bitmaps_.Count(); ++i)
        delete[] ItemAt<BitmapItem>(bitmaps_, i).bytes;
    DeleteAll<BitmapItem>(bitmaps_);
    for (int i = 0; i < icons_.Count(); ++i) {
        if (ItemAt<IconItem>(icons_, i).icon)
            DestroyIcon(ItemAt<IconItem>(icons_, i).icon);
    }
    DeleteAll<IconItem>(icons_);
    DeleteAll<TextItem>(texts_);
    // Width and height are kept, and the dirty flag makes the next Paint measure again.
    layerCount_ = 0;
    extraWidth_ = extraHeight_ = minimumWidth_ = minimumHeight_ = 0;
    mask = 0;
    dirty = 1;
}

// Margins and mask are not copied; Clear leaves them at 0. Encoded bytes and owned icons are
// copied anew, so each list frees only what it holds.
void XDrawList::CopyFrom(const XDrawList& other)
{
    Clear();
    for (int i = 0; i < other.fills_.Count(); ++i)
        AddFill(ItemAt<FillItem>(other.fills_, i), ItemAt<FillItem>(other.fills_, i).layer + 1);
    for (int i = 0; i < other.shapes_.Count(); ++i)
        AddShape(ItemAt<ShapeItem>(other.shapes_, i), ItemAt<ShapeItem>(other.shapes_, i).layer + 1);
    for (int i = 0; i < other.frames_.Count(); ++i)
        AddFrame(ItemAt<FrameItem>(other.frames_, i), ItemAt<FrameItem>(other.frames_, i).layer + 1);
    for (int i = 0; i < other.gradients_.Count(); ++i)
        AddGradient(ItemAt<GradientItem>(other.gradients_, i), ItemAt<GradientItem>(other.gradients_, i).layer + 1);
    for (int i = 0; i < other.lines_.Count(); ++i)
        AddLine(ItemAt<LineItem>(other.lines_, i), ItemAt<LineItem>(other.lines_, i).layer + 1);
    for (int i = 0; i < other.bitmaps_.Count(); ++i) {
        const BitmapItem& item = ItemAt<BitmapItem>(other.bitmaps_, i);
        // The handle stays null, so AddBitmap takes the bytes when the item has them and the
        // bitmap otherwise.
        BitmapSource source;
        source.bytes = item.bytes;
        source.length = item.length;
        source.bitmap = &item.bitmap;
        AddBitmap(item, source, item.layer + 1);
    }
    for (int i = 0; i < other.icons_.Count(); ++i)
        AddIcon(ItemAt<IconItem>(other.icons_, i), ItemAt<IconItem>(other.icons_, i).layer + 1);
    for (int i = 0; i < other.texts_.Count(); ++i)
        AddText(ItemAt<TextItem>(other.texts_, i), ItemAt<TextItem>(other.texts_, i).layer + 1);
}

void XDrawList::SetMargins(int extraWidth, int extraHeight, int minimumWidth, int minimumHeight)
{
    extraWidth_ = extraWidth;
    extraHeight_ = extraHeight;
    minimumWidth_ = minimumWidth;
    minimumHeight_ = minimumHeight;
    dirty = 1;
}

// The flags are stripped from the value in turn. FromCentre and FromFarEdge move the base to half
// or all of the list's width or height, and CentreOnPoint and EndAtPoint pull it back by half or
// all of the extent. For example, with width 200, extent 40 and origin 5, FromCentre |
// CentreOnPoint | 10 gives 100 - 20 + 10 + 5 = 95.
int XDrawList::ResolveCoordinate(int32_t value, bool horizontal, int origin, int extent) const
{
    const int size = horizontal ? width : height;
    int base = 0;
    if (value & coord::FromCentre) {
        value &= ~coord::FromCentre;
        base = size / 2;
    }
    if (value & coord::FromFarEdge) {
        value &= ~coord::FromFarEdge;
        base += size;
    }
    if (value & coord::CentreOnPoint) {
        value &= ~coord::CentreOnPoint;
        base -= extent / 2;
    }
    if (value & coord::EndAtPoint) {
        value &= ~coord::EndAtPoint;
        base -= extent;
    }
    // What is left here is NegativeOffset plus the offset, so subtracting it from NegativeOffset
    // gives the negated offset: NegativeOffset | 3 yields -3.
    if (value & coord::NegativeOffset)
        value = coord::NegativeOffset - value;
    return base + value + origin;
}

RECT XDrawList::Resolve(int32_t left, int32_t top, int32_t right, int32_t bottom, int x, int y) const
{
    const int across = right - left;
    const int down = bottom - top;
    return RECT {ResolveCoordinate(left, true, x, across), ResolveCoordinate(top, false, y, down),
        ResolveCoordinate(right, true, x, across), ResolveCoordinate(bottom, false, y, down)};
}

// Width and height are zeroed for the pass, so anchoring flags resolve against 0 and an item
// contributes only its offsets; a fill from 0 to FromFarEdge needs nothing. Each item's far
// coordinates, clamped at 0, give the size needed. Margins are then added and the minimums
// applied, so a need of 80 by 14 with margins 2, 4, 2, 4 gives 82 by 18.
SIZE XDrawList::Measure()
{
    const int keptWidth = width;
    const int keptHeight = height;
    width = height = 0;
    int needWidth = 0;
    int needHeight = 0;
    auto needRect = [&](int32_t left, int32_t top, int32_t right, int32_t bottom) {
        RECT r = Resolve(left, top, right, bottom, 0, 0);
        needWidth = Largest(needWidth, Largest(Largest(r.left, r.right), 0));
        needHeight = Largest(needHeight, Largest(Largest(r.top, r.bottom), 0));
    };
    auto needBox = [&](int32_t x, int32_t y, int w, int h) {
        needWidth = Largest(needWidth, Largest(ResolveCoordinate(x, true, 0, w), 0) + w);
        needHeight = Largest(needHeight, Largest(ResolveCoordinate(y, false, 0, h), 0) + h);
    };
    for (int i = 0; i < fills_.Count(); ++i) {
        const FillItem& item = ItemAt<FillItem>(fills_, i);
        needRect(item.left, item.top, item.right, item.bottom);
    }
    for (int i = 0; i < shapes_.Count(); ++i) {
        const ShapeItem& item = ItemAt<ShapeItem>(shapes_, i);
        needRect(item.left, item.top, item.right, item.bottom);
    }
    for (int i = 0; i < frames_.Count(); ++i) {
        const FrameItem& item = ItemAt<FrameItem>(frames_, i);
        needRect(item.left, item.top, item.right, item.bottom);
    }
    for (int i = 0; i < gradients_.Count(); ++i) {
        const GradientItem& item = ItemAt<GradientItem>(gradients_, i);
        needRect(item.left, item.top, item.right, item.bottom);
    }
    for (int i = 0; i < lines_.Count(); ++i) {
        const LineItem& item = ItemAt<LineItem>(lines_, i);
        needRect(item.x1, item.y1, item.x2, item.y2);
    }
    // Bitmaps held as encoded bytes are decoded on the screen DC only to read their size. The
    // decoded copy is freed at the end of each turn, and a failed decode falls back to the stored
    // bitmap.
    XClientDC screen(nullptr);
    for (int i = 0; i < bitmaps_.Count(); ++i) {
        const BitmapItem& item = ItemAt<BitmapItem>(bitmaps_, i);
        XMemBitmap decoded;
        const XMemBitmap& shown =
            item.bytes && decoded.LoadFromBytes(screen.Dc(), item.bytes, item.length) ? decoded : item.bitmap;
        needBox(item.x, item.y, shown.Width(), shown.Height());
    }
    for (int i = 0; i < icons_.Count(); ++i) {
        const IconItem& item = ItemAt<IconItem>(icons_, i);
        // A duplicate is made only to read the size, preferring the referenced icon, and is
        // released when the turn ends.
        XIcon icon;
        icon.Duplicate(item.referenced ? item.referenced : item.icon);
        needBox(item.x, item.y, icon.Width(), icon.Height());
    }
    // The font is remade only when the look changes from the previous text item. Colour 0 is used
    // because colour does not affect the size.
    XFont font;
    const TextItem* previous = nullptr;
    for (int i = 0; i < texts_.Count(); ++i) {
        const TextItem& item = ItemAt<TextItem>(texts_, i);
        if (!previous || !SameFont(*previous, item))
            MakeFont(font, screen.Dc(), item, 0);
        previous = &item;
        XString text = ShownText(font, item);
        const int w = font.TextWidth(nullptr, text, true, TabOrigin(item));
        const int h = font.TextHeight(text, true);
        // Texts get a few pixels more than their measured width and height.
        needWidth = Largest(needWidth, Largest(ResolveCoordinate(item.x, true, 0, w), 0) + w + MeasuredTextExtraWidth);
        needHeight =
            Largest(needHeight, Largest(ResolveCoordinate(item.y, false, 0, h), 0) + h + MeasuredTextExtraHeight);
    }
    font.Release();
    width = keptWidth;
    height = keptHeight;
    return SIZE {Largest(needWidth + extraWidth_, minimumWidth_), Largest(needHeight + extraHeight_, minimumHeight_)};
}

// Measuring before painting ties anchored coordinates to the content's current size. The measured
// size overwrites any width and height set from outside.
void XDrawList::Paint(HDC dc, int x, int y)
{
    if (dirty) {
        dirty = 0;
        SIZE size = Measure();
        width = size.cx;
        height = size.cy;
    }
    // Layers are painted from 0 upward, so a higher layer draws over a lower one.
    for (int layer = 0; layer < layerCount_; ++layer)
        PaintLayer(dc, x, y, layer);
}

// An item with mask 0 is always shown. Otherwise every bit of its mask must be set in the list's
// mask: item mask 3 shows with list mask 7 but not with list mask 1.
bool XDrawList::Shows(uint32_t itemMask, int itemLayer, int layer) const
{
    return itemLayer == layer && (itemMask == 0 || (itemMask & mask) == itemMask);
}

// Within a layer the kinds are painted in a fixed order, whatever order they were added in: fills,
// shapes, gradients, frames, lines, bitmaps, icons, then texts.
void XDrawList::PaintLayer(HDC dc, int x, int y, int layer)
{
    for (int i = 0; i < fills_.Count(); ++i) {
        const FillItem& item = ItemAt<FillItem>(fills_, i);
        if (!Shows(item.mask, item.layer, layer))
            continue;
        RECT r = Resolve(item.left, item.top, item.right, item.bottom, x, y);
        XBrush brush;
        // The brush is not selected, because FillRect takes its handle.
        brush.Create(item.colour, nullptr);
        FillRect(dc, &r, brush.Handle());
    }
    for (int i = 0; i < shapes_.Count(); ++i) {
        const ShapeItem& item = ItemAt<ShapeItem>(shapes_, i);
        if (!Shows(item.mask, item.layer, layer))
            continue;
        RECT r = Resolve(item.left, item.top, item.right, item.bottom, x, y);
        XBrush brush;
        // Rectangle and RoundRect use the selected brush and pen, so both are selected into the
        // DC. They live only for this item's turn.
        brush.Create(item.fillColour, dc);
        XPen pen;
        pen.Create(item.penColour, dc);
        if (item.cornerDiameter)
            RoundRect(dc, r.left, r.top, r.right, r.bottom, item.cornerDiameter, item.cornerDiameter);
        else
            Rectangle(dc, r.left, r.top, r.right, r.bottom);
    }
    for (int i = 0; i < gradients_.Count(); ++i) {
        GradientItem& item = ItemAt<GradientItem>(gradients_, i);
        if (Shows(item.mask, item.layer, layer))
            PaintGradient(dc, item, x, y);
    }
    for (int i = 0; i < frames_.Count(); ++i) {
        const FrameItem& item = ItemAt<FrameItem>(frames_, i);
        if (!Shows(item.mask, item.layer, layer))
            continue;
        RECT r = Resolve(item.left, item.top, item.right, item.bottom, x, y);
        // A focus-style frame ignores its colour.
        if (item.focusStyle) {
            DrawFocusRect(dc, &r);
        } else {
            XBrush brush;
            brush.Create(item.colour, nullptr);
            FrameRect(dc, &r, brush.Handle());
        }
    }
    for (int i = 0; i < lines_.Count(); ++i) {
        const LineItem& item = ItemAt<LineItem>(lines_, i);
        if (!Shows(item.mask, item.layer, layer))
            continue;
        // The line runs from (x1, y1) to (x2, y2), resolved as the two corners of a rectangle.
        RECT r = Resolve(item.x1, item.y1, item.x2, item.y2, x, y);
        XPen pen;
        pen.Create(item.colour, dc);
        MoveToEx(dc, r.left, r.top, nullptr);
        LineTo(dc, r.right, r.bottom);
    }
    for (int i = 0; i < bitmaps_.Count(); ++i) {
        BitmapItem& item = ItemAt<BitmapItem>(bitmaps_, i);
        if (Shows(item.mask, item.layer, layer))
            PaintBitmap(dc, item, x, y);
    }
    for (int i = 0; i < icons_.Count(); ++i) {
        const IconItem& item = ItemAt<IconItem>(icons_, i);
        if (Shows(item.mask, item.layer, layer))
            PaintIcon(dc, item, x, y);
    }
    PaintTexts(dc, x, y, layer);
}

// Rendered once at the item's pixel size, then copied.
void XDrawList::PaintGradient(HDC dc, GradientItem& item, int x, int y)
{
    // The cache is rendered again only when the resolved size differs from the cached one. With
    // dropCache set, the cache is freed after each painting and its size reset to 0, so every
    // painting renders it anew.
    RECT r = Resolve(item.left, item.top, item.right, item.bottom, x, y);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w != item.cachedWidth || h != item.cachedHeight) {
        item.cache.CreateBlank(nullptr, w, h);
        FillGradient(item.cache.Dc(), RECT {0, 0, w, h}, item.topLeft, item.topRight, item.bottomLeft,
            item.bottomRight);
        item.cachedWidth = w;
        item.cachedHeight = h;
    }
    item.cache.Draw(dc, r.left, r.top, -1, -1, 0, 0, SRCCOPY);
    if (item.dropCache) {
        item.cache.Release();
        item.cachedWidth = item.cachedHeight = 0;
    }
}

void XDrawList::PaintBitmap(HDC dc, BitmapItem& item, int x, int y)
{
    XMemBitmap decoded;
    // Encoded bytes are decoded on the target DC at every painting. Without bytes, or when
    // decoding fails, the stored bitmap is drawn, and its size is the extent used for the
    // anchoring flags.
    const XMemBitmap& shown = item.bytes && decoded.LoadFromBytes(dc, item.bytes, item.length) ? decoded : item.bitmap;
    const int left = ResolveCoordinate(item.x, true, x, shown.Width());
    const int top = ResolveCoordinate(item.y, false, y, shown.Height());
    shown.Draw(dc, left, top, -1, -1, 0, 0, item.rop ? item.rop : SRCCOPY);
}

void XDrawList::PaintIcon(HDC dc, const IconItem& item, int x, int y)
{
    XIcon icon;
    // The referenced icon is preferred over the owned one. The duplicate is released when the
    // local XIcon goes out of scope after drawing.
    icon.Duplicate(item.referenced ? item.referenced : item.icon);
    icon.Draw(dc, ResolveCoordinate(item.x, true, x, icon.Width()), ResolveCoordinate(item.y, false, y, icon.Height()));
}

// One font serves consecutive items of the same look within the pass.
void XDrawList::PaintTexts(HDC dc, int x, int y, int layer)
{
    XFont font;
    const TextItem* previous = nullptr;
    for (int i = 0; i < texts_.Count(); ++i) {
        const TextItem& item = ItemAt<TextItem>(texts_, i);
        if (!Shows(item.mask, item.layer, layer))
            continue;
        // Colour is compared here too, because the font carries the text colour. Hidden items are
        // skipped without resetting previous, so the comparison is with the last item shown.
        if (!previous || !SameFont(*previous, item) || previous->colour != item.colour)
            MakeFont(font, dc, item, item.colour);
        previous = &item;
        XString text = ShownText(font, item);
        const int left = ResolveCoordinate(item.x, true, x, font.TextWidth(nullptr, text, true, TabOrigin(item)));
        const int top = ResolveCoordinate(item.y, false, y, font.TextHeight(text, true));
        // A null DC is passed, as for the measurements; the font was made with dc, which selects
        // it there.
        font.DrawText(nullptr, left, top, text, true);
    }
}
