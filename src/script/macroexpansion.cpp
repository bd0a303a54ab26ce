#include "script/macroexpansion.h"

#include "script/scriptsections.h"

#include <cstring>

namespace {

static_assert(sizeof PathMacroNames / sizeof PathMacroNames[0] == static_cast<size_t>(PathMacro::Source) + 1,
    "every path macro has its place in the order of replacement");

char16_t FoldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

size_t FindIgnoringAsciiCase(const std::u16string& text, const char* find, size_t from)
{
    size_t length = std::strlen(find);
    for (size_t at = from; at + length <= text.size(); ++at) {
        size_t i = 0;
        while (i < length && FoldAscii(text[at + i]) == FoldAscii(static_cast<unsigned char>(find[i])))
            ++i;
        if (i == length)
            return at;
    }
    return std::u16string::npos;
}

// Each pair found from the left loses one backslash; the search goes on
// after the one kept.
void CollapseDoubledBackslashes(std::u16string& text)
{
    for (size_t at = text.find(u"\\\\"); at != std::u16string::npos; at = text.find(u"\\\\", at + 1))
        text.erase(at, 1);
}

} // namespace

bool ContainsIgnoringAsciiCase(const std::u16string& text, const char* find)
{
    return FindIgnoringAsciiCase(text, find, 0) != std::u16string::npos;
}

void ReplaceIgnoringAsciiCase(std::u16string& text, const char* find, const std::u16string& with)
{
    size_t length = std::strlen(find);
    if (length == 0)
        return;
    for (size_t at = FindIgnoringAsciiCase(text, find, 0); at != std::u16string::npos;
         at = FindIgnoringAsciiCase(text, find, at + with.size()))
        text.replace(at, length, with);
}

std::u16string ExpandPathMacros(std::u16string text, const MacroFolder& folder)
{
    for (size_t i = 0; i < sizeof PathMacroNames / sizeof PathMacroNames[0]; ++i) {
        // A folder is asked for only when its macro occurs: the shell's
        // special folders are slow to ask for, and every path of an install
        // is expanded.
        if (!ContainsIgnoringAsciiCase(text, PathMacroNames[i]))
            continue;
        if (std::optional<std::u16string> path = folder(static_cast<PathMacro>(i)))
            ReplaceIgnoringAsciiCase(text, PathMacroNames[i], *path);
    }
    // Macros may be written with or without a backslash after them.
    bool networkPath = text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\';
    CollapseDoubledBackslashes(text);
    if (networkPath)
        text.insert(text.begin(), u'\\');
    return text;
}
