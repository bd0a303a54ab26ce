/*
 * Runs the Install For page modally. OnCreate paints the title, heading and project name into
 * background_, checks the radio button matching `choice` and brings the window to the front. OK
 * reads the radio buttons back into choice and Cancel sets Cancelled; both end the page with
 * EndModal(0).
 */
#include "wizard/installforwindow.h"

#include "res/dialogs.h"
#include "settings/installsettings.h"

namespace {

const WCHAR Title[] = L"Installer";
const WCHAR Heading[] = L"Install For";

} // namespace

dlgInstallFor::dlgInstallFor(const WCHAR* projectName, Choice first)
    : choice(first)
    , projectName_(projectName)
{
    CreateFromTemplate(IDD_INSTALL_FOR, nullptr, true);
}

dlgInstallFor::~dlgInstallFor()
{
    Destroy();
}

void dlgInstallFor::OnCreate()
{
    HDC dc = OpenPaintedSurface(background_, Title);
    DrawHeading(dc, *this, Heading);
    DrawProjectLine(dc, *this, projectName_);
    // Any first choice other than User, Cancelled included, checks the machine button.
    const int chosen = choice == Choice::User ? IDC_FOR_USER : IDC_FOR_MACHINE;
    CheckRadioButton(hwnd, IDC_FOR_MACHINE, IDC_FOR_USER, chosen);
    SetActiveWindow(hwnd);
    SetForegroundWindow(hwnd);
    // Posted: the dialog manager gives the first control the focus once
    // this returns. Enter then goes on with the choice shown.
    PostMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetItem(IDOK)), TRUE);
}

void dlgInstallFor::OnEraseBkgnd(HDC dc)
{
    background_.Draw(dc, 0, 0, -1, -1, 0, 0, SRCCOPY);
}

void dlgInstallFor::OnOK()
{
    choice = IsDlgButtonChecked(hwnd, IDC_FOR_USER) == BST_CHECKED ? Choice::User : Choice::Machine;
    EndModal(0);
}

void dlgInstallFor::OnCancel()
{
    choice = Choice::Cancelled;
    EndModal(0);
}
