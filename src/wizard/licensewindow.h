// The terms window: the text of the payload's "setup.lic" in a read-only,
// scrollable box, opened from the wizard's "Read License Agreement" link.
// It asks for no acceptance; closing it is all the user does here.
#pragma once

#include "wizard/dialogchrome.h"
#include "xwin/button.h"
#include "xwin/drawing.h"
#include "xwin/subclass.h"
#include "xwin/xwindow.h"

class dlgLicense : public PaintedDialog {
public:
    class _CmdClose : public XButton {
    public:
        void OnClick(int mouseButton) override;

        dlgLicense* owner = nullptr;
        uint8_t closeRequested = 0;
    };

    // Runs the window modally over `parent` until it is closed.
    explicit dlgLicense(HWND parent);
    ~dlgLicense() override;

    void OnCreate() override;
    void OnOK() override;
    void OnClose() override;
    void OnDestroy() override;
    void OnEraseBkgnd(HDC dc) override;
    LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override;

private:
    class TermsText : public XSubClassCtrl {
    public:
        LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int* handled) override;
    };

    void ShowTerms();

    XButtonGroup buttons_;
    _CmdClose closeButton_;
    XMemBitmap background_;
    TermsText termsText_;
};
