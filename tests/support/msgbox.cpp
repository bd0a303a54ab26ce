/*
 * Finds, reads and answers Win32 message boxes for the tests. A box is a visible #32770 dialog
 * that has the message text control and at least one standard button. Inspect reads a box's
 * caption, text, visible buttons and icon into a ShownBox. It knows the icon by its handle when
 * that is shared with this process, and otherwise by comparing a screenshot of the icon control
 * with the system icons drawn here. BoxAnswerer runs a watcher thread that clicks scripted replies
 * in order and records every box and problem; Finish reports those problems as test failures on
 * the calling thread after joining it. BoxSweeper dismisses every box of one process, and
 * BoxDismisser hooks this thread's window activations to close its own boxes as they open.
 */
#include "msgbox.h"

#include "screenshot.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <vector>

namespace {

const WCHAR DialogClass[] = L"#32770";
// Id of the control holding the box's message: Inspect reads the text from it, and WaitUntilReady
// waits for it to exist.
const int TextControlId = 0xFFFF;
// The icon's static control: id 20 on Windows, stc1 (0x440) on Wine.
const int IconControlIds[] = {0x14, 0x440};
// Interval between looks in every polling loop here.
const DWORD PollMs = 20;
// The most any one sent message may block, so a hung box cannot stall the test for longer.
const UINT MessageTimeoutMs = 5000;

struct ButtonInfo {
    int id;
    const char* name;
};

// Inspect and HasBoxButton go through this table, so a button not listed here is never described
// and never makes a dialog a box.
const ButtonInfo Buttons[] = {
    {IDOK, "OK"},
    {IDCANCEL, "Cancel"},
    {IDABORT, "Abort"},
    {IDRETRY, "Retry"},
    {IDIGNORE, "Ignore"},
    {IDYES, "Yes"},
    {IDNO, "No"},
    {IDTRYAGAIN, "Try Again"},
    {IDCONTINUE, "Continue"},
};

// Unknown ids print as "?" rather than failing, so a description can always be built.
const char* ButtonName(int id)
{
    for (const ButtonInfo& button : Buttons) {
        if (button.id == id)
            return button.name;
    }
    return "?";
}

const char* IconName(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::None:
        return "no icon";
    case BoxIcon::Information:
        return "information icon";
    case BoxIcon::Warning:
        return "warning icon";
    case BoxIcon::Error:
        return "error icon";
    case BoxIcon::Question:
        return "question icon";
    case BoxIcon::Unknown:
        return "unknown icon";
    }
    return "?";
}

std::string Printed(const std::wstring& text)
{
    // gtest's printer quotes and escapes the wide text, so odd characters in a caption stay
    // readable in failure messages.
    return ::testing::PrintToString(text);
}

// A system icon drawn as a box draws it: 32 by 32 at (0, 0) on the box's
// background; pixels as 0x00RRGGBB.
std::vector<uint32_t> DrawnIcon(LPCWSTR resource, COLORREF background)
{
    constexpr int Size = 32;
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = Size;
    // A negative height makes the DIB top-down, so row y starts at pixel y * 32, in the same order
    // as CaptureWindow's pixels.
    info.bmiHeader.biHeight = -Size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> pixels;
    if (bitmap) {
        HGDIOBJ previous = SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(background);
        RECT all {0, 0, Size, Size};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        // The shared system icon is drawn at 32 by 32 over the filled background, so its
        // transparent pixels take the background colour.
        DrawIconEx(dc, 0, 0, LoadIconW(nullptr, resource), Size, Size, 0, nullptr, DI_NORMAL);
        // Pending GDI drawing is flushed before the bits are read directly.
        GdiFlush();
        pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + Size * Size);
        // The top byte is cleared, so comparisons ignore whatever GDI left there.
        for (uint32_t& pixel : pixels)
            pixel &= 0xFFFFFF;
        SelectObject(dc, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    return pixels;
}

// Each of the three channels may differ by at most 24: 0x80 against 0x98 still counts as close,
// but 0x80 against 0x99 does not.
bool CloseColours(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16}) {
        int difference = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (difference > 24 || difference < -24)
            return false;
    }
    return true;
}

// Whether the icon control's picture shows what this process draws for
// the system icon: for a box of another process, whose icon handles mean
// nothing here.
bool ShowsIcon(const Screenshot& shot, LPCWSTR resource)
{
    if (shot.width < 32 || shot.height < 32)
        return false;
    // The control's corner pixel is taken as its background, so the expected picture is drawn on
    // the same colour.
    const std::vector<uint32_t> expected = DrawnIcon(resource, shot.At(0, 0));
    if (expected.empty())
        return false;
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (!CloseColours(shot.pixels[static_cast<size_t>(y) * shot.width + x], expected[y * 32 + x]))
                ++differing;
        }
    }
    // At most 32 of the 1024 pixels, about 3 percent, may be outside the tolerance.
    return differing <= 32;
}

BoxIcon IconOf(HWND box)
{
    struct Known {
        LPCWSTR resource;
        BoxIcon icon;
    };
    const Known known[] = {
        {IDI_INFORMATION, BoxIcon::Information},
        {IDI_WARNING, BoxIcon::Warning},
        {IDI_ERROR, BoxIcon::Error},
        {IDI_QUESTION, BoxIcon::Question},
    };
    // The first visible icon control that holds an icon decides the answer; the two ids cover both
    // platforms.
    for (int id : IconControlIds) {
        HWND control = GetDlgItem(box, id);
        if (!control || !IsWindowVisible(control))
            continue;
        DWORD_PTR shown = 0;
        // On a timeout or failure `shown` stays zero, and the control is skipped.
        SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, MessageTimeoutMs, &shown);
        if (!shown)
            continue;
        // System icons are shared, so the box shows the very handle LoadIcon gives us.
        for (const Known& candidate : known) {
            if (reinterpret_cast<HICON>(shown) == LoadIconW(nullptr, candidate.resource))
                return candidate.icon;
        }
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        // Only boxes of another process go on to the picture comparison; for this process the
        // handle comparison is final.
        if (owner == GetCurrentProcessId())
            return BoxIcon::Unknown;
        // A box just shown may not have painted its icon yet.
        Screenshot shot;
        if (!CapturePainted(control, shot))
            return BoxIcon::Unknown;
        for (const Known& candidate : known) {
            if (ShowsIcon(shot, candidate.resource))
                return candidate.icon;
        }
        return BoxIcon::Unknown;
    }
    // No visible control with an icon was found, so the box has none.
    return BoxIcon::None;
}

struct BoxSearch {
    DWORD processId;
    HWND found;
};

// A message box is a dialog with its text control and a message box's
// buttons: the installer's own windows are dialogs too, without the text
// control (the container's progress window has a Cancel button).
bool HasBoxButton(HWND window)
{
    if (!GetDlgItem(window, TextControlId))
        return false;
    for (const ButtonInfo& button : Buttons) {
        if (GetDlgItem(window, button.id))
            return true;
    }
    return false;
}

// EnumWindows calls this for top-level windows. Returning FALSE stops the enumeration at the first
// box of the process, which is kept in the search.
BOOL CALLBACK CheckForBox(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<BoxSearch*>(param);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == search->processId && WindowClass(window) == DialogClass && IsWindowVisible(window)
        && HasBoxButton(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

bool WaitUntilGone(HWND box, DWORD patienceMs)
{
    // True once the box is destroyed or hidden, and false while it is still shown after
    // patienceMs. The unsigned tick difference stays right across a wrap of GetTickCount.
    DWORD start = GetTickCount();
    while (IsWindow(box) && IsWindowVisible(box)) {
        if (GetTickCount() - start > patienceMs)
            return false;
        Sleep(PollMs);
    }
    return true;
}

// A box is found as soon as it is visible, which can be before the thread
// that shows it has filled it in; clicked then, the click may be lost. It
// is ready once that thread has reached the box's message loop (it then
// answers a sent message) and the box shows the same caption and text on
// two looks in a row, as a user would see it settle.
ShownBox WaitUntilReady(HWND box, DWORD patienceMs)
{
    ShownBox last;
    DWORD start = GetTickCount();
    for (bool first = true;; first = false) {
        DWORD_PTR ignored = 0;
        // Returns only after the box's thread has handled a message, or after the timeout; the
        // result itself is not needed.
        SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, MessageTimeoutMs, &ignored);
        ShownBox seen = Inspect(box);
        bool filledIn = !seen.caption.empty() && GetDlgItem(box, TextControlId) != nullptr;
        // Example: on the first look the caption is empty, so the loop goes on; the second look is
        // filled in but differs from the first; the third equals the second and is returned. A box
        // is never accepted on its first look. After a timeout, or once the window is gone, the
        // latest look is returned as it stands.
        if ((filledIn && !first && seen == last) || GetTickCount() - start > patienceMs || !IsWindow(box))
            return seen;
        last = seen;
        Sleep(PollMs);
    }
}

// As a user would: a click on the button itself.
bool Click(HWND box, int button)
{
    HWND control = GetDlgItem(box, button);
    if (!control || !IsWindowVisible(control))
        return false;
    DWORD_PTR ignored = 0;
    // BM_CLICK puts the button through a press and release, so the dialog gets the same
    // notification as from a mouse click. True is returned even if the send timed out.
    SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, MessageTimeoutMs, &ignored);
    return true;
}

std::string Describe(const ShownBox& box)
{
    std::ostringstream text;
    PrintTo(box, &text);
    return text.str();
}

// OK, or whatever else ends the box without a decision.
bool Dismiss(HWND box)
{
    // The buttons are tried in order, and the first one present is clicked: a Yes/No box gets No
    // and a Retry/Cancel box gets Cancel.
    return Click(box, IDOK) || Click(box, IDCANCEL) || Click(box, IDNO);
}

} // namespace

std::wstring WindowText(HWND window)
{
    if (!window)
        return L"";
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, MessageTimeoutMs, &length))
        return L"";
    // One more than the length, for the terminator that WM_GETTEXT writes within the given size.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
        MessageTimeoutMs, &copied);
    // Trimmed to what was copied. That is shorter if the text shrank between the two messages, and
    // empty if the second send failed.
    text.resize(copied);
    return text;
}

std::wstring WindowClass(HWND window)
{
    // A failing call leaves the buffer zeroed, which gives an empty name.
    WCHAR name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

HWND FindMessageBox(DWORD processId)
{
    BoxSearch search {processId, nullptr};
    EnumWindows(CheckForBox, reinterpret_cast<LPARAM>(&search));
    // Null when no top-level window matches.
    return search.found;
}

ShownBox Inspect(HWND box)
{
    ShownBox seen;
    seen.caption = WindowText(box);
    seen.text = WindowText(GetDlgItem(box, TextControlId));
    for (const ButtonInfo& button : Buttons) {
        HWND control = GetDlgItem(box, button.id);
        // Only visible buttons count, the same rule Click uses.
        if (control && IsWindowVisible(control))
            seen.buttons.insert(button.id);
    }
    seen.icon = IconOf(box);
    return seen;
}

bool operator==(const ShownBox& a, const ShownBox& b)
{
    // Compares everything Inspect fills in, so WaitUntilReady also waits for the icon to be
    // stable.
    return a.caption == b.caption && a.text == b.text && a.buttons == b.buttons && a.icon == b.icon;
}

// Prints, for example, {caption L"Setup", text L"Go on?", buttons Yes/No, question icon}.
void PrintTo(const ShownBox& box, std::ostream* os)
{
    *os << "{caption " << Printed(box.caption) << ", text " << Printed(box.text) << ", buttons";
    const char* separator = " ";
    for (int id : box.buttons) {
        *os << separator << ButtonName(id);
        separator = "/";
    }
    if (box.buttons.empty())
        *os << " none";
    *os << ", " << IconName(box.icon) << "}";
}

BoxAnswerer::BoxAnswerer(std::vector<BoxReply> replies, DWORD patienceMs)
    : replies_(std::move(replies))
    , patienceMs_(patienceMs)
{
    // The thread starts last, after replies_ and patienceMs_ are set, because Watch reads them at
    // once.
    watcher_ = std::thread(&BoxAnswerer::Watch, this);
}

BoxAnswerer::~BoxAnswerer()
{
    // A test that already called Finish got its boxes and its failures; otherwise the destructor
    // joins the thread and reports here.
    if (!finished_)
        Finish();
}

std::vector<ShownBox> BoxAnswerer::Finish()
{
    finished_ = true;
    stop_ = true;
    // The thread is joined before shared state is read, so the watcher no longer writes problems_,
    // shown_ or answered_.
    if (watcher_.joinable())
        watcher_.join();
    // After a timeout the shortfall was already reported, so it is not reported twice. Example: 3
    // replies and 2 boxes, with no timeout, give "expected 3 message box(es), 2 appeared".
    if (answered_ < replies_.size() && !gaveUp_) {
        problems_.push_back("expected " + std::to_string(replies_.size()) + " message box(es), "
            + std::to_string(answered_) + " appeared");
    }
    for (const std::string& problem : problems_)
        ADD_FAILURE() << problem;
    // Cleared so nothing is reported a second time.
    problems_.clear();
    return shown_;
}

void BoxAnswerer::Watch()
{
    DWORD waitingSince = GetTickCount();
    while (!stop_) {
        HWND box = FindMessageBox();
        if (box) {
            Answer(box);
            // Patience restarts after every box, so it limits the gap between boxes, not the whole
            // run.
            waitingSince = GetTickCount();
            continue;
        }
        // Reported once. After giving up, every later box is treated as unexpected.
        if (!gaveUp_ && answered_ < replies_.size() && GetTickCount() - waitingSince > patienceMs_) {
            problems_.push_back("message box " + std::to_string(answered_ + 1) + " did not appear within "
                + std::to_string(patienceMs_) + " ms");
            gaveUp_ = true;
        }
        Sleep(PollMs);
    }
    // The code under test has returned, so any box still up was shown by
    // something that outlives it; close it so the process can go on.
    const int lastSweeps = 10;
    for (int sweep = 0; sweep < lastSweeps; ++sweep) {
        HWND box = FindMessageBox();
        if (!box)
            break;
        Answer(box);
    }
}

void BoxAnswerer::Answer(HWND box)
{
    ShownBox seen = WaitUntilReady(box, patienceMs_);
    shown_.push_back(seen);
    // Replies are used strictly in order, one per box, and none are used after giving up.
    bool scripted = !gaveUp_ && answered_ < replies_.size();
    bool clicked = false;
    if (scripted) {
        // The reply counts as used even when its button is missing, so later boxes keep their own
        // replies.
        const BoxReply& reply = replies_[answered_++];
        // Runs while the box is still up, before the click, so a test can look at the state while
        // the box waits.
        if (reply.meanwhile)
            reply.meanwhile();
        clicked = Click(box, reply.button);
        if (!clicked)
            problems_.push_back(
                std::string("message box has no ") + ButtonName(reply.button) + " button: " + Describe(seen));
    } else {
        problems_.push_back("unexpected message box: " + Describe(seen));
        clicked = Dismiss(box);
    }
    // A box without the wanted button is still closed, so the code under test can go on.
    if (!clicked)
        PostMessageW(box, WM_CLOSE, 0, 0);
    if (!WaitUntilGone(box, patienceMs_)) {
        problems_.push_back("message box did not close: " + Describe(seen));
        // One last attempt, whose outcome is not checked again.
        PostMessageW(box, WM_CLOSE, 0, 0);
        WaitUntilGone(box, patienceMs_);
    }
}

BoxSweeper::BoxSweeper(DWORD processId)
    : processId_(processId)
    , watcher_(&BoxSweeper::Watch, this)
{
}

BoxSweeper::~BoxSweeper()
{
    Finish();
}

std::vector<ShownBox> BoxSweeper::Finish()
{
    stop_ = true;
    if (watcher_.joinable())
        watcher_.join();
    return seen_;
}

void BoxSweeper::Watch()
{
    for (;;) {
        // stop_ is read before the search, so one full search still follows a stop request, and a
        // box shown just before Finish is not missed.
        bool stopping = stop_;
        if (HWND box = FindMessageBox(processId_)) {
            // Each box is recorded in the order found, once it has settled.
            seen_.push_back(WaitUntilReady(box, MessageTimeoutMs));
            if (!Dismiss(box))
                PostMessageW(box, WM_CLOSE, 0, 0);
            WaitUntilGone(box, MessageTimeoutMs);
            continue;
        }
        if (stopping)
            return;
        Sleep(PollMs);
    }
}

// Only one dismisser works at a time: the hook procedure is static and reaches its instance
// through this pointer.
BoxDismisser* BoxDismisser::active_ = nullptr;

BoxDismisser::BoxDismisser()
    : hook_(SetWindowsHookExW(WH_CBT, OnWindowEvent, nullptr, GetCurrentThreadId()))
{
    if (!hook_)
        ADD_FAILURE() << "cannot watch this thread's windows";
    active_ = this;
}

BoxDismisser::~BoxDismisser()
{
    if (hook_)
        UnhookWindowsHookEx(hook_);
    active_ = nullptr;
}

LRESULT CALLBACK BoxDismisser::OnWindowEvent(int code, WPARAM wParam, LPARAM lParam)
{
    HWND window = reinterpret_cast<HWND>(wParam);
    // Wine also reports the activation of other processes' windows here.
    bool ours = GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
    if (active_ && ours && code == HCBT_ACTIVATE && WindowClass(window) == DialogClass && HasBoxButton(window)
        && window != active_->lastBox_) {
        active_->lastBox_ = window;
        active_->seen_.push_back(Inspect(window));
        int button = GetDlgItem(window, IDOK) ? IDOK : IDCANCEL;
        // Posted rather than sent, so the box's own message loop handles the click after the
        // activation is done, not inside the hook.
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
            reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
    }
    // Cleared when that box is destroyed, so a later box that gets the same handle is still
    // handled.
    if (active_ && code == HCBT_DESTROYWND && window == active_->lastBox_)
        active_->lastBox_ = nullptr;
    // The event is always passed on, so other hooks still see it.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
