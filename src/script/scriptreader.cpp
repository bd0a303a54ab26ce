#include "script/scriptreader.h"

#include <cstdlib>
#include <string_view>

namespace {

// Each byte on its own, in the system's code page, as the installer has
// always read scripts; a byte the code page has no character for is left
// out.
XString TextOfBytes(std::string_view bytes)
{
    XString text;
    for (char byte : bytes) {
        WCHAR unit[2] = {0, 0};
        if (MultiByteToWideChar(CP_ACP, 0, &byte, 1, unit, 1) == 1 && unit[0] != 0)
            text.Append(unit);
    }
    return text;
}

} // namespace

// The file is read whole and let go of at once: scripts are small.
ScriptReader::ScriptReader(const WCHAR* path)
    : bytes_(nullptr, &std::free)
{
    XFile file(path);
    file.Open(GENERIC_READ, OPEN_EXISTING, false);
    uint64_t size = file.IsOpen() ? file.Size() : 0;
    if (size == 0 || size > UINT32_MAX)
        return;
    bytes_.reset(static_cast<char*>(std::malloc(static_cast<size_t>(size))));
    if (bytes_)
        text_ = ScriptText(bytes_.get(), file.Read(bytes_.get(), static_cast<uint32_t>(size)));
}

bool IsHeader(const XString& line, const char* header)
{
    const WCHAR* text = line.Text();
    int i = 0;
    for (; header[i]; ++i) {
        if (text[i] != static_cast<WCHAR>(static_cast<unsigned char>(header[i])))
            return false;
    }
    return text[i] == 0;
}

bool ScriptReader::NextLine(XString& line)
{
    std::string_view bytes;
    if (text_.NextLine(bytes)) {
        line = TextOfBytes(bytes);
        // A last line of nothing but bytes without a character ends the
        // script as an empty one would.
        if (!line.IsEmpty() || !text_.LastLineUnended())
            return true;
    }
    line.Assign(L"");
    return false;
}

XString ScriptReader::ReadValue()
{
    XString value;
    NextLine(value);
    return value;
}

void ScriptReader::ReadValues(XString* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = ReadValue();
}
