/*
 * Splits a script's bytes into lines and matches lines against the section headers.
 * ScriptText::NextLine moves a cursor over bytes the caller keeps and records whether the line it
 * gave had no line end. IsHeaderLine compares a line to one header while skipping zero bytes, and
 * SectionHeadedBy tries each entry of ScriptSections in order and returns the first match.
 */
#include "script/scripttext.h"

namespace {

bool HoldsText(std::string_view line)
{
    for (char byte : line) {
        if (byte != '\0')
            return true;
    }
    return false;
}

} // namespace

bool ScriptText::NextLine(std::string_view& line)
{
    size_t end = at_;
    while (end < size_ && bytes_[end] != '\r' && bytes_[end] != '\n')
        ++end;
    line = std::string_view(bytes_ + at_, end - at_);
    unended_ = false;
    if (end < size_ && bytes_[end] == '\n') {
        at_ = end + 1;
        return true;
    }
    // A CR ends a line only when something follows it.
    if (end + 1 < size_) {
        at_ = end + 1 + (bytes_[end + 1] == '\n' ? 1 : 0);
        return true;
    }
    at_ = size_;
    unended_ = true;
    // A final line of nothing but zero bytes is dropped, so the caller sees the end of the text.
    if (HoldsText(line))
        return true;
    line = std::string_view();
    return false;
}

bool IsHeaderLine(std::string_view line, const char* header)
{
    size_t i = 0;
    for (char byte : line) {
        if (byte == '\0')
            continue;
        // Checking for the header's end first means a line longer than the header fails here,
        // without reading past the header's terminator.
        if (header[i] == '\0' || header[i] != byte)
            return false;
        ++i;
    }
    return header[i] == '\0';
}

const ScriptSection* SectionHeadedBy(std::string_view line)
{
    for (const ScriptSection& section : ScriptSections) {
        if (IsHeaderLine(line, section.header))
            return &section;
    }
    return nullptr;
}
