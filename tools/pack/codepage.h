// The code page the installer reads its script and its item names in.
// The installer converts every byte through the system's ANSI code page;
// setups are made for Windows-1252, the code page of Western European and
// American Windows, and the packer converts between it and UTF-8, in which
// it shows texts and in which Linux names files.
#pragma once

#include <string>

namespace pack {

// Every byte is one character of Windows-1252; the five bytes it leaves
// undefined stand for the control characters of the same number, as
// Windows converts them.
std::string Windows1252ToUtf8(const std::string& text);

// False when the text is no valid UTF-8 or holds a character that
// Windows-1252 lacks; `converted` is then unspecified.
bool Utf8ToWindows1252(const std::string& text, std::string& converted);

// Whether the text is valid UTF-8 with at least one character beyond
// ASCII: text that an editor saved as UTF-8, not as Windows-1252 (where
// such byte sequences hardly occur).
bool LooksLikeUtf8(const std::string& text);

} // namespace pack
