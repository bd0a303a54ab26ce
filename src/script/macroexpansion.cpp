#include "script/macroexpansion.h"

#include "scriptsections.h"

namespace {

constexpr size_t MacroCount = sizeof PathMacroNames / sizeof PathMacroNames[0];
static_assert(MacroCount == static_cast<size_t>(PathMacro::Source) + 1,
    "every path macro has its place in the order of replacement");

constexpr size_t NotFound = static_cast<size_t>(-1);

char16_t FoldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

size_t LengthOf(const char* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

size_t LengthOf(const char16_t* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

size_t FindIgnoringAsciiCase(const MacroText& text, const char* find, size_t from)
{
    size_t length = LengthOf(find);
    for (size_t at = from; at + length <= text.Length(); ++at) {
        size_t i = 0;
        while (i < length && FoldAscii(text.At(at + i)) == FoldAscii(static_cast<unsigned char>(find[i])))
            ++i;
        if (i == length)
            return at;
    }
    return NotFound;
}

void ReplaceIgnoringAsciiCase(MacroText& text, const char* find, const char16_t* with)
{
    size_t length = LengthOf(find);
    size_t withLength = LengthOf(with);
    for (size_t at = FindIgnoringAsciiCase(text, find, 0); at != NotFound;
         at = FindIgnoringAsciiCase(text, find, at + withLength))
        text.Replace(at, length, with);
}

// Each pair found from the left loses one backslash; the search goes on
// after the one kept.
void CollapseDoubledBackslashes(MacroText& text)
{
    for (size_t at = FindIgnoringAsciiCase(text, "\\\\", 0); at != NotFound;
         at = FindIgnoringAsciiCase(text, "\\\\", at + 1))
        text.Replace(at, 1, u"");
}

} // namespace

void ExpandPathMacros(MacroText& text, MacroFolders& folders)
{
    for (size_t i = 0; i < MacroCount; ++i) {
        // A folder is asked for only when its macro occurs: the shell's
        // special folders are slow to ask for, and every path of an install
        // is expanded.
        if (FindIgnoringAsciiCase(text, PathMacroNames[i], 0) == NotFound)
            continue;
        if (const char16_t* folder = folders.FolderOf(static_cast<PathMacro>(i)))
            ReplaceIgnoringAsciiCase(text, PathMacroNames[i], folder);
    }
    // Macros may be written with or without a backslash after them.
    bool networkPath = text.Length() >= 2 && text.At(0) == u'\\' && text.At(1) == u'\\';
    CollapseDoubledBackslashes(text);
    if (networkPath)
        text.Replace(0, 0, u"\\");
}
