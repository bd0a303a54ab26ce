// What the tests read of the Windows they run on: its kind and its
// registry values.
#pragma once

#include <windows.h>

#include <string>

// Whether this 32-bit process runs on 64-bit Windows.
bool On64BitWindows();

// The value of a registry string, or "(missing)".
std::wstring RegistryText(HKEY root, const std::wstring& key, const std::wstring& name);
// The value of a registry number, or 0xDEADBEEF, which no test expects,
// when there is none.
DWORD RegistryNumber(HKEY root, const std::wstring& key, const std::wstring& name);
bool RegistryKeyExists(HKEY root, const std::wstring& key);
void DeleteRegistryKey(HKEY root, const std::wstring& key);
// Writes a registry string, making its key when there is none.
void WriteRegistryText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text);
