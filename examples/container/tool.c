/* Zelto Tool: the program the container example's inner setups install,
   one built for 32-bit and one for 64-bit Windows. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    wchar_t text[128];
    (void)instance;
    (void)previous;
    (void)arguments;
    (void)show;
    wsprintfW(text, L"The %d-bit Zelto Tool is installed.", (int)(sizeof(void*) * 8));
    MessageBoxW(NULL, text, L"Zelto Tool", MB_OK | MB_ICONINFORMATION);
    return 0;
}
