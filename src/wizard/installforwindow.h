// The wizard's first page for a setup that installs for the machine or for
// one user, as the user chooses ("[Install For]" either, no "--scope=" on
// the command line): who the install is for, before anything asks for
// administrator rights. It shows in the user's own process; the rest of
// the wizard follows in this process (for the user alone) or in the
// elevated copy (for everyone).
#pragma once

#include "wizard/dialogchrome.h"
#include "xwin/drawing.h"

class dlgInstallFor : public PaintedDialog {
public:
    enum class Choice { Cancelled, Machine, User };

    // Runs the page modally, `first` chosen as it opens; returns when the
    // user went on or cancelled.
    dlgInstallFor(const WCHAR* projectName, Choice first);
    ~dlgInstallFor() override;

    void OnCreate() override;
    void OnEraseBkgnd(HDC dc) override;
    void OnOK() override;
    void OnCancel() override;

    Choice choice;

private:
    const WCHAR* projectName_;
    XMemBitmap background_;
};
