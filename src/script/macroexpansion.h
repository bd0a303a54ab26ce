// Replacing the path macros of the setup script ("<Program Files>",
// "<Destination>", ...) in a text, given the folder each stands for.
// Standard C++ without Windows headers or the standard library's
// containers: the runtime expands its own strings with the folders
// Windows and its settings give; a native build passes its own.
#pragma once

#include <cstddef>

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

// The text being expanded, in UTF-16 units, wherever it is kept.
class MacroText {
public:
    virtual size_t Length() const = 0;
    virtual char16_t At(size_t index) const = 0;
    // The `count` units at `at` replaced by the zero-terminated `with`.
    virtual void Replace(size_t at, size_t count, const char16_t* with) = 0;

protected:
    ~MacroText() = default;
};

// The folder a macro stands for, zero-terminated and kept until the next
// call; nullptr to leave the macro as written. Asked only for a macro that
// occurs in the text.
class MacroFolders {
public:
    virtual const char16_t* FolderOf(PathMacro macro) = 0;

protected:
    ~MacroFolders() = default;
};

// Every macro replaced in order, each wherever it occurs without regard to
// ASCII letter case, the search going on after each replacement: a folder
// may itself hold the macros after it. Then doubled backslashes collapse,
// but a network path keeps its leading pair.
void ExpandPathMacros(MacroText& text, MacroFolders& folders);
