// The lines and section headers of a setup script (or uninstall record)
// from its bytes. Standard C++ without Windows headers: the runtime's
// ScriptReader feeds it the file and turns each line into text in the
// system's code page; a native build runs it on any bytes.
#pragma once

#include "script/scriptsections.h"

#include <cstddef>
#include <string>

// A line ends at CR LF, CR or LF; zero bytes are passed over.
class ScriptText {
public:
    ScriptText() = default;
    explicit ScriptText(std::string bytes) : bytes_(std::move(bytes)) {}

    // The next line's bytes without its line end; false at the end of the
    // text. A last line without a line end counts only when it holds
    // something.
    bool NextLine(std::string& line);
    // Whether the line NextLine last gave ran to the end of the text
    // without a line end (a CR at the very end is none either).
    bool LastLineUnended() const { return unended_; }
    // Nothing more is read.
    void Finish() { at_ = bytes_.size(); }

private:
    std::string bytes_;
    size_t at_ = 0;
    bool unended_ = false;
};

// True when the whole line is the header text; nothing is trimmed or folded.
bool IsHeaderLine(const std::string& line, const char* header);
// The section the line heads, or nullptr.
const ScriptSection* SectionHeadedBy(const std::string& line);
