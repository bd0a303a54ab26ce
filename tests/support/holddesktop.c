/* holddesktop READY-FILE: holds the prefix's desktop for a whole test run.
   Wine closes a desktop, and ends its explorer process, soon after the last
   program using it ends; the next program that makes a window starts a
   new explorer, which inherits that program's output pipe. Started by a
   test, it would keep the test's pipe open for as long as any other test
   uses the prefix, and CTest would wait for it. scripts/test starts this
   program without pipes before any test; it makes sure the desktop is
   there, creates READY-FILE, and stays until the run stops the prefix's
   wineserver. */
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    HANDLE ready;
    if (argc != 2)
        return 2;
    if (!GetDesktopWindow())
        return 1;
    ready = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
