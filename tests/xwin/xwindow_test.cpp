// The window framework's dispatch: which handler a message reaches, what
// the window procedure answers, for plain and dialog windows; timers,
// moving, class names and the window registry.
#include "xwin/xwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Resource id of the dialog template used by the dialog tests.
constexpr WORD TestDialog = 100;
// RecordingWindow's PreProcessMessage takes only this message. The two results below are
// distinctive values so each test can recognise whose answer came back.
constexpr UINT PreprocessedMessage = WM_APP + 7;
constexpr LRESULT PreprocessedResult = 1234;
constexpr LRESULT NotifyResult = 77;

// Writes down every handler that ran, with its arguments, then leaves the
// rest to the base handler, whose default decides whether the message
// counts as handled.
class RecordingWindow : public XWindow {
public:
    // Each handler that ran, with its arguments, in the order they ran; a test clears it before
    // each send.
    std::vector<std::string> calls;
    // When this is true, OnEraseBkgnd skips the base handler, and the window must then answer the
    // erase with 1.
    bool eraseHandled = false;
    // A non-null brush is what OnCtlColorStatic returns. When it is null, the base handler decides
    // the answer.
    HBRUSH brush = nullptr;
    // Ids returned by AddTimer, in the order they were added, including any added from OnTimer.
    std::vector<UINT> timerIds;
    // Timer ids count up from 1, so the default 0 never ends the modal loop.
    UINT endAfterTimer = 0;

    void Note(const std::string& call) { calls.push_back(call); }
    // Numbers are formatted as signed long long, so negative coordinates keep their minus sign in
    // the log.
    static std::string N(long long value) { return std::to_string(value); }

    void OnActivate(HWND other, int minimized, int state) override
    {
        Note("OnActivate " + N(minimized) + " " + N(state));
        XWindow::OnActivate(other, minimized, state);
    }
    void OnClose() override
    {
        Note("OnClose");
        XWindow::OnClose();
    }
    void OnContextMenu(HWND window, int x, int y) override
    {
        Note("OnContextMenu " + N(x) + " " + N(y));
        XWindow::OnContextMenu(window, x, y);
    }
    void OnCommand(int id, HWND control, int code) override
    {
        Note("OnCommand " + N(id) + " " + N(code));
        XWindow::OnCommand(id, control, code);
    }
    void OnCreate() override
    {
        Note("OnCreate");
        XWindow::OnCreate();
    }
    void OnDeactivate(HWND other, int minimized) override
    {
        Note("OnDeactivate " + N(minimized));
        XWindow::OnDeactivate(other, minimized);
    }
    void OnEraseBkgnd(HDC dc) override
    {
        Note("OnEraseBkgnd");
        if (!eraseHandled)
            XWindow::OnEraseBkgnd(dc);
    }
    void OnHide(int status) override
    {
        Note("OnHide " + N(status));
        XWindow::OnHide(status);
    }
    void OnShow(int status) override
    {
        Note("OnShow " + N(status));
        XWindow::OnShow(status);
    }
    void OnMouseDown(int x, int y, UINT message, int keys) override
    {
        Note("OnMouseDown " + N(x) + " " + N(y) + " " + N(message) + " " + N(keys));
        XWindow::OnMouseDown(x, y, message, keys);
    }
    void OnMouseUp(int x, int y, UINT message, int keys) override
    {
        Note("OnMouseUp " + N(x) + " " + N(y) + " " + N(message) + " " + N(keys));
        XWindow::OnMouseUp(x, y, message, keys);
    }
    void OnMouseMove(int x, int y, int keys) override
    {
        Note("OnMouseMove " + N(x) + " " + N(y) + " " + N(keys));
        XWindow::OnMouseMove(x, y, keys);
    }
    void OnMouseWheel(int x, int y, int delta, int keys) override
    {
        Note("OnMouseWheel " + N(x) + " " + N(y) + " " + N(delta) + " " + N(keys));
        XWindow::OnMouseWheel(x, y, delta, keys);
    }
    LRESULT OnNotify(NMHDR* header) override
    {
        Note("OnNotify " + N(header->code));
        return NotifyResult;
    }
    void OnPaint() override { Note("OnPaint"); }
    void OnSize(int width, int height, int type) override
    {
        Note("OnSize " + N(width) + " " + N(height) + " " + N(type));
        XWindow::OnSize(width, height, type);
    }
    void OnSysCommand(int command) override { Note("OnSysCommand " + N(command)); }
    void OnTimer(UINT id, int32_t data) override
    {
        Note("OnTimer " + N(id) + " " + N(data));
        // When the last timer added in OnCreate fires, a further timer is added while the timer
        // lock is held. EndModal(42) then makes the modal CreateFromTemplate return 42.
        if (id == endAfterTimer) {
            timerIds.push_back(AddTimer()); // the timer lock is held here
            EndModal(42);
        }
    }
    HBRUSH OnCtlColorStatic() override
    {
        Note("OnCtlColorStatic");
        return brush ? brush : XWindow::OnCtlColorStatic();
    }
    // Only PreprocessedMessage is marked handled here and answered with 1234. Every other message
    // goes through the base, and from there to the handlers below.
    LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override
    {
        if (message != PreprocessedMessage)
            return XWindow::PreProcessMessage(window, message, wParam, lParam, handledOut);
        Note("PreProcessMessage");
        *handledOut = 1;
        return PreprocessedResult;
    }
    // None of these call the base, so the dispatch table sees only what the dispatcher itself
    // records for each id.
    void OnOK() override { Note("OnOK"); }
    void OnCancel() override { Note("OnCancel"); }
    void OnAbort() override { Note("OnAbort"); }
    void OnIdClose() override { Note("OnIdClose"); }
    void OnHelp() override { Note("OnHelp"); }
    void OnIgnore() override { Note("OnIgnore"); }
    void OnNo() override { Note("OnNo"); }
    void OnRetry() override { Note("OnRetry"); }
    void OnYes() override { Note("OnYes"); }
};

// A plain popup window of its own class, 100 × 50 pixels at 10, 20.
void CreatePlain(RecordingWindow& window)
{
    // The last four arguments are left, top, right and bottom, which gives 100 × 50 at (10, 20).
    // MoveTo later keeps that size.
    window.Create(WS_POPUP, WS_EX_TOOLWINDOW, nullptr, 10, 20, 110, 70);
}

// Joins the entries with ", ". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& calls)
{
    std::string text;
    for (const std::string& call : calls)
        text += (text.empty() ? "" : ", ") + call;
    return text;
}

// calls is the expected start of the handler log. handled is what window.handled must hold after
// the send.
struct DispatchCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<std::string> calls;
    int handled;
};

TEST(XWindowDispatch, EachMessageReachesItsHandlers)
{
    // For ids 1 to 9 with code 0, the id's own handler runs before OnCommand. EN_CHANGE (768)
    // reaches only OnCommand. 0xF1F3 arrives as 0xF1F0 = 61936. WA_CLICKACTIVE is 2,
    // SW_PARENTOPENING is 3 and SW_PARENTCLOSING is 1. Context-menu coordinates are read unsigned,
    // so -1 becomes 65535, while mouse and wheel coordinates keep their sign. The message numbers
    // are 513, 516 and 520. The wheel takes keys from the low word and its delta from the high
    // word. An unknown timer id counts as handled.
    const DispatchCase cases[] = {
        {"IDOK", WM_COMMAND, MAKEWPARAM(IDOK, 0), 0, {"OnOK", "OnCommand 1 0"}, 1},
        {"IDCANCEL", WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0, {"OnCancel", "OnCommand 2 0"}, 1},
        {"IDABORT", WM_COMMAND, MAKEWPARAM(IDABORT, 0), 0, {"OnAbort", "OnCommand 3 0"}, 1},
        {"IDRETRY", WM_COMMAND, MAKEWPARAM(IDRETRY, 0), 0, {"OnRetry", "OnCommand 4 0"}, 1},
        {"IDIGNORE", WM_COMMAND, MAKEWPARAM(IDIGNORE, 0), 0, {"OnIgnore", "OnCommand 5 0"}, 1},
        {"IDYES", WM_COMMAND, MAKEWPARAM(IDYES, 0), 0, {"OnYes", "OnCommand 6 0"}, 1},
        {"IDNO", WM_COMMAND, MAKEWPARAM(IDNO, 0), 0, {"OnNo", "OnCommand 7 0"}, 1},
        {"IDCLOSE", WM_COMMAND, MAKEWPARAM(IDCLOSE, 0), 0, {"OnIdClose", "OnCommand 8 0"}, 1},
        {"IDHELP", WM_COMMAND, MAKEWPARAM(IDHELP, 0), 0, {"OnHelp", "OnCommand 9 0"}, 1},
        {"id 0", WM_COMMAND, MAKEWPARAM(0, 0), 0, {"OnCommand 0 0"}, 1},
        {"id 10", WM_COMMAND, MAKEWPARAM(10, 0), 0, {"OnCommand 10 0"}, 1},
        {"a notification with id 1", WM_COMMAND, MAKEWPARAM(IDOK, EN_CHANGE), 0, {"OnCommand 1 768"}, 1},
        {"paint falls through", WM_PAINT, 0, 0, {"OnPaint"}, 0},
        {"system command falls through, low bits cleared", WM_SYSCOMMAND, 0xF1F3, 0, {"OnSysCommand 61936"}, 0},
        {"activation", WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0), 0, {"OnActivate 0 2"}, 0},
        {"deactivation", WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0, {"OnDeactivate 1"}, 0},
        {"shown", WM_SHOWWINDOW, TRUE, SW_PARENTOPENING, {"OnShow 3"}, 0},
        {"hidden", WM_SHOWWINDOW, FALSE, SW_PARENTCLOSING, {"OnHide 1"}, 0},
        {"context menu, unsigned", WM_CONTEXTMENU, 0, MAKELPARAM(-1, -1), {"OnContextMenu 65535 65535"}, 0},
        {"mouse move, signed", WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-5, 7), {"OnMouseMove -5 7 1"}, 0},
        {"left down", WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4), {"OnMouseDown 3 4 513 1"}, 0},
        {"right down", WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(3, 4), {"OnMouseDown 3 4 516 2"}, 0},
        {"middle up", WM_MBUTTONUP, 0, MAKELPARAM(-3, 4), {"OnMouseUp -3 4 520 0"}, 0},
        {"wheel", WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, -WHEEL_DELTA), MAKELPARAM(300, -2),
            {"OnMouseWheel 300 -2 -120 4"}, 0},
        {"size", WM_SIZE, SIZE_RESTORED, MAKELPARAM(100, 50), {"OnSize 100 50 0"}, 0},
        {"a timer of no record", WM_TIMER, 99, 0, {}, 1},
        {"a message of no handler", WM_APP + 5, 0, 0, {}, 0},
        {"preprocessed", PreprocessedMessage, 0, 0, {"PreProcessMessage"}, 1},
    };
    RecordingWindow window;
    CreatePlain(window);
    ASSERT_NE(window.hwnd, nullptr);
    for (const DispatchCase& c : cases) {
        window.calls.clear();
        SendMessageW(window.hwnd, c.message, c.wParam, c.lParam);
        // What the system's default treatment sends on (activating the
        // window, say) comes after the handlers of the message itself.
        std::vector<std::string> first = window.calls;
        // The log is cut to the expected length only when something is expected. An empty
        // expectation compares the whole log, so any stray handler call fails the case.
        if (!c.calls.empty() && first.size() > c.calls.size())
            first.resize(c.calls.size());
        EXPECT_EQ(Joined(first), Joined(c.calls)) << c.name;
        EXPECT_EQ(window.handled, c.handled) << c.name;
    }

    // Closing is left to the system, which destroys the window.
    window.calls.clear();
    // OnClose defers to the base, which leaves closing to the system. The system then destroys the
    // window.
    SendMessageW(window.hwnd, WM_CLOSE, 0, 0);
    ASSERT_FALSE(window.calls.empty());
    EXPECT_EQ(window.calls.front(), "OnClose");
    EXPECT_FALSE(IsWindow(window.hwnd));
}

// What a plain window's procedure answers: its handler's result when
// handled, the system's otherwise.
TEST(XWindowDispatch, APlainWindowAnswersWithTheHandlersResult)
{
    RecordingWindow window;
    CreatePlain(window);
    window.brush = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    // A handled message is answered with the handler's own LRESULT.
    EXPECT_EQ(SendMessageW(window.hwnd, PreprocessedMessage, 0, 0), PreprocessedResult);
    NMHDR header {window.hwnd, 5, 123};
    EXPECT_EQ(SendMessageW(window.hwnd, WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&header)), NotifyResult);
    EXPECT_EQ(SendMessageW(window.hwnd, WM_CTLCOLORSTATIC, 0, 0), reinterpret_cast<LRESULT>(window.brush));

    HDC dc = GetDC(window.hwnd);
    window.eraseHandled = true;
    // With the base skipped, the erase counts as handled and is answered with 1.
    EXPECT_EQ(SendMessageW(window.hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    window.eraseHandled = false;
    EXPECT_EQ(SendMessageW(window.hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0),
        DefWindowProcW(window.hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0))
        << "unhandled erasing is the system's";
    ReleaseDC(window.hwnd, dc);
}

// A dialog's procedure answers TRUE or FALSE and leaves the result in
// DWL_MSGRESULT, except for the colour messages, whose brush is the answer.
TEST(XWindowDispatch, ADialogAnswersThroughItsResultSlot)
{
    RecordingWindow window;
    // Created without a modal loop, CreateFromTemplate returns 1.
    ASSERT_EQ(window.CreateFromTemplate(TestDialog, nullptr, false), 1);
    ASSERT_NE(window.hwnd, nullptr);
    EXPECT_EQ(window.isDialog, 1);
    // A dialog uses the dialog manager's class, so it registers no XWnd class of its own.
    EXPECT_TRUE(window.ClassName().IsEmpty());
    EXPECT_EQ(window.calls.front(), "OnCreate");
    // The dialog procedure is called directly so its raw TRUE or FALSE is visible, which
    // SendMessage would not show.
    auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window.hwnd, DWLP_DLGPROC));
    ASSERT_NE(procedure, nullptr);

    // lParam carries the window object, which is what WM_INITDIALOG receives at creation.
    EXPECT_EQ(procedure(window.hwnd, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&window)), TRUE)
        << "a base OnCreate still leaves the dialog initialised: the dialog manager sets the focus";
    // OnCancel here only records, and the window survives the command.
    EXPECT_EQ(procedure(window.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0), TRUE) << "Escape is swallowed";
    EXPECT_TRUE(IsWindow(window.hwnd));

    NMHDR header {window.hwnd, 5, 123};
    // DWLP_MSGRESULT is cleared first so that 77 can only come from this call.
    SetWindowLongPtrW(window.hwnd, DWLP_MSGRESULT, 0);
    EXPECT_EQ(procedure(window.hwnd, WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&header)), TRUE);
    EXPECT_EQ(GetWindowLongPtrW(window.hwnd, DWLP_MSGRESULT), NotifyResult);
    EXPECT_EQ(procedure(window.hwnd, PreprocessedMessage, 0, 0), TRUE);
    EXPECT_EQ(GetWindowLongPtrW(window.hwnd, DWLP_MSGRESULT), PreprocessedResult);

    window.brush = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    // A preset 5 must survive, which shows the brush is returned directly and not through the
    // slot.
    SetWindowLongPtrW(window.hwnd, DWLP_MSGRESULT, 5);
    EXPECT_EQ(procedure(window.hwnd, WM_CTLCOLORSTATIC, 0, 0), reinterpret_cast<INT_PTR>(window.brush));
    EXPECT_EQ(GetWindowLongPtrW(window.hwnd, DWLP_MSGRESULT), 5) << "the brush went through DWL_MSGRESULT";
    window.brush = nullptr;
    EXPECT_EQ(procedure(window.hwnd, WM_CTLCOLORSTATIC, 0, 0), FALSE) << "an unanswered colour message";
    EXPECT_EQ(procedure(window.hwnd, WM_PAINT, 0, 0), FALSE) << "painting is left to the dialog manager";

    HWND handle = window.hwnd;
    // Destroy removes the window from the registry and clears hwnd as well.
    window.Destroy();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(FindByHandle(handle), nullptr);
    EXPECT_EQ(window.hwnd, nullptr);
}

// A modal dialog's timers: ids counted up from 1, each fired every 250 ms
// with the lock held (a timer added from inside OnTimer), the dialog's
// result passed on by EndModal; after Destroy the ids start at 1 again.
TEST(XWindowTimers, TimersAreNumberedFromOneAndFireUntilTheWindowGoes)
{
    class TimedDialog : public RecordingWindow {
    public:
        void OnCreate() override
        {
            // The two ids are 1 and 2. Timer 2 ends the dialog, and the id added inside OnTimer is
            // 3.
            timerIds.push_back(AddTimer());
            timerIds.push_back(AddTimer());
            endAfterTimer = timerIds.back();
        }
    };
    TimedDialog window;
    EXPECT_EQ(window.CreateFromTemplate(TestDialog, nullptr, true), 42);
    EXPECT_EQ(window.timerIds, (std::vector<UINT> {1, 2, 3}));
    bool firedBoth = false;
    // The timer handler's data is 0 for these timers, so timer 2's entry reads "OnTimer 2 0".
    for (const std::string& call : window.calls)
        firedBoth = firedBoth || call == "OnTimer 2 0";
    EXPECT_TRUE(firedBoth) << Joined(window.calls);

    // The counter belongs to the window's lifetime: a window created again after Destroy numbers
    // its timers from 1.
    window.Destroy();
    window.timerIds.clear();
    ASSERT_EQ(window.CreateFromTemplate(TestDialog, nullptr, false), 1);
    EXPECT_EQ(window.timerIds, (std::vector<UINT> {1, 2})) << "the ids of the window before were kept";
    window.Destroy();
    EXPECT_EQ(window.AddTimer(), 0u) << "a timer without a window";
}

TEST(XWindowGeometry, MoveToKeepsTheSizeAndTheCoordinatesLeftAlone)
{
    RecordingWindow window;
    CreatePlain(window);
    const struct {
        int x, y;
        RECT expected;
    } moves[] = {
        {KeepCoordinate, 40, {10, 40, 110, 90}},
        {KeepCoordinate, KeepCoordinate, {10, 40, 110, 90}},
        {30, KeepCoordinate, {30, 40, 130, 90}},
        {-20, 5, {-20, 5, 80, 55}},
    };
    for (const auto& move : moves) {
        window.MoveTo(move.x, move.y);
        RECT rect = window.GetRect();
        EXPECT_TRUE(EqualRect(&rect, &move.expected)) << "MoveTo(" << move.x << ", " << move.y << ") gave " << rect.left
                                                      << "," << rect.top << " " << rect.right << "," << rect.bottom;
    }
    EXPECT_EQ(window.GetWidth(), 100);
    EXPECT_EQ(window.GetHeight(), 50);
    // After Destroy, GetRect returns an empty rectangle.
    window.Destroy();
    RECT none = window.GetRect();
    EXPECT_TRUE(IsRectEmpty(&none));
}

// Each plain window registers a class of its own, numbered in creation
// order, and unregisters it when it goes.
TEST(XWindowClasses, EachPlainWindowHasItsOwnNumberedClass)
{
    RecordingWindow first;
    RecordingWindow second;
    CreatePlain(first);
    CreatePlain(second);
    const std::wstring firstName = first.ClassName().Text();
    const std::wstring secondName = second.ClassName().Text();
    // The names are "XWnd" followed by a decimal number; substr(4) skips the prefix, and the
    // second window's number is the first's plus 1.
    ASSERT_EQ(firstName.rfind(L"XWnd", 0), 0u);
    EXPECT_EQ(std::stoi(secondName.substr(4)), std::stoi(firstName.substr(4)) + 1);
    EXPECT_EQ(FindByHandle(first.hwnd), &first);
    EXPECT_EQ(FindByHandle(second.hwnd), &second);

    first.Destroy();
    WNDCLASSEXW info {};
    info.cbSize = sizeof info;
    // Destroying the first window unregisters only its own class; the second window's class must
    // remain with its style bits.
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), firstName.c_str(), &info));
    EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), secondName.c_str(), &info));
    EXPECT_EQ(info.style, static_cast<UINT>(CS_DBLCLKS | CS_OWNDC | CS_DROPSHADOW));
}

// At the test display's 96 DPI the scale is 100 %; dialog units follow the
// dialog's font.
TEST(XWindowScaling, ScaleAndDialogUnitsAtTheDisplaysDpi)
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // The checks below assume the 96 DPI display, where ScaleForDpi returns its argument
    // unchanged.
    ASSERT_EQ(dpi, 96) << "the test prefix's display is expected at 96 DPI";
    EXPECT_EQ(ScaleForDpi(100), 100);
    EXPECT_EQ(ScaleForDpi(21), 21);

    RecordingWindow window;
    ASSERT_EQ(window.CreateFromTemplate(TestDialog, nullptr, false), 1);
    // MapDialogRect converts the dialog units using the dialog's own font. The framework's
    // conversion must give the same pixels.
    RECT units {0, 0, 200, 100};
    MapDialogRect(window.hwnd, &units);
    EXPECT_EQ(DialogUnitsToPixelsX(200, window.hwnd), units.right);
    EXPECT_EQ(DialogUnitsToPixelsY(100, window.hwnd), units.bottom);
    EXPECT_GT(DialogUnitsToPixelsX(200, window.hwnd), 200) << "8-point dialog units are wider than a pixel";
}

} // namespace
