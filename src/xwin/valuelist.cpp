#include "xwin/valuelist.h"

#include "xwin/xwindow.h"

#include <shellapi.h>

#include <cwctype>

namespace {

constexpr int DefaultRowHeight = 21;
constexpr int DefaultLabelX = 28;
constexpr int DefaultValueX = 150;
constexpr int DefaultTextSize = 13;
constexpr DWORD ListBoxStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_WANTKEYBOARDINPUT
    | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_OWNERDRAWFIXED | LBS_NOTIFY;
const RECT ListBoxUnits {25, 135, 348, 70}; // left, top, width, height in dialog units
constexpr DWORD EditStyle = 0x50010080;
constexpr DWORD SuggestionsStyle = 0x50210042;
constexpr DWORD ChoiceStyle = 0x50210003;
constexpr int ComboDropHeight = 200;
constexpr int SuffixFontSize = 12;

constexpr int32_t Far = coord::FromFarEdge;
constexpr int32_t Centred = coord::FromCentre | coord::CentreOnPoint;

int32_t FarLess(int n)
{
    return coord::FromFarEdge | coord::NegativeOffset | n;
}

// Positions and sizes are scaled on their offset alone, so that the
// anchoring flags above it stay as they are.
int Scaled(int value)
{
    return ScaleForDpi(value & 0xFFFF) + (value - (value & 0xFFFF));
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

bool IsTickType(int type)
{
    return type == row::TickBox || type == row::Option;
}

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

int SuffixWidth(const XString& suffix, int size)
{
    XClientDC screen(nullptr);
    XFont font;
    font.Create(screen.Dc(), DefaultFontFace, size, 0, false, false, false);
    XString text(L"[ ");
    text += suffix;
    text += L" ]";
    return font.TextWidth(nullptr, text, false, 0);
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

// The list's hook sees the dialog's messages once: what it causes itself
// passes by, painting aside.
uint8_t inListHook = 0;

} // namespace

RowDefinition::~RowDefinition()
{
    if (icon)
        DestroyIcon(icon);
}

XValueList::~XValueList()
{
    Destroy();
}

void XValueList::OnSelChange() {}
void XValueList::OnLabelEdited(int) {}
void XValueList::OnRowContextMenu(int, int) {}
void XValueList::OnRowDoubleClick(int) {}

void XValueList::Create(HWND parentWindow, int controlId)
{
    parent_ = parentWindow;
    rowHeight_ = ScaleForDpi(DefaultRowHeight);
    const int left = DialogUnitsToPixelsX(ListBoxUnits.left, parentWindow);
    const int top = DialogUnitsToPixelsY(ListBoxUnits.top, parentWindow);
    const int width = DialogUnitsToPixelsX(ListBoxUnits.right, parentWindow);
    const int height = DialogUnitsToPixelsY(ListBoxUnits.bottom, parentWindow);
    listBox_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"", ListBoxStyle, left, top, width, height, parentWindow,
        nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!listBox_)
        return;
    controlId_ = static_cast<UINT>(controlId);
    SetWindowLongPtrW(listBox_, GWLP_ID, static_cast<LONG_PTR>(controlId_));
    SendMessageW(listBox_, WM_SETFONT, SendMessageW(parentWindow, WM_GETFONT, 0, 0), TRUE);
    Subclass(listBox_);
    editor_.owner = this;
    editor_.listBox = listBox_;
}

void XValueList::SetTickIcons(HICON ticked, HICON unticked, HICON tickedDisabled, HICON untickedDisabled)
{
    const HICON icons[4] = {ticked, unticked, tickedDisabled, untickedDisabled};
    for (int i = 0; i < 4; ++i)
        tickIcons_[i].Duplicate(icons[i]);
}

void XValueList::AddRow(const RowDefinition& definition)
{
    HideEditor();
    auto* added = new ValueRow;
    ValueRow& r = *added;
    r.type = definition.type;
    r.label = definition.label;
    r.value = definition.value;
    r.disabled = definition.disabled;
    r.choices.AddAll(definition.choices);
    r.suffix = definition.suffix;
    r.suffixButton = definition.suffixButton;
    r.changed = definition.changed;
    r.editLines = definition.editLines;
    r.valueWidth = definition.valueWidth ? Scaled(definition.valueWidth) : 0;
    r.userValue = definition.userValue;
    r.labelX = Scaled(definition.labelX ? definition.labelX : DefaultLabelX);
    r.valueX = Scaled(definition.valueX ? definition.valueX : DefaultValueX);
    r.tickBoxX = Scaled(definition.tickBoxX ? definition.tickBoxX : DefaultLabelX);
    const int labelSize = Scaled(definition.labelSize ? definition.labelSize : DefaultTextSize);
    r.valueSize = Scaled(DefaultTextSize);

    XDrawList& look = r.look;
    if (r.type == row::Gradient) {
        GradientItem background;
        background.left = background.top = 0;
        background.right = background.bottom = Far;
        background.topLeft = background.bottomLeft = White;
        background.topRight = RGB(221, 238, 245);
        background.bottomRight = RGB(238, 250, 255);
        background.mask = 0;
        look.AddGradient(background, 0);
    } else {
        look.AddFill({0, 0, Far, Far, White, 0, 0}, 0);
    }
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
    if (definition.icon)
        AddIcon(look, definition.icon, Scaled(definition.iconX), 0, false);

    TextItem label = MakeText(r.labelX, XString(), labelSize, definition.labelColour, mask::LabelShown);
    label.bold = definition.bold;
    label.italic = definition.italic;
    label.underline = definition.underline;
    if (!r.value.IsEmpty() && !IsTickType(r.type))
        label.maxWidth = r.valueX - r.labelX;
    look.AddText(label, 0);
    const bool link = r.type == row::Link;
    TextItem value = MakeText(r.valueX, XString(), r.valueSize, link ? LinkBlue : definition.valueColour, mask::ValueShown);
    value.underline = link ? 1 : 0;
    look.AddText(value, 0);
    if (!r.suffix.IsEmpty()) {
        XString text(L"[ ");
        text += r.suffix;
        text += L" ]";
        const int32_t x = (r.valueWidth ? r.valueX + r.valueWidth : FarLess(4)) | coord::EndAtPoint;
        look.AddText(MakeText(x, text, r.valueSize, SuffixRed, mask::NotSelected | mask::Enabled), 0);
        look.AddText(MakeText(x, text, r.valueSize, Greyed, mask::Disabled), 0);
    }
    if (IsTickType(r.type)) {
        const XIcon* icons = r.type == row::TickBox ? tickIcons_ : optionIcons_;
        AddIcon(look, icons[0].Handle(), r.tickBoxX, mask::Ticked | (icons[2].Handle() ? mask::Enabled : 0), true);
        AddIcon(look, icons[1].Handle(), r.tickBoxX, mask::Unticked | (icons[3].Handle() ? mask::Enabled : 0), true);
        if (icons[2].Handle())
            AddIcon(look, icons[2].Handle(), r.tickBoxX, mask::Ticked | mask::Disabled, true);
        if (icons[3].Handle())
            AddIcon(look, icons[3].Handle(), r.tickBoxX, mask::Unticked | mask::Disabled, true);
    }
    look.AddFrame({3, 2, FarLess(2), FarLess(2), 0, 1, mask::Focus, 0}, 0);

    rows_.Add(added);
    SendMessageW(listBox_, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(RowText(r).Text()));
}

// "label: value", the row as the list box holds it: what reads the list
// without seeing it (a screen reader) learns the row and its value.
XString XValueList::RowText(const ValueRow& r)
{
    XString text = r.label;
    if (!r.label.IsEmpty() && !r.value.IsEmpty())
        text += L": ";
    text += r.value;
    return text;
}

// The list box's text of every tick row follows its value.
void XValueList::RefreshTickTexts()
{
    const int selection = GetSelection();
    for (int i = 0; i < RowCount(); ++i) {
        if (!IsTickType(Row(i).type))
            continue;
        const XString text = RowText(Row(i));
        SendMessageW(listBox_, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
        SendMessageW(listBox_, LB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.Text()));
    }
    if (selection >= 0)
        SendMessageW(listBox_, LB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

bool XValueList::IsTicked(int index) const
{
    if (index < 0 || index >= RowCount())
        return false;
    const ValueRow& r = Row(index);
    if (r.type == row::TickBox)
        return r.value.ToInt64() != 0;
    if (r.type == row::Option)
        return r.value.ToInt64() < 0;
    return false;
}

void XValueList::SetTicked(bool ticked, int index)
{
    if (index < 0 || index >= RowCount())
        return;
    ValueRow& r = Row(index);
    if (r.type == row::TickBox) {
        r.value.Assign(ticked ? L"1" : L"0");
    } else if (r.type == row::Option) {
        const int64_t v = r.value.ToInt64();
        if (ticked) {
            const int64_t selected = -(v < 0 ? -v : v);
            for (int i = 0; i < RowCount(); ++i) {
                ValueRow& other = Row(i);
                if (other.type == row::Option && other.value.ToInt64() == selected)
                    other.value = XString::FromInt64(-selected);
            }
            r.value = XString::FromInt64(-(r.value.ToInt64() < 0 ? -r.value.ToInt64() : r.value.ToInt64()));
        } else if (v < 0) {
            r.value = XString::FromInt64(-v);
        }
    }
    RefreshTickTexts();
    Invalidate(false);
}

int XValueList::GetSelection() const
{
    const int selection = static_cast<int>(SendMessageW(listBox_, LB_GETCURSEL, 0, 0));
    return selection < 0 || selection >= RowCount() ? -1 : selection;
}

void XValueList::Select(int index)
{
    if (index >= RowCount())
        return;
    HideEditor();
    SendMessageW(listBox_, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ShowEditor();
    OnSelChange();
}

int XValueList::RowUnderCursor() const
{
    POINT cursor {};
    GetCursorPos(&cursor);
    HWND under = WindowFromPoint(cursor);
    if (under != listBox_ && !IsChild(listBox_, under))
        return -1;
    ScreenToClient(listBox_, &cursor);
    int height = static_cast<int>(SendMessageW(listBox_, LB_GETITEMHEIGHT, 0, 0));
    if (height == 0)
        height = rowHeight_;
    int index = cursor.y / height + static_cast<int>(SendMessageW(listBox_, LB_GETTOPINDEX, 0, 0));
    if (index > RowCount() - 1)
        index = RowCount() - 1;
    return index < 0 ? 0 : index;
}

void XValueList::Invalidate(bool erase)
{
    InvalidateRect(listBox_, nullptr, erase);
    if (editor_.editor)
        InvalidateRect(editor_.editor, nullptr, FALSE);
    if (editor_.suffixButton)
        InvalidateRect(editor_.suffixButton, nullptr, FALSE);
}

bool XValueList::EnabledTickRow(int index) const
{
    return index >= 0 && index < RowCount() && !Row(index).disabled && IsTickType(Row(index).type);
}

// A tick row flips, an option row is chosen; then the row's change
// callback.
void XValueList::ChangeAsClicked(int index)
{
    ValueRow& r = Row(index);
    SetTicked(r.type == row::TickBox ? !IsTicked(index) : true, index);
    if (r.changed)
        r.changed(*this, index);
}

// A click on a row changes it when it lands on its tick box, or anywhere
// on the row that was already selected.
void XValueList::ClickedInList(POINT point)
{
    const int index = RowUnderCursor();
    if (!EnabledTickRow(index))
        return;
    RECT item {};
    SendMessageW(listBox_, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    if (point.x >= item.right)
        return;
    const ValueRow& r = Row(index);
    if (!(index == GetSelection() && r.suffix.IsEmpty())) {
        const XIcon& box = (r.type == row::TickBox ? tickIcons_ : optionIcons_)[0];
        if (point.x < r.tickBoxX || point.x > r.tickBoxX + box.Width())
            return;
    }
    ChangeAsClicked(index);
}

void XValueList::PaintRow(const DRAWITEMSTRUCT& draw)
{
    const RECT& rect = draw.rcItem;
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    if (backBuffer_.Width() < w || backBuffer_.Height() < h)
        backBuffer_.CreateBlank(draw.hDC, w, h);
    const int index = static_cast<int>(draw.itemID);
    if (index < 0 || index >= RowCount()) {
        XBrush white;
        white.Create(White, nullptr);
        FillRect(draw.hDC, &rect, white.Handle());
        return;
    }
    ValueRow& r = Row(index);
    const bool selected = draw.itemState & ODS_SELECTED;
    uint32_t state = r.disabled ? mask::Disabled : mask::Enabled;
    state |= selected ? mask::Selected : mask::NotSelected;
    state |= (draw.itemState & ODS_FOCUS) ? mask::Focus : mask::NoFocus;
    const bool editorHere = editor_.editor && editor_.rowIndex == index;
    if (!(editorHere && editor_.labelEdit))
        state |= mask::LabelShown;
    if (!(editorHere && !editor_.labelEdit))
        state |= mask::ValueShown;
    if (IsTickType(r.type))
        state |= IsTicked(index) ? mask::Ticked : mask::Unticked;

    XDrawList& look = r.look;
    TextItem& label = look.Text(0);
    TextItem& value = look.Text(1);
    label.text = r.label;
    if (!IsTickType(r.type))
        value.text = FirstLineOf(r.value);
    value.maxWidth = w - r.valueX;
    if (!r.suffix.IsEmpty() && !selected) {
        const int suffixWidth = SuffixWidth(r.suffix, r.valueSize + 7);
        value.maxWidth = r.valueWidth ? r.valueWidth - (suffixWidth + 7) : value.maxWidth - (suffixWidth + 7);
    }
    COLORREF colours[8] = {};
    const int texts = look.TextCount() < 8 ? look.TextCount() : 8;
    for (int i = 0; i < texts; ++i) {
        colours[i] = look.Text(i).colour;
        if (r.disabled)
            look.Text(i).colour = Greyed;
    }
    look.mask = state;
    look.SetMargins(0, 0, w, h);
    look.Paint(backBuffer_.Dc(), 0, 0);
    for (int i = 0; i < texts; ++i)
        look.Text(i).colour = colours[i];
    backBuffer_.Draw(draw.hDC, rect.left, rect.top, w, h, 0, 0, SRCCOPY);
}

LRESULT XValueList::HandleParentMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handled)
{
    *handled = 0;
    if (!listBox_ && message != WM_MEASUREITEM)
        return 0;
    const bool outer = !inListHook;
    if (!outer && message != WM_DRAWITEM)
        return 0;
    inListHook = 1;
    LRESULT result = 0;
    switch (message) {
    case WM_MEASUREITEM: {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (measure->CtlID == controlId_ && measure->CtlType == ODT_LISTBOX) {
            measure->itemHeight = static_cast<UINT>(rowHeight_ ? rowHeight_ : ScaleForDpi(DefaultRowHeight));
            *handled = 1;
            result = 1;
        }
        break;
    }
    case WM_DRAWITEM: {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (draw->hwndItem == listBox_) {
            PaintRow(*draw);
            *handled = 1;
            result = 1;
        }
        break;
    }
    case WM_COMMAND:
        if (reinterpret_cast<HWND>(lParam) == listBox_) {
            if (HIWORD(wParam) == LBN_SELCHANGE) {
                ShowEditor();
                OnSelChange();
            } else if (HIWORD(wParam) == LBN_DBLCLK) {
                const int selection = GetSelection();
                if (selection >= 0) {
                    if (Row(selection).type == row::Link) {
                        ShellExecuteW(listBox_, nullptr, Row(selection).value, nullptr, nullptr, SW_SHOWNORMAL);
                        MessageBeep(0);
                        result = 1;
                    }
                    OnRowDoubleClick(selection);
                }
            }
        }
        break;
    case WM_PARENTNOTIFY:
        if (LOWORD(wParam) == WM_LBUTTONDOWN) {
            POINT point {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            MapWindowPoints(parent_, listBox_, &point, 1);
            ClickedInList(point);
        }
        break;
    default:
        break;
    }
    if (outer)
        inListHook = 0;
    return result;
}

LRESULT XValueList::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam, int* handled)
{
    switch (message) {
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_TAB:
            PostMessageW(parent_, WM_KEYDOWN, wParam, lParam);
            break;
        case VK_SPACE:
            if (EnabledTickRow(GetSelection()))
                ChangeAsClicked(GetSelection());
            *handled = 1;
            break;
        case VK_UP:
            Select(GetSelection() - 1);
            *handled = 1;
            break;
        case VK_DOWN:
            Select(GetSelection() + 1);
            *handled = 1;
            break;
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_RIGHT:
            *handled = 1;
            break;
        default:
            break;
        }
        break;
    case WM_KEYUP: {
        RECT box {};
        GetWindowRect(listBox_, &box);
        const int page = (box.bottom - box.top) / (rowHeight_ ? rowHeight_ : 1);
        const int selection = GetSelection();
        switch (wParam) {
        case VK_TAB:
            PostMessageW(parent_, WM_KEYUP, wParam, lParam);
            break;
        case VK_PRIOR:
            Select(selection - page > 0 ? selection - page : 0);
            *handled = 1;
            break;
        case VK_NEXT:
            Select(selection + page < RowCount() - 1 ? selection + page : RowCount() - 1);
            *handled = 1;
            break;
        case VK_END:
            Select(RowCount() - 1);
            *handled = 1;
            break;
        case VK_HOME:
            Select(0);
            *handled = 1;
            break;
        default:
            break;
        }
        break;
    }
    // Typed characters are the list's own: left to the list box, each would
    // ask the dialog for a row (WM_CHARTOITEM), whose unanswered reply, 0,
    // moves the selection to the first row, after Space flipped another.
    case WM_CHAR:
        *handled = 1;
        break;
    case WM_SETFOCUS: {
        HWND previous = reinterpret_cast<HWND>(wParam);
        if (previous && IsWindow(previous) && !IsChild(listBox_, previous))
            ShowEditor();
        break;
    }
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
        Invalidate(false);
        break;
    // The right button selects the row under it, as the left one does, but
    // neither takes the mouse nor ticks: the list box's own button-down
    // would capture the mouse until a left button-up that never comes.
    case WM_RBUTTONDOWN: {
        const LRESULT hit = SendMessageW(listBox_, LB_ITEMFROMPOINT, 0, lParam);
        if (HIWORD(hit) == 0)
            Select(LOWORD(hit));
        SetFocus(listBox_);
        *handled = 1;
        break;
    }
    case WM_RBUTTONUP: {
        POINT cursor {};
        GetCursorPos(&cursor);
        OnRowContextMenu(cursor.x, cursor.y);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Text and choice rows get an editor over the selected row; tick rows
// keep the focus in the list.
void XValueList::ShowEditor()
{
    HideEditor();
    const int index = GetSelection();
    if (index < 0 || Row(index).disabled)
        return;
    ValueRow& r = Row(index);
    if (r.type != row::Text && r.type != row::Suggestions && r.type != row::Choice)
        return;
    RECT item {};
    SendMessageW(listBox_, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    const int left = r.valueX - 5;
    int width = item.right - left;
    int height = rowHeight_;
    DWORD style = r.type == row::Text ? EditStyle : r.type == row::Suggestions ? SuggestionsStyle : ChoiceStyle;
    if (r.type == row::Text && r.editLines > 1) {
        style |= ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL;
        height = rowHeight_ * r.editLines;
    }
    const WCHAR* className = r.type == row::Text ? L"EDIT" : L"COMBOBOX";
    const int top = item.top + (item.bottom - item.top - height) / 2;
    const int suffixWidth = r.suffix.IsEmpty() ? 0 : SuffixWidth(r.suffix, ScaleForDpi(SuffixFontSize)) + 20;
    width -= suffixWidth;
    HWND editor = CreateWindowExW(0, className, L"", style, left, top,
        width, r.type == row::Text ? height : height + ComboDropHeight, listBox_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!editor)
        return;
    SendMessageW(editor, WM_SETFONT, SendMessageW(parent_, WM_GETFONT, 0, 0), TRUE);
    if (r.type == row::Text) {
        SetWindowTextW(editor, r.value);
        SendMessageW(editor, EM_SETSEL, 0, -1);
    } else {
        for (int i = 0; i < r.choices.Count(); ++i)
            SendMessageW(editor, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r.choices.Get(i)->Text()));
        if (r.type == row::Suggestions)
            SetWindowTextW(editor, r.value);
        else
            SendMessageW(editor, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(r.value.Text()));
    }
    if (suffixWidth)
        editor_.suffixButton = CreateWindowExW(0, L"BUTTON", r.suffix, WS_CHILD | WS_VISIBLE, left + width, top,
            suffixWidth, rowHeight_, listBox_, nullptr, GetModuleHandleW(nullptr), nullptr);
    editor_.rowIndex = index;
    editor_.labelEdit = 0;
    editor_.editor = editor;
    editor_.Subclass(editor);
    SetFocus(editor);
}

void XValueList::HideEditor()
{
    HWND editor = editor_.editor;
    if (!editor)
        return;
    const int index = editor_.rowIndex;
    if (index >= 0 && index < RowCount()) {
        ValueRow& r = Row(index);
        WCHAR text[1024] = {};
        if (r.type == row::Choice) {
            const LRESULT chosen = SendMessageW(editor, CB_GETCURSEL, 0, 0);
            if (chosen >= 0 && SendMessageW(editor, CB_GETLBTEXTLEN, chosen, 0) < 1024) {
                SendMessageW(editor, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(text));
                r.value = text;
            }
        } else {
            GetWindowTextW(editor, text, 1024);
            if (editor_.labelEdit) {
                r.label = text;
                OnLabelEdited(index);
            } else {
                r.value = text;
            }
        }
    }
    editor_.editor = nullptr;
    editor_.rowIndex = -1;
    editor_.Unsubclass();
    DestroyWindow(editor);
    if (editor_.suffixButton) {
        DestroyWindow(editor_.suffixButton);
        editor_.suffixButton = nullptr;
    }
}

void XValueList::Destroy()
{
    HideEditor();
    Unsubclass();
    if (listBox_)
        DestroyWindow(listBox_);
    listBox_ = nullptr;
    for (int i = 0; i < rows_.Count(); ++i)
        delete static_cast<ValueRow*>(rows_[i]);
    rows_.Clear();
    backBuffer_.Release();
    for (XIcon& icon : tickIcons_)
        icon.Release();
    for (XIcon& icon : optionIcons_)
        icon.Release();
}

// The editor hands Tab and the wheel to the list, moves the selection with
// Up and Down, commits on Enter, and completes typing in a suggestions box
// from the first choice that begins with it.
LRESULT XValueList::clValueControl::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int* handled)
{
    if (!owner)
        return 0;
    switch (message) {
    case WM_MOUSEWHEEL:
        PostMessageW(listBox, message, wParam, lParam);
        *handled = 1;
        break;
    case WM_KEYDOWN:
        if (wParam == VK_TAB) {
            PostMessageW(listBox, message, wParam, lParam);
            *handled = 1;
        } else if (wParam == VK_UP || wParam == VK_DOWN) {
            const int next = owner->GetSelection() + (wParam == VK_UP ? -1 : 1);
            PostMessageW(listBox, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
            owner->Select(next);
            *handled = 1;
        } else if (wParam == VK_RETURN) {
            owner->HideEditor();
            *handled = 1;
        }
        break;
    case WM_CHAR: {
        const int index = rowIndex;
        if (index < 0 || owner->Row(index).type != row::Suggestions || !(iswalnum(static_cast<wint_t>(wParam)) || wParam == L' '))
            break;
        LRESULT result = CallWindowProcW(previousProc, window, message, wParam, lParam);
        *handled = 1;
        WCHAR typed[1024] = {};
        GetWindowTextW(window, typed, 1024);
        const XStringList& choices = owner->Row(index).choices;
        const int typedLength = lstrlenW(typed);
        for (int i = 0; i < choices.Count(); ++i) {
            const XString& choice = *choices.Get(i);
            if (choice.Length() >= typedLength && CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, choice,
                    typedLength, typed, typedLength) == CSTR_EQUAL) {
                SetWindowTextW(window, choice);
                SendMessageW(window, CB_SETEDITSEL, 0, MAKELPARAM(typedLength, -1));
                break;
            }
        }
        return result;
    }
    default:
        break;
    }
    return 0;
}
