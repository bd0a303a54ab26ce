// Replacing the path macros of the setup script ("<Program Files>",
// "<Destination>", ...) in a text, given the folder each stands for.
// Standard C++ without Windows headers: the runtime asks Windows and its
// settings for the folders; a native build passes folders of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

// In the order of PathMacroNames, which is the order of replacement.
enum class PathMacro {
    System,
    SystemWow64,
    Windows,
    Destination,
    ProgramFiles,
    Startup,
    StartPrograms,
    Desktop,
    QuickLaunch,
    MyDocuments,
    Source,
};

// The folder a macro stands for; nothing to leave the macro as written.
// Asked only for a macro that occurs in the text.
using MacroFolder = std::function<std::optional<std::u16string>(PathMacro)>;

// Every macro replaced in order, each wherever it occurs without regard to
// ASCII letter case: a folder may itself hold the macros after it. Then
// doubled backslashes collapse, but a network path keeps its leading pair.
std::u16string ExpandPathMacros(std::u16string text, const MacroFolder& folder);

// Whether `find` (ASCII) occurs in `text`, ignoring ASCII letter case.
bool ContainsIgnoringAsciiCase(const std::u16string& text, const char* find);
// Every occurrence of `find` replaced, from the left; the search goes on
// after each replacement, never into it.
void ReplaceIgnoringAsciiCase(std::u16string& text, const char* find, const std::u16string& with);
