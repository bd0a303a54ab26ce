// Waits of the user's process, which owns the focus window while its
// elevated copy installs: other programs send every top-level window
// messages (a changed setting, say) and wait for each answer, so the
// process answers its windows' messages all through its waits.
#pragma once

#include <windows.h>

// WaitForSingleObject's answer for `object` (WAIT_OBJECT_0, WAIT_TIMEOUT
// or WAIT_FAILED) after at most `timeoutMs`, with the calling thread's
// window messages dispatched meanwhile.
DWORD WaitServingMessages(HANDLE object, DWORD timeoutMs);
// Sleep, with the window messages dispatched meanwhile.
void PauseServingMessages(DWORD ms);
