#include "wizard/licensewindow.h"

#include "core/xfile.h"
#include "payload/installsource.h"
#include "res/dialogs.h"
#include "settings/installsettings.h"
#include "wizard/dialogchrome.h"

#include <cstring>
#include <memory>

namespace {

const WCHAR Title[] = L"Installer";
const WCHAR Heading[] = L"License";
const WCHAR TermsFile[] = L"setup.lic";
constexpr int HeadingSize = 26;
constexpr int HeadingLeftUnits = 25;
constexpr int HeadingTopUnits = 20;

// The text of `size` bytes in `codePage`; false when, with
// MB_ERR_INVALID_CHARS, they are not valid there.
bool DecodeCodePage(UINT codePage, DWORD flags, const char* bytes, int size, XString& text)
{
    const int units = MultiByteToWideChar(codePage, flags, bytes, size, nullptr, 0);
    if (units == 0 && size > 0)
        return false;
    std::unique_ptr<WCHAR[]> wide(new WCHAR[units + 1]);
    MultiByteToWideChar(codePage, flags, bytes, size, wide.get(), units);
    wide[units] = 0;
    text = XString(wide.get());
    return true;
}

XString DecodeUtf16(const unsigned char* bytes, int size, bool bigEndian)
{
    const int units = size / 2;
    const int highByte = bigEndian ? 0 : 1;
    std::unique_ptr<WCHAR[]> wide(new WCHAR[units + 1]);
    for (int i = 0; i < units; ++i)
        wide[i] = static_cast<WCHAR>(bytes[2 * i + highByte] << 8 | bytes[2 * i + 1 - highByte]);
    wide[units] = 0;
    return XString(wide.get());
}

bool HasNonAsciiByte(const unsigned char* bytes, int size)
{
    for (int i = 0; i < size; ++i)
        if (bytes[i] >= 0x80)
            return true;
    return false;
}

bool StartsWith(const unsigned char* bytes, int size, const unsigned char* mark, int markSize)
{
    return size >= markSize && memcmp(bytes, mark, markSize) == 0;
}

// The terms as the package author saved them. A byte-order mark says
// UTF-16 (either byte order) or UTF-8. Without one, bytes that are valid
// UTF-8 and hold a character beyond ASCII are UTF-8: text in an ANSI code
// page is hardly ever valid UTF-8 by chance. The rest is the ANSI code page.
XString DecodeTerms(const char* text, int size)
{
    static const unsigned char Utf16Le[] = {0xFF, 0xFE};
    static const unsigned char Utf16Be[] = {0xFE, 0xFF};
    static const unsigned char Utf8[] = {0xEF, 0xBB, 0xBF};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (StartsWith(bytes, size, Utf16Le, sizeof Utf16Le))
        return DecodeUtf16(bytes + sizeof Utf16Le, size - static_cast<int>(sizeof Utf16Le), false);
    if (StartsWith(bytes, size, Utf16Be, sizeof Utf16Be))
        return DecodeUtf16(bytes + sizeof Utf16Be, size - static_cast<int>(sizeof Utf16Be), true);
    XString terms;
    if (StartsWith(bytes, size, Utf8, sizeof Utf8)
        && DecodeCodePage(CP_UTF8, 0, text + sizeof Utf8, size - static_cast<int>(sizeof Utf8), terms))
        return terms;
    if (HasNonAsciiByte(bytes, size) && DecodeCodePage(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, terms))
        return terms;
    DecodeCodePage(CP_ACP, 0, text, size, terms);
    return terms;
}

// Empty when the file cannot be read.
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
    std::unique_ptr<char[]> bytes(new char[length]);
    const int read = static_cast<int>(file.Read(bytes.get(), static_cast<uint32_t>(length)));
    return DecodeTerms(bytes.get(), read);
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
    HDC dc = OpenPaintedSurface(background_, Title);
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
