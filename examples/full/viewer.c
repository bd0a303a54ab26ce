/* Zelto Viewer: the application of the full example, built for 32- and
   64-bit Windows. It says which build runs, from which folder, with the
   greeting the setup stored for the user, and notes its last start for
   the user. Started with "--uninstalling" (the uninstaller does so before
   it removes the files), it removes what it noted and shows nothing. */
#include <windows.h>
#include <wchar.h>

static const wchar_t SettingsKey[] = L"Software\\Zelto Examples\\Full";
static const wchar_t ViewerKey[] = L"Software\\Zelto Examples\\Full\\Viewer";

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    wchar_t greeting[256] = L"Welcome";
    wchar_t folder[MAX_PATH] = {0};
    wchar_t text[768];
    DWORD size = sizeof greeting;
    SYSTEMTIME now;
    wchar_t started[64];
    wchar_t* slash;
    (void)instance;
    (void)previous;
    (void)show;
    if (wcsstr(arguments, L"--uninstalling")) {
        RegDeleteTreeW(HKEY_CURRENT_USER, ViewerKey);
        return 0;
    }
    RegGetValueW(HKEY_CURRENT_USER, SettingsKey, L"Greeting", RRF_RT_REG_SZ, NULL, greeting, &size);
    GetLocalTime(&now);
    wsprintfW(started, L"%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    RegSetKeyValueW(HKEY_CURRENT_USER, ViewerKey, L"LastStarted", REG_SZ, started,
        (DWORD)((wcslen(started) + 1) * sizeof(wchar_t)));
    GetModuleFileNameW(NULL, folder, MAX_PATH);
    slash = wcsrchr(folder, L'\\');
    if (slash)
        slash[1] = 0;
    wsprintfW(text, L"%s!\r\n\r\nThe %d-bit Zelto Viewer runs from %s", greeting, (int)(sizeof(void*) * 8), folder);
    MessageBoxW(NULL, text, L"Zelto Viewer", MB_OK | MB_ICONINFORMATION);
    return 0;
}
