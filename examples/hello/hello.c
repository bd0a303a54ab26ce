/* Zelto Hello: the sample application the example setup installs. It
   greets the user with the text the setup stored under HKEY_CURRENT_USER
   and names the folder it runs from. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    wchar_t greeting[256] = L"Hello";
    wchar_t folder[MAX_PATH] = {0};
    wchar_t text[512];
    DWORD size = sizeof greeting;
    wchar_t* slash;
    (void)instance;
    (void)previous;
    (void)arguments;
    (void)show;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Zelto Examples\\Hello", L"Greeting", RRF_RT_REG_SZ, NULL, greeting,
        &size);
    GetModuleFileNameW(NULL, folder, MAX_PATH);
    slash = wcsrchr(folder, L'\\');
    if (slash)
        slash[1] = 0;
    wsprintfW(text, L"%s!\r\n\r\nZelto Hello runs from %s", greeting, folder);
    MessageBoxW(NULL, text, L"Zelto Hello", MB_OK | MB_ICONINFORMATION);
    return 0;
}
