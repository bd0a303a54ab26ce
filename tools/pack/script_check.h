// What the packer needs to know about a setup script: the payload items it
// names, and mistakes that the runtime would pass over without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// Lines as the runtime reads them: CR LF, LF or a lone CR end a line, the
// last line needs no end, zero bytes are dropped, nothing is trimmed.
std::vector<std::string> SplitScriptLines(const std::vector<uint8_t>& bytes);

struct ItemReference {
    std::string item; // the name as written (lookups ignore ASCII case)
    std::string section; // header of the section that names it
    size_t line; // 1-based line of the value that names it
};

enum class Severity { Warning, Error };

struct ScriptNote {
    size_t line; // 1-based; 0 for the script as a whole
    std::string text;
    Severity severity = Severity::Warning;
};

// A "[CopyFile]" entry.
struct CopyEntry {
    std::string item; // the item as written
    std::string destination; // the destination as written, decorations and all
    size_t line; // 1-based line of the item
};

// A "[RunFile]" or "[RunAndWaitFile]" that the install's action pass runs
// itself, not one left to the finish page.
struct ProgramRun {
    std::string section;
    std::string program; // as written
    std::string arguments; // as written
    size_t line; // 1-based line of the program
};

struct ScriptScan {
    std::vector<ItemReference> references;
    std::vector<CopyEntry> copies; // in file order
    std::vector<ProgramRun> programs; // in file order
    std::vector<ScriptNote> notes; // in line order
    std::vector<std::string> lines; // the lines, shown in UTF-8
    bool container = false; // "[InstallContainer]": every other item is an inner installer
    bool sections = false; // any section the installer knows
};

// Reads the script as the installer does (Windows-1252; texts and names in
// the result are UTF-8) and notes what the installer would misread or pass
// over: an encoding it does not read, unknown sections and macros, a
// header where an entry expects a value, values of the wrong form, paths
// written with '/'.
ScriptScan ScanScript(const std::vector<uint8_t>& bytes);

// The known name nearest to `word` when it is a likely misspelling of one
// (ASCII letter case and spaces aside), else empty.
std::string NearestName(const std::string& word, const std::vector<std::string>& known);

// Whether the installer queues the file of copies[index] for COM
// registration when it places it, on 32-bit or on 64-bit Windows: its
// destination is a ".dll" or ".ocx", and it is the variant placed there.
bool QueuedForRegistration(const std::vector<CopyEntry>& copies, size_t index);

// The destination as placed: without the decorations that choose a variant.
std::string WithoutDecorations(std::string destination);

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b);

} // namespace pack
