// The container's progress window: shown while a container setup runs more
// than one inner installer, it counts them ("Running Install 2 of 3").
// Cancel only hides it; the installers go on.
#pragma once

#include "core/xthread.h"
#include "wizard/dialogchrome.h"
#include "xwin/drawing.h"

#include <cstdint>

class dlgContainerInstall : public PaintedDialog {
public:
    // Shows the window at once, modeless, on the calling thread; it reads
    // the two counters, which that thread writes.
    dlgContainerInstall(const int32_t& total, const int32_t& started);
    ~dlgContainerInstall() override;

    void OnCreate() override;
    void OnTimer(UINT id, int32_t data) override;
    void OnEraseBkgnd(HDC dc) override;
    void OnCancel() override;
    void OnClose() override;

private:
    void DrawProgressLine();

    const int32_t& total_;
    const int32_t& started_;
    int32_t totalShown_ = 0;
    int32_t startedShown_ = 0;
    XMutex windowLock_;
    XMemBitmap background_;
    XMemBitmap display_;
};
