#include "xwin/valuelist.h"

#include "xwin/valuelistlook.h"
#include "xwin/xwindow.h"

#include <shellapi.h>

using valuelist::DefaultRowHeight;
using valuelist::IsTickType;
using valuelist::Scaled;

namespace {

constexpr DWORD ListBoxStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_WANTKEYBOARDINPUT
    | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_OWNERDRAWFIXED | LBS_NOTIFY;
const RECT ListBoxUnits {25, 135, 348, 70}; // left, top, width, height in dialog units

// The list's hook sees the dialog's messages once: what it causes itself
// passes by, painting aside.
uint8_t inListHook = 0;

// A new row from its definition, scaled to the display, with the defaults
// for what the definition leaves at 0.
ValueRow* NewRow(const RowDefinition& definition)
{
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
    r.labelX = Scaled(definition.labelX ? definition.labelX : valuelist::DefaultLabelX);
    r.valueX = Scaled(definition.valueX ? definition.valueX : valuelist::DefaultValueX);
    r.tickBoxX = Scaled(definition.tickBoxX ? definition.tickBoxX : valuelist::DefaultLabelX);
    r.valueSize = Scaled(valuelist::DefaultTextSize);
    return added;
}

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

void XValueList::OnSelChange()
{
}
void XValueList::OnLabelEdited(int)
{
}
void XValueList::OnRowContextMenu(int, int)
{
}
void XValueList::OnRowDoubleClick(int)
{
}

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
    ValueRow* added = NewRow(definition);
    valuelist::BuildLook(*added, definition, added->type == row::TickBox ? tickIcons_ : optionIcons_);
    rows_.Add(added);
    SendMessageW(listBox_, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(RowText(*added).Text()));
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
    case WM_MEASUREITEM:
        *handled = MeasureRow(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)) ? 1 : 0;
        result = *handled;
        break;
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
        if (reinterpret_cast<HWND>(lParam) == listBox_)
            result = ListNotification(HIWORD(wParam));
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

// Every row has the list's row height; true when `measure` asks for ours.
bool XValueList::MeasureRow(MEASUREITEMSTRUCT& measure) const
{
    if (measure.CtlID != controlId_ || measure.CtlType != ODT_LISTBOX)
        return false;
    measure.itemHeight = static_cast<UINT>(rowHeight_ ? rowHeight_ : ScaleForDpi(DefaultRowHeight));
    return true;
}

// A new selection gets its editor; a double-click opens a link row's
// address. 1 when a link was opened.
LRESULT XValueList::ListNotification(WORD code)
{
    if (code == LBN_SELCHANGE) {
        ShowEditor();
        OnSelChange();
        return 0;
    }
    if (code != LBN_DBLCLK)
        return 0;
    const int selection = GetSelection();
    if (selection < 0)
        return 0;
    LRESULT result = 0;
    if (Row(selection).type == row::Link) {
        ShellExecuteW(listBox_, nullptr, Row(selection).value, nullptr, nullptr, SW_SHOWNORMAL);
        MessageBeep(0);
        result = 1;
    }
    OnRowDoubleClick(selection);
    return result;
}

LRESULT XValueList::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam, int* handled)
{
    switch (message) {
    case WM_KEYDOWN:
        if (KeyDown(wParam, lParam))
            *handled = 1;
        break;
    case WM_KEYUP:
        if (KeyUp(wParam, lParam))
            *handled = 1;
        break;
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
    case WM_RBUTTONDOWN:
        SelectUnderRightButton(lParam);
        *handled = 1;
        break;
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

// Space ticks, Up and Down move the selection, Tab goes on to the dialog;
// the keys the list box would move by on its own are kept from it (the
// page keys act on their release). True for the keys the list box must
// not see.
bool XValueList::KeyDown(WPARAM key, LPARAM lParam)
{
    switch (key) {
    case VK_TAB:
        PostMessageW(parent_, WM_KEYDOWN, key, lParam);
        return false;
    case VK_SPACE:
        if (EnabledTickRow(GetSelection()))
            ChangeAsClicked(GetSelection());
        return true;
    case VK_UP:
        Select(GetSelection() - 1);
        return true;
    case VK_DOWN:
        Select(GetSelection() + 1);
        return true;
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_RIGHT:
        return true;
    default:
        return false;
    }
}

// Page Up and Page Down move by the rows the list box shows, Home and End
// to the first and the last row.
bool XValueList::KeyUp(WPARAM key, LPARAM lParam)
{
    const int page = RowsPerPage();
    const int selection = GetSelection();
    switch (key) {
    case VK_TAB:
        PostMessageW(parent_, WM_KEYUP, key, lParam);
        return false;
    case VK_PRIOR:
        Select(selection - page > 0 ? selection - page : 0);
        return true;
    case VK_NEXT:
        Select(selection + page < RowCount() - 1 ? selection + page : RowCount() - 1);
        return true;
    case VK_END:
        Select(RowCount() - 1);
        return true;
    case VK_HOME:
        Select(0);
        return true;
    default:
        return false;
    }
}

int XValueList::RowsPerPage() const
{
    RECT box {};
    GetWindowRect(listBox_, &box);
    return (box.bottom - box.top) / (rowHeight_ ? rowHeight_ : 1);
}

// The right button selects the row under it, as the left one does, but
// neither takes the mouse nor ticks: the list box's own button-down
// would capture the mouse until a left button-up that never comes.
void XValueList::SelectUnderRightButton(LPARAM point)
{
    const LRESULT hit = SendMessageW(listBox_, LB_ITEMFROMPOINT, 0, point);
    if (HIWORD(hit) == 0)
        Select(LOWORD(hit));
    SetFocus(listBox_);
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
