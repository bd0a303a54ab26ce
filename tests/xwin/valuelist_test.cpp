// The tick list of the installer's last pages, used as a user uses it:
// clicks on tick boxes and labels, a second click on the selected row,
// Space, Up, Down, Home and End; disabled rows; the option group.
#include "xwin/valuelist.h"

#include "res/artwork.h"
#include "screenshot.h"
#include "uidriver.h"
#include "xwin/button.h"
#include "xwin/xwindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Resource id of the dialog template that both test windows are built from. ListId is the control
// id the list is created with inside that window.
constexpr WORD ListDialog = 102;
constexpr int ListId = 1009;

// The small icons at the display's scale: 16, 20 or 24 pixels.
HICON SmallIcon(int id)
{
    // At 96 DPI the scale is 100 and at 144 DPI it is 150. That gives 16-pixel icons up to 124, 20
    // pixels from 125 to 149 (120 DPI maps to 125), and 24 pixels from 150.
    const int scale = ScaleForDpi(100);
    const int size = scale <= 124 ? 16 : scale <= 149 ? 20 : 24;
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

// A window with a close button and three tick rows, as the finished page
// shows them: two optional actions and the restart row, disabled here.
class TickListDialog : public XWindow {
public:
    // Passing false creates the window without a modal loop, so the constructor returns with the
    // window up and the test can drive it.
    TickListDialog() { CreateFromTemplate(ListDialog, nullptr, false); }
    // Destroying in the destructor means each test's window goes away even when an ASSERT ends the
    // test early.
    ~TickListDialog() override { Destroy(); }

    void OnCreate() override
    {
        // Keeping the window topmost at a fixed place means the synthetic clicks, which are aimed
        // at screen points, land on this window.
        SetWindowPos(hwnd, HWND_TOPMOST, 100, 100, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        group.StartTimer(hwnd);
        ButtonDefinition close;
        // The child process later checks this choice: at 150 % the close button's frame must be 31
        // pixels wide.
        const int strip = ScaledBitmapId(IDB_CLOSE_100, IDB_CLOSE_125, IDB_CLOSE_150);
        XMemBitmap stripSize;
        stripSize.LoadResource(strip);
        // The strip's width divided by four is taken as the button's width. The button is then
        // placed that far, plus 10 dialog units and 2 pixels, in from the window's right edge.
        close.x = GetWidth() - DialogUnitsToPixelsX(10, hwnd) - stripSize.Width() / 4 - 2;
        close.y = 1;
        close.toolTip = L"Close";
        group.AddButton(closeButton, close, strip);
        list.Create(hwnd, ListId);
        SetWindowLongW(list.ListBox(), GWL_STYLE, GetWindowLongW(list.ListBox(), GWL_STYLE) | WS_BORDER);
        SetWindowLongW(list.ListBox(), GWL_EXSTYLE, GetWindowLongW(list.ListBox(), GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
        HICON icons[4] = {SmallIcon(IDI_TICKED), SmallIcon(IDI_UNTICKED), SmallIcon(IDI_TICKED_GREYED),
            SmallIcon(IDI_UNTICKED_GREYED)};
        // The icons go in the order ticked, unticked, greyed ticked, greyed unticked.
        list.SetTickIcons(icons[0], icons[1], icons[2], icons[3]);
        for (HICON icon : icons)
            DestroyIcon(icon);
        // Row 0 starts ticked and row 1 starts unticked, which the first test asserts. Row 2 is
        // ticked and disabled, so no input may change it.
        const struct {
            const wchar_t* label;
            const wchar_t* value;
            int icon;
            bool disabled;
        } rows[] = {
            {L"Create Icon: Zelto Test", L"1", IDI_SHORTCUT, false},
            {L"Run Program: Zelto Test", L"0", IDI_PROGRAM, false},
            {L"Restart Computer [Required to Finalize Setup]", L"1", IDI_RESTART, true},
        };
        for (const auto& r : rows) {
            RowDefinition definition;
            definition.type = row::TickBox;
            definition.label = r.label;
            definition.value = r.value;
            // OnTickBox and OnLabel aim at these x positions, plus 8 and plus 40 respectively.
            definition.labelX = 54;
            definition.iconX = 30;
            definition.tickBoxX = 8;
            definition.icon = SmallIcon(r.icon);
            definition.disabled = r.disabled ? 1 : 0;
            list.AddRow(definition);
        }
    }
    void OnDestroy() override
    {
        group.DestroyAll();
        list.Destroy();
    }
    LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override
    {
        // The button group sees each message first. The list sees it only when the group has not
        // marked it handled.
        LRESULT result = group.HandleParentMessage(window, message, wParam, lParam, handledOut);
        if (*handledOut)
            return result;
        return list.HandleParentMessage(window, message, wParam, lParam, handledOut);
    }

    // These fields are public so the tests can reach the list and the close button directly.
    XButtonGroup group;
    XButton closeButton;
    XValueList list;
};

// Returns the row's rectangle in the list box's client coordinates, which is the frame
// ui::OnWindow is given.
RECT RowRect(const XValueList& list, int index)
{
    RECT rect {};
    SendMessageW(list.ListBox(), LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect));
    return rect;
}

// Aims at the row's vertical middle, 8 to the right of the tick box's x. For row 1 with tickBoxX 8
// spanning 21 to 42, the point is (16, 31).
POINT OnTickBox(const XValueList& list, int index)
{
    RECT rect = RowRect(list, index);
    return ui::OnWindow(list.ListBox(), list.Row(index).tickBoxX + 8, (rect.top + rect.bottom) / 2);
}

// Aims 40 past labelX, which is x 94 for these rows, so the click falls inside the label text.
POINT OnLabel(const XValueList& list, int index)
{
    RECT rect = RowRect(list, index);
    return ui::OnWindow(list.ListBox(), list.Row(index).labelX + 40, (rect.top + rect.bottom) / 2);
}

TEST(XValueList, ClicksFlipTickBoxesAndSelectRows)
{
    TickListDialog dialog;
    XValueList& list = dialog.list;
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_TRUE(list.IsTicked(0));
    EXPECT_FALSE(list.IsTicked(1));
    // A new list has no selected row.
    EXPECT_EQ(list.GetSelection(), -1);
    ui::HandleQueued();
    // This saves the 96 DPI picture; the DisplayScale child saves tick-list-144.png in the same
    // folder.
    EXPECT_TRUE(CaptureWindow(dialog.hwnd).SavePng(ScreenshotFolder() + L"tick-list-96.png"));

    // A click on the tick box of a row that is not selected flips it straight away, with no
    // selection needed first.
    ui::Click(OnTickBox(list, 1));
    ui::HandleQueued();
    EXPECT_TRUE(list.IsTicked(1)) << "a click on the tick box did not flip the row";
    wchar_t text[100] = {};
    // The list box's own text for a row is the label, ": " and the value, so the flipped value "1"
    // must show there.
    SendMessageW(list.ListBox(), LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, L"Run Program: Zelto Test: 1") << "the row's text does not follow its tick";
    // The first click on a label only selects the row. The second click on the same, now selected
    // row flips it.
    ui::Click(OnLabel(list, 0));
    ui::HandleQueued();
    EXPECT_EQ(list.GetSelection(), 0);
    EXPECT_TRUE(list.IsTicked(0)) << "a click on the label of a row that was not selected flipped it";
    ui::Click(OnLabel(list, 0));
    ui::HandleQueued();
    EXPECT_FALSE(list.IsTicked(0)) << "a second click on the selected row did not flip it";

    // Three clicks on the disabled row, any of which would flip an enabled row, are handled
    // together. The row must still be ticked afterwards.
    ui::Click(OnTickBox(list, 2));
    ui::Click(OnLabel(list, 2));
    ui::Click(OnLabel(list, 2));
    ui::HandleQueued();
    EXPECT_TRUE(list.IsTicked(2)) << "a disabled row changed";
}

// A right-click selects the row under it and lets go of the mouse: the
// next left click does what it says.
TEST(XValueList, ARightClickSelectsTheRowAndLeavesTheMouseFree)
{
    TickListDialog dialog;
    XValueList& list = dialog.list;
    ui::HandleQueued();
    // The starting tick is read first so that the check does not depend on the row's initial
    // value.
    const bool ticked = list.IsTicked(1);
    ui::MoveCursorTo(OnLabel(list, 1));
    ui::PressButton(MOUSEEVENTF_RIGHTDOWN);
    ui::ReleaseButton(MOUSEEVENTF_RIGHTUP);
    // The selection arrives through the message queue, so the test polls for it instead of reading
    // it once.
    EXPECT_TRUE(ui::WaitUntil([&] { return list.GetSelection() == 1; })) << "the right-click selected no row";
    ui::HandleQueued();
    EXPECT_EQ(list.IsTicked(1), ticked) << "a right-click flipped the row";
    // GetCapture reports capture for this thread's windows. A list still holding the mouse would
    // swallow the next click.
    EXPECT_EQ(GetCapture(), nullptr) << "the list kept the mouse after a right-click";
    // Row 0 must start ticked so that a left click which gets through shows up as an unticked row.
    ASSERT_TRUE(list.IsTicked(0));
    ui::Click(OnTickBox(list, 0));
    EXPECT_TRUE(ui::WaitUntil([&] { return !list.IsTicked(0); })) << "the left click after the right-click was lost";
}

TEST(XValueList, TheKeyboardMovesAndFlips)
{
    TickListDialog dialog;
    XValueList& list = dialog.list;
    // The dialog is brought to the foreground and the focus set so the synthetic keys reach the
    // list box.
    SetForegroundWindow(dialog.hwnd);
    SetFocus(list.ListBox());
    list.Select(1);
    ui::HandleQueued();
    ui::TapKey(VK_SPACE);
    EXPECT_TRUE(list.IsTicked(1)) << "Space did not flip the selected row";
    ui::TapKey(VK_SPACE);
    EXPECT_FALSE(list.IsTicked(1));

    // Up on the first row clears the selection instead of staying put.
    ui::TapKey(VK_UP);
    EXPECT_EQ(list.GetSelection(), 0);
    ui::TapKey(VK_UP);
    EXPECT_EQ(list.GetSelection(), -1) << "Up on the first row keeps a selection";
    // End jumps to the last row (index 2). Down from there leaves the selection unchanged.
    ui::TapKey(VK_END);
    EXPECT_EQ(list.GetSelection(), 2);
    ui::TapKey(VK_DOWN);
    EXPECT_EQ(list.GetSelection(), 2) << "Down on the last row moved";
    ui::TapKey(VK_SPACE);
    EXPECT_TRUE(list.IsTicked(2)) << "Space changed a disabled row";
    // Home acts on key release, not key press: the selection stays on 2 while the key is held and
    // moves to 0 once it is released.
    ui::PressKey(VK_HOME);
    EXPECT_EQ(list.GetSelection(), 2) << "Home acted on key down";
    ui::ReleaseKey(VK_HOME);
    EXPECT_EQ(list.GetSelection(), 0);
}

TEST(XValueList, ValuesReadAsTicksAndOptionsFormGroups)
{
    TickListDialog dialog;
    XValueList& list = dialog.list;
    const struct {
        const wchar_t* value;
        bool ticked;
    } values[] = {{L"0", false}, {L"", false}, {L"1", true}, {L"2", true}, {L"x", false}};
    for (const auto& v : values) {
        // The value is written straight into the row without any message, so IsTicked reads the
        // row's current value.
        list.Row(1).value = v.value;
        EXPECT_EQ(list.IsTicked(1), v.ticked) << "value \"" << std::string(v.value, v.value + wcslen(v.value)) << "\"";
    }
    // An index past the three rows reads as unticked and does not fail.
    EXPECT_FALSE(list.IsTicked(7)) << "a row past the end";

    // These become rows 3, 4 and 5, holding -1, 1 and 2.
    for (const wchar_t* value : {L"-1", L"1", L"2"}) {
        RowDefinition option;
        option.type = row::Option;
        option.label = L"Option";
        option.value = value;
        list.AddRow(option);
    }
    // As the checks show, the ticked option in a group holds -1. Ticking row 4 makes row 4 hold
    // "-1", row 3 goes from "-1" to "1", and row 5 keeps "2".
    list.SetTicked(true, 4);
    EXPECT_STREQ(list.Row(3).value.Text(), L"1");
    EXPECT_STREQ(list.Row(4).value.Text(), L"-1");
    EXPECT_STREQ(list.Row(5).value.Text(), L"2");
    EXPECT_TRUE(list.IsTicked(4));
    EXPECT_FALSE(list.IsTicked(3));
}

// Text and choice rows get an editor over the selected row, read back
// into the row when the selection moves on; tick rows get none.
TEST(XValueList, TextAndChoiceRowsAreEditedInPlace)
{
    TickListDialog dialog;
    XValueList& list = dialog.list;
    RowDefinition text;
    text.type = row::Text;
    text.label = L"Name";
    text.value = L"abc";
    // The text row becomes index 3 and the choice row index 4.
    list.AddRow(text);
    RowDefinition choice;
    choice.type = row::Choice;
    choice.label = L"Size";
    choice.value = L"two";
    choice.choices.AddString(L"one");
    choice.choices.AddString(L"two");
    list.AddRow(choice);
    SetForegroundWindow(dialog.hwnd);

    list.Select(0);
    // With no class name, FindWindowExW finds any child of the list box, so tick rows must have no
    // child at all.
    EXPECT_EQ(FindWindowExW(list.ListBox(), nullptr, nullptr, nullptr), nullptr) << "a tick row got an editor";
    list.Select(3);
    HWND edit = FindWindowExW(list.ListBox(), nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr) << "no editor on the text row";
    EXPECT_EQ(GetFocus(), edit);
    DWORD start = 0;
    DWORD end = 0;
    // The whole of "abc" (0 to 3) is selected, so the first key typed replaces it.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u) << "the value is not selected for typing over";
    ui::Type(L"xyz");
    // Moving the selection writes the edit back into row 3, destroys the edit, and opens row 4's
    // editor.
    list.Select(4);
    EXPECT_STREQ(list.Row(3).value.Text(), L"xyz") << "the typed text was not read back";
    EXPECT_FALSE(IsWindow(edit));

    HWND combo = FindWindowExW(list.ListBox(), nullptr, L"ComboBox", nullptr);
    ASSERT_NE(combo, nullptr) << "no editor on the choice row";
    // Index 1 is "two", the row's value, counted in the order the choices were added.
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1) << "the row's choice is not selected";
    // The combo's choice is changed by message alone; moving to row 0 must then store "one" in row
    // 4.
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    list.Select(0);
    EXPECT_STREQ(list.Row(4).value.Text(), L"one");
}

// A link row shows its value blue and underlined; a double click on a row
// reaches OnRowDoubleClick with the row.
TEST(XValueList, LinksLookLikeLinksAndDoubleClicksReachTheList)
{
    class CountingList : public XValueList {
    public:
        // Records each row index the list reports, so the test can check there is exactly one
        // double click and which row it was.
        void OnRowDoubleClick(int rowIndex) override { doubleClicked.push_back(rowIndex); }
        std::vector<int> doubleClicked;
    };
    // This window holds only the list, with no button group, so every message goes to the list.
    class Dialog : public XWindow {
    public:
        Dialog() { CreateFromTemplate(ListDialog, nullptr, false); }
        ~Dialog() override { Destroy(); }
        void OnCreate() override
        {
            SetWindowPos(hwnd, HWND_TOPMOST, 100, 100, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
            list.Create(hwnd, ListId);
            RowDefinition link;
            link.type = row::Link;
            link.label = L"Home page";
            link.value = L"https://example.invalid/";
            list.AddRow(link);
            RowDefinition plain;
            plain.label = L"Version";
            plain.value = L"1.2\r\nbuilt today";
            list.AddRow(plain);
        }
        void OnDestroy() override { list.Destroy(); }
        LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override
        {
            return list.HandleParentMessage(window, message, wParam, lParam, handledOut);
        }
        CountingList list;
    } dialog;
    // Text item 1 of the row's look is the value's part, and that is where the link styling must
    // appear.
    const TextItem& linkValue = dialog.list.Row(0).look.Text(1);
    EXPECT_EQ(linkValue.colour, RGB(0, 0, 255));
    EXPECT_EQ(linkValue.underline, 1);

    RECT rect = RowRect(dialog.list, 1);
    // x 60 lies past the label's start in row 1, the plain row, away from the link row.
    const POINT point = ui::OnWindow(dialog.list.ListBox(), 60, (rect.top + rect.bottom) / 2);
    // Two clicks at one point within the double-click time reach the list box as a double click.
    ui::Click(point);
    ui::Click(point);
    ui::HandleQueued();
    EXPECT_EQ(dialog.list.doubleClicked, std::vector<int> {1});
    EXPECT_EQ(dialog.list.GetSelection(), 1);
}

// The display scale is read once per process: a child started after the
// prefix's LogPixels was set shows the window at that scale and saves it.
TEST(DisplayScale, TheTickListAtOneHundredAndFiftyPercent)
{
    // The display DPI is set under the current user before the child starts. The child reads the
    // scale once, so the change only shows in a new process.
    const wchar_t desktopKey[] = L"Control Panel\\Desktop";
    const DWORD dpi = 144;
    RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The child is this same executable. main sends --tick-list-at 144 to ShowTickListAtScale.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --tick-list-at 144";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child {};
    ASSERT_TRUE(
        CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    // Waits up to 60 seconds. A child that is still running then is ended and counts as a failure.
    const bool ended = WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0;
    // The result starts at 1 so that a failed GetExitCodeProcess does not read as success.
    DWORD result = 1;
    GetExitCodeProcess(child.hProcess, &result);
    if (!ended)
        TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    // The value is removed before the checks, so the tests that follow run at 96 DPI, as
    // XWindowScaling asserts.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
    EXPECT_TRUE(ended);
    EXPECT_EQ(result, 0u) << "the tick list at 144 DPI (see the child's output)";
}

} // namespace

// The child's part: the window at this scale, its rows and close button
// grown with it, saved as a screenshot.
int ShowTickListAtScale(int dpi)
{
    int failures = 0;
    // Each failure is printed to stderr and counted, so all four checks run. The parent sees only
    // the exit code.
    auto check = [&failures](bool good, const char* what) {
        if (!good) {
            std::fprintf(stderr, "tick list at scale: %s\n", what);
            ++failures;
        }
    };
    TickListDialog dialog;
    ui::HandleQueued();
    // At 144 DPI this expects 144·100/96 = 150.
    check(ScaleForDpi(100) == dpi * 100 / 96, "the display's scale is not the one set");
    check(SendMessageW(dialog.list.ListBox(), LB_GETITEMHEIGHT, 0, 0) == ScaleForDpi(21), "the rows did not grow");
    check(dialog.closeButton.frameWidth == 31, "the close button is not the 150 % strip's");
    check(CaptureWindow(dialog.hwnd).SavePng(ScreenshotFolder() + L"tick-list-" + std::to_wstring(dpi) + L".png"),
        "no screenshot");
    // Exits with 0 only when every check passed, which is what the parent expects.
    return failures == 0 ? 0 : 1;
}
