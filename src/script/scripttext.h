// The lines and section headers of a setup script (or uninstall record)
// from its bytes. Standard C++ without Windows headers: the runtime's
// ScriptReader feeds it the file and turns each line into text in the
// system's code page; a native build runs it on any bytes.
#pragma once

#include "scriptsections.h"

#include <cstddef>
#include <string_view>

// A line ends at CR LF, CR or LF. Zero bytes are part of no text: they stay
// among a line's bytes, and whoever reads the line passes them over.
class ScriptText {
public:
    ScriptText() = default;
    // The bytes stay the caller's and must outlive the reading.
    ScriptText(const char* bytes, size_t size)
        : bytes_(bytes)
        , size_(size)
    {
    }

    // The next line's bytes without its line end; false at the end of the
    // text. A last line without a line end counts only when it holds more
    // than zero bytes.
    bool NextLine(std::string_view& line);
    // Whether the line NextLine last gave ran to the end of the text
    // without a line end (a CR at the very end is none either).
    bool LastLineUnended() const { return unended_; }
    // Nothing more is read.
    void Finish() { at_ = size_; }

private:
    const char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    bool unended_ = false;
};

// True when the whole line, its zero bytes passed over, is the header
// text; nothing is trimmed or folded.
bool IsHeaderLine(std::string_view line, const char* header);
// The section the line heads, or nullptr.
const ScriptSection* SectionHeadedBy(std::string_view line);
