#include "wizard/licensewindow.h"

#include "core/xfile.h"
#include "payload/installsource.h"
#include "res/dialogs.h"
#include "script/installsettings.h"
#include "wizard/dialogchrome.h"

#include <memory>

namespace {

const WCHAR Title[] = L"Installer";
const WCHAR Heading[] = L"License";
const WCHAR TermsFile[] = L"setup.lic";
constexpr int HeadingSize = 26;
constexpr int HeadingLeftUnits = 25;
constexpr int HeadingTopUnits = 20;

// The terms as the package author stored them, read in the system's ANSI
// code page; empty when the file cannot be read.
XString ReadTerms()
{
    const InstallSource* source = Settings().installSource;
    if (!source)
        return XString();
    XString path = source->TempFolderPath();
    path += TermsFile;
    XFile file(path);
    file.Open(GENERIC_READ, OPEN_EXISTING, false);
    if (!file.IsOpen())
        return XString();
    const uint64_t size = file.Size();
    if (size == 0 || size > 0x7FFFFFFF)
        return XString();
    const int length = static_cast<int>(size);
    std::unique_ptr<char[]> bytes(new char[length + 1]);
    const int read = static_cast<int>(file.Read(bytes.get(), static_cast<uint32_t>(length)));
    bytes[read] = 0;
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes.get(), read, nullptr, 0);
    std::unique_ptr<WCHAR[]> text(new WCHAR[units + 1]);
    MultiByteToWideChar(CP_ACP, 0, bytes.get(), read, text.get(), units);
    text[units] = 0;
    return XString(text.get());
}

} // namespace

// A multiline box closes its window on Escape by itself; the window stays
// open on Escape, wherever the focus is.
LRESULT dlgLicense::TermsText::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM, int* handled)
{
    if ((message == WM_KEYDOWN || message == WM_CHAR) && wParam == VK_ESCAPE)
        *handled = 1;
    return 0;
}

void dlgLicense::_CmdClose::OnClick(int)
{
    owner->EndModal(1);
}

dlgLicense::dlgLicense(HWND parent)
{
    closeButton_.owner = this;
    CreateFromTemplate(IDD_LICENSE, parent, true);
}

dlgLicense::~dlgLicense()
{
    Destroy();
}

void dlgLicense::OnCreate()
{
    SetWindowTextW(hwnd, MessageCaption());
    GiveDialogShape(*this);
    backgroundBrush_.Create(DialogWhite, nullptr);
    PaintDialogBackground(*this, background_, backgroundBrush_);
    HDC dc = background_.Dc();
    DrawTabTitle(dc, *this, Title);
    DrawTextAt(dc, DialogUnitsToPixelsX(HeadingLeftUnits, hwnd), DialogUnitsToPixelsY(HeadingTopUnits, hwnd), Heading,
        HeadingSize, DialogText);
    ShowTerms();
    AddCloseButton(buttons_, closeButton_, *this, background_);
}

void dlgLicense::ShowTerms()
{
    XString terms = ReadTerms();
    if (!terms.IsEmpty())
        SetWindowTextW(GetItem(IDC_LICENSE_TEXT), terms);
    termsText_.Subclass(GetItem(IDC_LICENSE_TEXT));
}

void dlgLicense::OnOK()
{
    EndModal(1);
}

void dlgLicense::OnClose()
{
    EndModal(0);
}

void dlgLicense::OnDestroy()
{
    buttons_.DestroyAll();
}

void dlgLicense::OnEraseBkgnd(HDC dc)
{
    background_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
}

LRESULT dlgLicense::PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut)
{
    LRESULT result = buttons_.HandleParentMessage(window, message, wParam, lParam, handledOut);
    return *handledOut ? result : 0;
}
