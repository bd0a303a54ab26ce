/* A DLL for the packer's check of programs that start before COM servers
   are registered. Built with "DllRegisterServer", as a COM server the
   installer registers, and, with PLAIN defined, with near names only, as a
   DLL it loads and leaves unregistered. The packer only reads it. */
#include <windows.h>

#ifndef PLAIN
__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void)
{
    return S_OK;
}
#else
__declspec(dllexport) HRESULT __stdcall DllRegisterServerEx(void)
{
    return S_OK;
}

__declspec(dllexport) HRESULT __stdcall DllUnregisterServer(void)
{
    return S_OK;
}
#endif

__declspec(dllexport) HRESULT __stdcall DllCanUnloadNow(void)
{
    return S_FALSE;
}
