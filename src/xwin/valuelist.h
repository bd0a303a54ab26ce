// XValueList: a list of labelled values drawn row by row, an owner-drawn
// list box whose rows are each painted from their own drawing list. The
// installer's windows use it as a list of tick-box rows on their last
// page; the other row types (links, options, text and choice editors)
// belong to the list's format.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"
#include "xwin/drawing.h"
#include "xwin/drawlist.h"
#include "xwin/subclass.h"

#include <windows.h>

#include <cstdint>

namespace row {
constexpr int Link = 2;
constexpr int Gradient = 4;
constexpr int Text = 5;
constexpr int Suggestions = 6;
constexpr int Choice = 7;
constexpr int TickBox = 8;
constexpr int Option = 9;
} // namespace row

class XValueList;
using RowCallback = void (*)(XValueList& list, int rowIndex);

// What AddRow is given. Owns its icon.
struct RowDefinition {
    RowDefinition() = default;
    ~RowDefinition();
    RowDefinition(const RowDefinition&) = delete;
    RowDefinition& operator=(const RowDefinition&) = delete;

    int type = 0;
    XString label;
    int labelX = 0; // 0: the list's default
    int labelSize = 0; // 0: the default
    COLORREF labelColour = 0;
    uint8_t bold = 0, underline = 0, disabled = 0, italic = 0;
    XString value;
    int valueX = 0;
    COLORREF valueColour = 0;
    int valueWidth = 0;
    int editLines = 0;
    HICON icon = nullptr; // owned
    int iconX = 0;
    int tickBoxX = 0;
    XStringList choices;
    XString suffix;
    RowCallback suffixButton = nullptr;
    RowCallback changed = nullptr;
    int32_t userValue = 0;
};

struct ValueRow {
    int type = 0;
    XString label;
    int labelX = 0;
    int valueX = 0;
    XString value;
    uint8_t disabled = 0;
    XDrawList look;
    XStringList choices;
    XString suffix;
    RowCallback suffixButton = nullptr;
    RowCallback changed = nullptr;
    int editLines = 0;
    int tickBoxX = 0;
    int valueWidth = 0;
    int32_t userValue = 0;
    int valueSize = 0;
};

class XValueList : public XSubClassCtrl {
public:
    // The in-place editor over the selected row of a text or choice row.
    class clValueControl : public XSubClassCtrl {
    public:
        LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int* handled) override;
        bool KeyDown(WPARAM key, LPARAM lParam);
        bool CompletesTyping(WPARAM character) const;

        int rowIndex = -1;
        XValueList* owner = nullptr;
        HWND listBox = nullptr;
        uint8_t labelEdit = 0;
        HWND editor = nullptr;
        HWND suffixButton = nullptr;
    };

    XValueList() = default;
    ~XValueList() override;

    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int* handled) override;
    virtual void OnSelChange();
    virtual void OnLabelEdited(int rowIndex);
    virtual void OnRowContextMenu(int screenX, int screenY);
    virtual void OnRowDoubleClick(int rowIndex);

    // The list box gets `controlId`, an id no other control of the parent has.
    void Create(HWND parentWindow, int controlId);
    void SetTickIcons(HICON ticked, HICON unticked, HICON tickedDisabled, HICON untickedDisabled);
    void AddRow(const RowDefinition& definition);
    bool IsTicked(int index) const;
    void SetTicked(bool ticked, int index);
    int GetSelection() const;
    void Select(int index);
    int RowUnderCursor() const;
    void Invalidate(bool erase);
    // Called from the dialog's PreProcessMessage for every message of the
    // dialog, after its button group's hook.
    LRESULT HandleParentMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handled);
    void ShowEditor();
    void HideEditor();
    void Destroy();

    int RowCount() const { return rows_.Count(); }
    ValueRow& Row(int index) const { return *static_cast<ValueRow*>(rows_[index]); }
    HWND ListBox() const { return listBox_; }
    int RowHeight() const { return rowHeight_; }

private:
    static XString RowText(const ValueRow& r);
    void RefreshTickTexts();
    void ChangeAsClicked(int index);
    void ClickedInList(POINT point);
    bool EnabledTickRow(int index) const;
    bool MeasureRow(MEASUREITEMSTRUCT& measure) const;
    LRESULT ListNotification(WORD code);
    bool KeyDown(WPARAM key, LPARAM lParam);
    bool KeyUp(WPARAM key, LPARAM lParam);
    int RowsPerPage() const;
    void SelectUnderRightButton(LPARAM point);

    // The row look (valuelistrows.cpp).
    uint32_t RowState(const DRAWITEMSTRUCT& draw, int index) const;
    void PaintRow(const DRAWITEMSTRUCT& draw);

    // The in-place editor (valuelisteditor.cpp).
    HWND CreateEditor(const ValueRow& r, const RECT& place);
    void KeepEditedText(HWND editor, int index);

    HWND parent_ = nullptr;
    HWND listBox_ = nullptr;
    UINT controlId_ = 0;
    int rowHeight_ = 0;
    XMemBitmap backBuffer_;
    XIcon tickIcons_[4]; // ticked, unticked, ticked disabled, unticked disabled
    XIcon optionIcons_[4];
    XPtrArray rows_; // of ValueRow, owned
    clValueControl editor_;
};
