// The install wizard: one borderless, rounded, painted dialog that goes
// through four pages in place: ready (install folder, disk space, terms
// link), installing (status text and progress bar), finished (the result
// and the optional actions to tick) and processing actions. It installs
// nothing itself: the install and the finish actions run on worker
// threads, and a 250 ms timer shows what they report.
#pragma once

#include "core/xthread.h"
#include "engine/installfolder.h"
#include "engine/installsequence.h"
#include "wizard/dialogchrome.h"
#include "xwin/button.h"
#include "xwin/drawing.h"
#include "xwin/valuelist.h"
#include "xwin/xwindow.h"

#include <cstdint>
#include <memory>

class dlgInstall : public PaintedDialog, public InstallFolderPage {
public:
    class _CmdClose : public XButton {
    public:
        void OnClick(int mouseButton) override;

        dlgInstall* owner = nullptr;
        uint8_t closeRequested = 0;
    };

    enum Page { Ready = 0, Installing = 1, Finished = 2, ProcessingActions = 3 };

    // Runs the wizard modally; returns when it has closed.
    dlgInstall();
    ~dlgInstall() override;

    void CancelInstall();
    void OnClose() override;
    void OnCommand(int id, HWND control, int code) override;
    void OnCreate() override;
    void OnDestroy() override;
    void OnEraseBkgnd(HDC dc) override;
    LRESULT OnNotify(NMHDR* header) override;
    void OnSize(int width, int height, int type) override;
    void OnTimer(UINT id, int32_t data) override;
    LRESULT PreProcessMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int32_t* handledOut) override;

    HWND PageWindow() const override { return hwnd; }
    void ShowInstallFolder(const XString& folder) override;
    void RedrawPage() override;
    void EndWizard(const XString& reason) override;

    // How the run ended: incomplete unless the install ran to its end.
    RunOutcome Outcome() const;

    void StartInstall();
    void RenderPage();
    void ShowFinishPage();
    void StartFinishActions();

private:
    void PaintBackBuffer();
    void DrawReadyPage(HDC dc);
    void DrawInstallingPage(HDC dc);
    void DrawFinishedPage(HDC dc);
    void FillFinishList();
    void CopyTicksBack();
    void ShowCompletedRows();
    void ShowProgress();

    int page_ = Ready;
    bool listShown_ = false;
    XButtonGroup buttons_;
    _CmdClose closeButton_;
    XMutex dialogLock_;
    XMemBitmap backBuffer_;
    XMemBitmap pageBuffer_;
    XWorkerThread installWorker_;
    // Outlives the wizard while the install worker writes it.
    std::unique_ptr<InstallJob> job_ = std::make_unique<InstallJob>();
    XString refusal_;
    XWorkerThread finishWorker_;
    XValueList finishList_;
    XString statusShown_;
    int rowsUpdated_ = 0;
    bool restartRequested_ = false;
    bool ended_ = false;
};

// The ready page's disk line: the MB the install needs (at least 1) and
// the space free on the install folder's drive, in GB when that is large.
XString DiskLineText(uint64_t totalSizeKb, int64_t freeSpaceMb);
