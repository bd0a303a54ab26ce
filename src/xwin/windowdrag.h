// Moving a caption-less window by dragging its body with any mouse button,
// as every dialog window of the installer is moved. The window's mouse
// handlers pass their calls on.
#pragma once

#include <windows.h>

class XWindow;

class WindowDrag {
public:
    void MouseDown(XWindow& window);
    void MouseMove(XWindow& window);
    void MouseUp();
    bool Dragging() const { return dragging_; }

private:
    bool dragging_ = false;
    POINT last_ {};
};
