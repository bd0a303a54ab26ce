// The look of the value list's rows: each row's drawing list, built when
// the row is added and painted with the row's state as its mask.
#include "xwin/valuelist.h"

#include "xwin/valuelistlook.h"
#include "xwin/xwindow.h"

namespace {

constexpr int32_t Far = coord::FromFarEdge;
constexpr int32_t Centred = coord::FromCentre | coord::CentreOnPoint;

int32_t FarLess(int n)
{
    return coord::FromFarEdge | coord::NegativeOffset | n;
}

namespace mask {
constexpr uint32_t Enabled = 1;
constexpr uint32_t Disabled = 2;
constexpr uint32_t Selected = 4;
constexpr uint32_t NotSelected = 8;
constexpr uint32_t Unticked = 16;
constexpr uint32_t Ticked = 32;
constexpr uint32_t Focus = 64;
constexpr uint32_t NoFocus = 128;
constexpr uint32_t LabelShown = 256;
constexpr uint32_t ValueShown = 512;
} // namespace mask

const COLORREF White = RGB(255, 255, 255);
const COLORREF Greyed = RGB(192, 192, 192);
const COLORREF LinkBlue = RGB(0, 0, 255);
const COLORREF SuffixRed = RGB(128, 0, 0);
// The most texts a row's look holds whose colour greys with the row.
constexpr int MaxTexts = 8;

TextItem MakeText(int32_t x, const XString& text, int size, COLORREF colour, uint32_t itemMask)
{
    TextItem item;
    item.x = x;
    item.y = Centred;
    item.text = text;
    item.face = DefaultFontFace;
    item.size = size;
    item.colour = colour;
    item.mask = itemMask;
    return item;
}

void AddIcon(XDrawList& look, HICON icon, int32_t x, uint32_t itemMask, bool referenced)
{
    IconItem item {};
    item.icon = referenced ? nullptr : icon;
    item.referenced = referenced ? icon : nullptr;
    item.x = x;
    item.y = Centred;
    item.mask = itemMask;
    look.AddIcon(item, 0);
}

XString SuffixText(const XString& suffix)
{
    XString text(L"[ ");
    text += suffix;
    text += L" ]";
    return text;
}

XString FirstLineOf(const XString& value)
{
    const int cr = value.FindChar(L'\r', 1);
    if (cr == 0)
        return value;
    XString shown = value.Left(cr - 1);
    shown += L"...";
    return shown;
}

// A gradient row fades to blue on the right; the others are white.
void AddBackground(XDrawList& look, int type)
{
    if (type != row::Gradient) {
        look.AddFill({0, 0, Far, Far, White, 0, 0}, 0);
        return;
    }
    GradientItem background;
    background.left = background.top = 0;
    background.right = background.bottom = Far;
    background.topLeft = background.bottomLeft = White;
    background.topRight = RGB(221, 238, 245);
    background.bottomRight = RGB(238, 250, 255);
    background.mask = 0;
    look.AddGradient(background, 0);
}

void AddSelection(XDrawList& look)
{
    look.AddShape({1, 0, Far, Far, RGB(238, 250, 255), RGB(168, 216, 235), mask::Selected, 0, 0}, 0);
    GradientItem selection;
    selection.left = 3;
    selection.top = 2;
    selection.right = FarLess(3);
    selection.bottom = FarLess(2);
    selection.topLeft = selection.topRight = RGB(236, 244, 247);
    selection.bottomLeft = selection.bottomRight = RGB(219, 237, 244);
    selection.mask = mask::Selected;
    look.AddGradient(selection, 0);
}

// The label and the value, texts 0 and 1 of the look; their words are
// set when the row is painted.
void AddLabelAndValue(XDrawList& look, const ValueRow& r, const RowDefinition& definition)
{
    const int labelSize = valuelist::Scaled(definition.labelSize ? definition.labelSize : valuelist::DefaultTextSize);
    TextItem label = MakeText(r.labelX, XString(), labelSize, definition.labelColour, mask::LabelShown);
    label.bold = definition.bold;
    label.italic = definition.italic;
    label.underline = definition.underline;
    if (!r.value.IsEmpty() && !valuelist::IsTickType(r.type))
        label.maxWidth = r.valueX - r.labelX;
    look.AddText(label, 0);
    const bool link = r.type == row::Link;
    TextItem value =
        MakeText(r.valueX, XString(), r.valueSize, link ? LinkBlue : definition.valueColour, mask::ValueShown);
    value.underline = link ? 1 : 0;
    look.AddText(value, 0);
}

// The suffix ends where the value's width ends, or at the row's end; the
// selected row has its suffix button instead.
void AddSuffix(XDrawList& look, const ValueRow& r)
{
    const XString text = SuffixText(r.suffix);
    const int32_t x = (r.valueWidth ? r.valueX + r.valueWidth : FarLess(4)) | coord::EndAtPoint;
    look.AddText(MakeText(x, text, r.valueSize, SuffixRed, mask::NotSelected | mask::Enabled), 0);
    look.AddText(MakeText(x, text, r.valueSize, Greyed, mask::Disabled), 0);
}

// Without disabled icons, the enabled ones show for a disabled row too.
void AddTickBox(XDrawList& look, const ValueRow& r, const XIcon* icons)
{
    AddIcon(look, icons[0].Handle(), r.tickBoxX, mask::Ticked | (icons[2].Handle() ? mask::Enabled : 0), true);
    AddIcon(look, icons[1].Handle(), r.tickBoxX, mask::Unticked | (icons[3].Handle() ? mask::Enabled : 0), true);
    if (icons[2].Handle())
        AddIcon(look, icons[2].Handle(), r.tickBoxX, mask::Ticked | mask::Disabled, true);
    if (icons[3].Handle())
        AddIcon(look, icons[3].Handle(), r.tickBoxX, mask::Unticked | mask::Disabled, true);
}

void PaintEmpty(const DRAWITEMSTRUCT& draw)
{
    XBrush white;
    white.Create(White, nullptr);
    FillRect(draw.hDC, &draw.rcItem, white.Handle());
}

// The words of the label and the value, the value cut short before the
// suffix.
void SetShownTexts(ValueRow& r, int width, bool selected)
{
    TextItem& label = r.look.Text(0);
    TextItem& value = r.look.Text(1);
    label.text = r.label;
    if (!valuelist::IsTickType(r.type))
        value.text = FirstLineOf(r.value);
    value.maxWidth = width - r.valueX;
    if (!r.suffix.IsEmpty() && !selected) {
        const int suffixWidth = valuelist::SuffixWidth(r.suffix, r.valueSize + 7);
        value.maxWidth = r.valueWidth ? r.valueWidth - (suffixWidth + 7) : value.maxWidth - (suffixWidth + 7);
    }
}

// A disabled row's texts are painted grey, then get their colours back.
void PaintLook(ValueRow& r, uint32_t state, HDC dc, int width, int height)
{
    XDrawList& look = r.look;
    COLORREF colours[MaxTexts] = {};
    const int texts = look.TextCount() < MaxTexts ? look.TextCount() : MaxTexts;
    for (int i = 0; i < texts; ++i) {
        colours[i] = look.Text(i).colour;
        if (r.disabled)
            look.Text(i).colour = Greyed;
    }
    look.mask = state;
    look.SetMargins(0, 0, width, height);
    look.Paint(dc, 0, 0);
    for (int i = 0; i < texts; ++i)
        look.Text(i).colour = colours[i];
}

} // namespace

namespace valuelist {

bool IsTickType(int type)
{
    return type == row::TickBox || type == row::Option;
}

int Scaled(int value)
{
    return ScaleForDpi(value & 0xFFFF) + (value - (value & 0xFFFF));
}

int SuffixWidth(const XString& suffix, int size)
{
    XClientDC screen(nullptr);
    XFont font;
    font.Create(screen.Dc(), DefaultFontFace, size, 0, false, false, false);
    return font.TextWidth(nullptr, SuffixText(suffix), false, 0);
}

void BuildLook(ValueRow& r, const RowDefinition& definition, const XIcon* tickIcons)
{
    XDrawList& look = r.look;
    AddBackground(look, r.type);
    AddSelection(look);
    if (definition.icon)
        AddIcon(look, definition.icon, Scaled(definition.iconX), 0, false);
    AddLabelAndValue(look, r, definition);
    if (!r.suffix.IsEmpty())
        AddSuffix(look, r);
    if (IsTickType(r.type))
        AddTickBox(look, r, tickIcons);
    look.AddFrame({3, 2, FarLess(2), FarLess(2), 0, 1, mask::Focus, 0}, 0);
}

} // namespace valuelist

// Which of the look's items show: the row's state as the mask they match.
uint32_t XValueList::RowState(const DRAWITEMSTRUCT& draw, int index) const
{
    const ValueRow& r = Row(index);
    uint32_t state = r.disabled ? mask::Disabled : mask::Enabled;
    state |= (draw.itemState & ODS_SELECTED) ? mask::Selected : mask::NotSelected;
    state |= (draw.itemState & ODS_FOCUS) ? mask::Focus : mask::NoFocus;
    const bool editorHere = editor_.editor && editor_.rowIndex == index;
    if (!(editorHere && editor_.labelEdit))
        state |= mask::LabelShown;
    if (!(editorHere && !editor_.labelEdit))
        state |= mask::ValueShown;
    if (valuelist::IsTickType(r.type))
        state |= IsTicked(index) ? mask::Ticked : mask::Unticked;
    return state;
}

// Painted into the back buffer, then copied to the list box in one go.
void XValueList::PaintRow(const DRAWITEMSTRUCT& draw)
{
    const RECT& rect = draw.rcItem;
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    if (backBuffer_.Width() < w || backBuffer_.Height() < h)
        backBuffer_.CreateBlank(draw.hDC, w, h);
    const int index = static_cast<int>(draw.itemID);
    if (index < 0 || index >= RowCount()) {
        PaintEmpty(draw);
        return;
    }
    ValueRow& r = Row(index);
    SetShownTexts(r, w, (draw.itemState & ODS_SELECTED) != 0);
    PaintLook(r, RowState(draw, index), backBuffer_.Dc(), w, h);
    backBuffer_.Draw(draw.hDC, rect.left, rect.top, w, h, 0, 0, SRCCOPY);
}
