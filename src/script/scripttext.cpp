#include "script/scripttext.h"

#include <cstring>

bool ScriptText::NextLine(std::string& line)
{
    line.clear();
    unended_ = false;
    while (at_ < bytes_.size()) {
        char byte = bytes_[at_++];
        if (byte == '\r') {
            if (at_ == bytes_.size())
                break;
            if (bytes_[at_] == '\n')
                ++at_;
            return true;
        }
        if (byte == '\n')
            return true;
        if (byte != '\0')
            line += byte;
    }
    unended_ = true;
    return !line.empty();
}

bool IsHeaderLine(const std::string& line, const char* header)
{
    return line == header;
}

const ScriptSection* SectionHeadedBy(const std::string& line)
{
    for (const ScriptSection& section : ScriptSections) {
        if (IsHeaderLine(line, section.header))
            return &section;
    }
    return nullptr;
}
