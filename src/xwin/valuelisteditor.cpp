// The value list's in-place editor: an edit box or a combo box over the
// selected text or choice row, with the row's suffix button beside it.
#include "xwin/valuelist.h"

#include "xwin/valuelistlook.h"
#include "xwin/xwindow.h"

#include <cwchar>
#include <cwctype>

namespace {

constexpr DWORD EditStyle = 0x50010080;
constexpr DWORD SuggestionsStyle = 0x50210042;
constexpr DWORD ChoiceStyle = 0x50210003;
constexpr int ComboDropHeight = 200;
// The longest text the editor hands back to its row, with its end.
constexpr int MaxEditedText = 1024;

bool HasEditor(int type)
{
    return type == row::Text || type == row::Suggestions || type == row::Choice;
}

DWORD EditorStyle(const ValueRow& r)
{
    DWORD style = r.type == row::Text ? EditStyle : r.type == row::Suggestions ? SuggestionsStyle : ChoiceStyle;
    if (r.type == row::Text && r.editLines > 1)
        style |= ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL;
    return style;
}

// An edit box holds the value, selected; a combo box offers the choices
// with the value typed in (suggestions) or chosen.
void FillEditor(HWND editor, const ValueRow& r)
{
    if (r.type == row::Text) {
        SetWindowTextW(editor, r.value);
        SendMessageW(editor, EM_SETSEL, 0, -1);
        return;
    }
    for (int i = 0; i < r.choices.Count(); ++i)
        SendMessageW(editor, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r.choices.Get(i)->Text()));
    if (r.type == row::Suggestions)
        SetWindowTextW(editor, r.value);
    else
        SendMessageW(editor, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(r.value.Text()));
}

// What a suggestions box's user typed is completed from the first choice
// that begins with it, the completion selected to be typed over.
void CompleteFromChoices(HWND box, const XStringList& choices)
{
    WCHAR typed[MaxEditedText] = {};
    GetWindowTextW(box, typed, MaxEditedText);
    const int typedLength = static_cast<int>(wcslen(typed));
    for (int i = 0; i < choices.Count(); ++i) {
        const XString& choice = *choices.Get(i);
        if (choice.Length() >= typedLength
            && CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, choice, typedLength, typed, typedLength)
                == CSTR_EQUAL) {
            SetWindowTextW(box, choice);
            SendMessageW(box, CB_SETEDITSEL, 0, MAKELPARAM(typedLength, -1));
            return;
        }
    }
}

} // namespace

// Text and choice rows get an editor over the selected row; tick rows
// keep the focus in the list.
void XValueList::ShowEditor()
{
    HideEditor();
    const int index = GetSelection();
    if (index < 0 || Row(index).disabled || !HasEditor(Row(index).type))
        return;
    const ValueRow& r = Row(index);
    RECT item {};
    SendMessageW(listBox_, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    const int left = r.valueX - 5;
    const int height = r.type == row::Text && r.editLines > 1 ? rowHeight_ * r.editLines : rowHeight_;
    const int top = item.top + (item.bottom - item.top - height) / 2;
    const int suffixWidth =
        r.suffix.IsEmpty() ? 0 : valuelist::SuffixWidth(r.suffix, ScaleForDpi(valuelist::SuffixFontSize)) + 20;
    const int width = item.right - left - suffixWidth;
    HWND editor = CreateEditor(r, {left, top, left + width, top + height});
    if (!editor)
        return;
    FillEditor(editor, r);
    if (suffixWidth)
        editor_.suffixButton = CreateWindowExW(0, L"BUTTON", r.suffix, WS_CHILD | WS_VISIBLE, left + width, top,
            suffixWidth, rowHeight_, listBox_, nullptr, GetModuleHandleW(nullptr), nullptr);
    editor_.rowIndex = index;
    editor_.labelEdit = 0;
    editor_.editor = editor;
    editor_.Subclass(editor);
    SetFocus(editor);
}

// The editor's window at `place`, in the dialog's font; a combo box's
// list drops below it.
HWND XValueList::CreateEditor(const ValueRow& r, const RECT& place)
{
    const bool text = r.type == row::Text;
    const int height = place.bottom - place.top;
    HWND editor = CreateWindowExW(0, text ? L"EDIT" : L"COMBOBOX", L"", EditorStyle(r), place.left, place.top,
        place.right - place.left, text ? height : height + ComboDropHeight, listBox_, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    if (editor)
        SendMessageW(editor, WM_SETFONT, SendMessageW(parent_, WM_GETFONT, 0, 0), TRUE);
    return editor;
}

// What the editor holds goes to its row: the chosen choice, else the
// text, as the label when the label was edited.
void XValueList::KeepEditedText(HWND editor, int index)
{
    ValueRow& r = Row(index);
    WCHAR text[MaxEditedText] = {};
    if (r.type == row::Choice) {
        const LRESULT chosen = SendMessageW(editor, CB_GETCURSEL, 0, 0);
        if (chosen >= 0 && SendMessageW(editor, CB_GETLBTEXTLEN, chosen, 0) < MaxEditedText) {
            SendMessageW(editor, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(text));
            r.value = text;
        }
        return;
    }
    GetWindowTextW(editor, text, MaxEditedText);
    if (editor_.labelEdit) {
        r.label = text;
        OnLabelEdited(index);
    } else {
        r.value = text;
    }
}

void XValueList::HideEditor()
{
    HWND editor = editor_.editor;
    if (!editor)
        return;
    const int index = editor_.rowIndex;
    if (index >= 0 && index < RowCount())
        KeepEditedText(editor, index);
    editor_.editor = nullptr;
    editor_.rowIndex = -1;
    editor_.Unsubclass();
    DestroyWindow(editor);
    if (editor_.suffixButton) {
        DestroyWindow(editor_.suffixButton);
        editor_.suffixButton = nullptr;
    }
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
        if (KeyDown(wParam, lParam))
            *handled = 1;
        break;
    case WM_CHAR: {
        if (!CompletesTyping(wParam))
            break;
        const LRESULT result = CallWindowProcW(previousProc, window, message, wParam, lParam);
        *handled = 1;
        CompleteFromChoices(window, owner->Row(rowIndex).choices);
        return result;
    }
    default:
        break;
    }
    return 0;
}

bool XValueList::clValueControl::KeyDown(WPARAM key, LPARAM lParam)
{
    if (key == VK_TAB) {
        PostMessageW(listBox, WM_KEYDOWN, key, lParam);
        return true;
    }
    if (key == VK_UP || key == VK_DOWN) {
        const int next = owner->GetSelection() + (key == VK_UP ? -1 : 1);
        PostMessageW(listBox, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
        owner->Select(next);
        return true;
    }
    if (key == VK_RETURN) {
        owner->HideEditor();
        return true;
    }
    return false;
}

// Letters, digits and spaces typed into a suggestions box.
bool XValueList::clValueControl::CompletesTyping(WPARAM character) const
{
    return rowIndex >= 0 && owner->Row(rowIndex).type == row::Suggestions
        && (iswalnum(static_cast<wint_t>(character)) || character == L' ');
}
