/*
 * Converts text between UTF-16 and UTF-8, and puts text in double quotes.
 */
#include "text.h"

#include <windows.h>

std::string Narrow(const std::wstring& text)
{
    // The first call only measures the output size. Empty input gives a size of 0 and an empty
    // result.
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], size, nullptr, nullptr);
    return narrow;
}

std::wstring Wide(const std::string& text)
{
    // Measured the same way as in Narrow, then converted into the sized buffer.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}
