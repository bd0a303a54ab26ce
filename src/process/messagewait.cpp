#include "process/messagewait.h"

namespace {

void DispatchWaitingMessages()
{
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

DWORD TimeLeft(DWORD start, DWORD timeoutMs)
{
    if (timeoutMs == INFINITE)
        return INFINITE;
    const DWORD elapsed = GetTickCount() - start;
    return elapsed < timeoutMs ? timeoutMs - elapsed : 0;
}

// A wait on `count` (0 or 1) objects that wakes for messages too, also
// for those already in the queue when it starts.
DWORD Wait(DWORD count, HANDLE* objects, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(count, objects, TimeLeft(start, timeoutMs), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke != WAIT_OBJECT_0 + count)
            return woke;
        DispatchWaitingMessages();
    }
}

} // namespace

DWORD WaitServingMessages(HANDLE object, DWORD timeoutMs)
{
    return Wait(1, &object, timeoutMs);
}

void PauseServingMessages(DWORD ms)
{
    Wait(0, nullptr, ms);
}
