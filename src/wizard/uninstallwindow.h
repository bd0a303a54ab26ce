// The uninstaller's window: a confirmation page, a progress page while the
// application is removed on a worker thread, and a completion page that
// may offer the restart that removes files still in use.
#pragma once

#include "core/xthread.h"
#include "uninstall/uninstallactions.h"
#include "wizard/dialogchrome.h"
#include "xwin/button.h"
#include "xwin/drawing.h"
#include "xwin/valuelist.h"

#include <cstdint>
#include <memory>

// Sent by an install's worker to the wizard, whose thread then shows the
// uninstaller's window for an earlier version; the RunOutcome at lParam
// receives how it ended.
inline constexpr UINT UninstallEarlierVersionMessage = WM_APP + 40;

// How an install removes an earlier version of its project (see
// SetEarlierVersionRemoval): in the uninstaller's window, as the
// earlier version's uninstaller would show it, shown by the thread of
// `owner` (the wizard, whose worker calls this); without a window when
// there is no owner.
bool UninstallEarlierVersionInWindow(const XString& recordPath, HWND owner, RunOutcome& outcome);

class dlgUnInstall : public PaintedDialog {
public:
    class _CmdClose : public XButton {
    public:
        void OnClick(int mouseButton) override;

        dlgUnInstall* owner = nullptr;
        uint8_t closeRequested = 0;
    };

    enum Page { Ready = 0, Uninstalling = 1, Completed = 2 };

    // Runs the window modally; returns when it has ended.
    dlgUnInstall();
    ~dlgUnInstall() override;

    void OnCreate() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;
    void OnTimer(UINT id, int32_t data) override;
    void OnEraseBkgnd(HDC dc) override;
    LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override;
    void OnDestroy() override;

    // How the uninstall ended: incomplete unless it ran to its end.
    RunOutcome Outcome() const;

private:
    bool Failed() const;
    void DrawPage();
    void DrawReadyPage(HDC dc);
    void DrawCompletedPage(HDC dc);
    void ShowCompletedPage();
    void ShowProgress();

    int page_ = Ready;
    XButtonGroup buttons_;
    _CmdClose closeButton_;
    XMutex windowLock_;
    XMemBitmap background_;
    XMemBitmap display_;
    XWorkerThread worker_;
    // Outlives the window while the worker writes it.
    std::unique_ptr<UninstallJob> job_ = std::make_unique<UninstallJob>();
    XValueList restartList_;
};
