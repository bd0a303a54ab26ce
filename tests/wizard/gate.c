/* gate OPENED RELEASE: a program that takes as long as the test wants.
   Sets the named event OPENED once it runs, then waits until the named
   event RELEASE is set, for at most five minutes, so that a test that
   failed leaves nothing running for long. Ends with 0, or 1 when the
   events cannot be opened. */
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    HANDLE opened, release;
    if (argc != 3)
        return 2;
    opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    release = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (!opened || !release)
        return 1;
    SetEvent(opened);
    return WaitForSingleObject(release, 5 * 60 * 1000) == WAIT_OBJECT_0 ? 0 : 1;
}
