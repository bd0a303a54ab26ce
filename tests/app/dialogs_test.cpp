// The runtime's dialog templates, made into real windows by the dialog
// manager straight from zelto-setup.exe's resources.
#include "res/dialogs.h"

#include "msgbox.h"
#include "process.h"
#include "text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace {

// In units, right and bottom hold the control's width and height, not its far edges.
struct ExpectedControl {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text;
    RECT units; // left, top, width, height in dialog units
    DWORD styleBits; // must all be set
    // False means the template creates the control hidden, without WS_VISIBLE.
    bool visible;
};

// controls lists every child window the dialog must have; their count is compared exactly.
struct ExpectedDialog {
    int id;
    SIZE units;
    DWORD styleBits;
    std::vector<ExpectedControl> controls;
};

// Returning FALSE for every message leaves all handling to the dialog manager, so the test sees
// the templates as created.
INT_PTR CALLBACK QuietDialog(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

TEST(DialogTemplates, EachDialogHasItsSizeStyleAndControls)
{
    // The progress bar and SysLink classes must be registered before the templates that use them
    // are created; otherwise CreateDialogParamW fails for those dialogs.
    INITCOMMONCONTROLSEX controls {sizeof controls, ICC_PROGRESS_CLASS | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
    std::wstring setup = ProgramFolder() + L"zelto-setup.exe";
    HMODULE module = LoadLibraryExW(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module) << "cannot load " << Narrow(setup);

    // Every dialog must be a visible popup; the install dialog must also have a system menu.
    const DWORD popup = WS_POPUP | WS_VISIBLE;
    const ExpectedDialog dialogs[] = {
        {IDD_INSTALL, {399, 238}, popup | WS_SYSMENU,
            {{IDC_PROGRESS, L"msctls_progress32", L"", {25, 116, 348, 14}, 0, false},
                {IDC_INSTALL, L"Button", L"Install", {320, 211, 54, 16}, 0, true},
                {IDC_INSTALL_CANCEL, L"Button", L"Cancel", {263, 211, 54, 16}, 0, true},
                {IDC_FOLDER, L"Edit", L"", {25, 116, 306, 14}, ES_READONLY | ES_AUTOHSCROLL, true},
                {IDC_CHOOSE, L"Button", L"Choose", {331, 116, 42, 15}, 0, true},
                {IDC_LICENSE_LINK, L"SysLink", L"<a>Read License Agreement</a>", {27, 171, 108, 14}, 0, false}}},
        {IDD_LICENSE, {399, 268}, popup,
            {{IDOK, L"Button", L"Close", {175, 243, 50, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON, true},
                {IDC_LICENSE_TEXT, L"Edit", L"", {25, 39, 348, 193},
                    ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, true}}},
        {IDD_CONTAINER, {316, 144}, popup, {{IDCANCEL, L"Button", L"Cancel", {133, 123, 50, 14}, 0, true}}},
        {IDD_UNINSTALL, {399, 238}, popup,
            {{IDOK, L"Button", L"Uninstall", {320, 211, 54, 16}, BS_DEFPUSHBUTTON, true},
                {IDCANCEL, L"Button", L"Cancel", {263, 211, 54, 16}, 0, true},
                {IDC_PROGRESS, L"msctls_progress32", L"", {25, 116, 348, 14}, 0, false}}},
        {IDD_FOCUS, {316, 144}, popup, {}},
    };
    for (const ExpectedDialog& d : dialogs) {
        // Each dialog is created modeless and without an owner, straight from the module's
        // template.
        HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(d.id), nullptr, QuietDialog, 0);
        ASSERT_TRUE(dialog) << "template " << d.id << " did not make a window";
        LONG style = GetWindowLongW(dialog, GWL_STYLE);
        EXPECT_EQ(style & d.styleBits, static_cast<LONG>(d.styleBits)) << "template " << d.id;
        // WS_CAPTION is WS_BORDER together with WS_DLGFRAME, so this requires neither bit to be
        // set.
        EXPECT_EQ(style & WS_CAPTION, 0) << "template " << d.id << " has a title bar";
        // MapDialogRect converts dialog units to pixels using this dialog's own font. The result
        // is compared with the client area, so frame borders do not count.
        RECT size {0, 0, d.units.cx, d.units.cy};
        MapDialogRect(dialog, &size);
        RECT client {};
        GetClientRect(dialog, &client);
        EXPECT_EQ(client.right, size.right) << "template " << d.id << " width";
        EXPECT_EQ(client.bottom, size.bottom) << "template " << d.id << " height";

        // Every direct child is counted, so an extra control missing from the table fails too;
        // IDD_FOCUS must have none.
        int children = 0;
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            ++children;
        EXPECT_EQ(children, static_cast<int>(d.controls.size())) << "template " << d.id << " control count";
        for (const ExpectedControl& c : d.controls) {
            HWND control = GetDlgItem(dialog, c.id);
            ASSERT_TRUE(control) << "template " << d.id << " has no control " << c.id;
            const std::string where = "template " + std::to_string(d.id) + ", control " + std::to_string(c.id);
            // Window class names are compared ignoring case, since Windows matches class names
            // without regard to case.
            EXPECT_EQ(_wcsicmp(WindowClass(control).c_str(), c.windowClass), 0)
                << where << ": " << Narrow(WindowClass(control));
            // The SysLink's text is not compared; the table's markup text for it goes unchecked.
            if (WindowClass(control) != L"SysLink") {
                EXPECT_EQ(WindowText(control), c.text) << where;
            }
            LONG controlStyle = GetWindowLongW(control, GWL_STYLE);
            EXPECT_EQ(controlStyle & c.styleBits, static_cast<LONG>(c.styleBits)) << where << " style";
            EXPECT_EQ((controlStyle & WS_VISIBLE) != 0, c.visible) << where << " visibility";
            // The progress bar keeps no trace of its template border once
            // created, so only the edit boxes are checked for theirs.
            if (c.windowClass == std::wstring(L"Edit")) {
                // Either WS_BORDER or a static or client edge counts as the edit box's border.
                LONG extended = GetWindowLongW(control, GWL_EXSTYLE);
                EXPECT_TRUE((controlStyle & WS_BORDER) || (extended & (WS_EX_STATICEDGE | WS_EX_CLIENTEDGE)))
                    << where << " has no border";
            }
            // The dialog manager converts position and size apart.
            RECT position {c.units.left, c.units.top, c.units.right, c.units.bottom};
            // Because right and bottom hold the width and height, they convert to pixel sizes and
            // are compared against the actual extents below.
            MapDialogRect(dialog, &position);
            RECT actual {};
            GetWindowRect(control, &actual);
            // GetWindowRect gives screen coordinates; mapping the rectangle's two points puts them
            // in the dialog's client coordinates, where the template's positions are measured.
            MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&actual), 2);
            EXPECT_EQ(actual.left, position.left) << where << " x";
            EXPECT_EQ(actual.top, position.top) << where << " y";
            EXPECT_EQ(actual.right - actual.left, position.right) << where << " width";
            EXPECT_EQ(actual.bottom - actual.top, position.bottom) << where << " height";
        }
        // Each dialog is destroyed before the next one is created, so only one exists at a time.
        DestroyWindow(dialog);
    }
    FreeLibrary(module);
}

} // namespace
