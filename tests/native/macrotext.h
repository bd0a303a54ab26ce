// Path macro expansion on standard strings, for the native tests and the
// fuzzers: the text in a std::u16string, the folders from a function.
#pragma once

#include "script/macroexpansion.h"

#include <functional>
#include <optional>
#include <string>

// The folder a macro stands for; nothing to leave the macro as written.
using MacroFolder = std::function<std::optional<std::u16string>(PathMacro)>;

class StandardText final : public MacroText {
public:
    explicit StandardText(std::u16string text)
        : text_(std::move(text))
    {
    }
    size_t Length() const override { return text_.size(); }
    char16_t At(size_t index) const override { return text_[index]; }
    void Replace(size_t at, size_t count, const char16_t* with) override { text_.replace(at, count, with); }
    const std::u16string& Text() const { return text_; }

private:
    std::u16string text_;
};

class FunctionFolders final : public MacroFolders {
public:
    explicit FunctionFolders(MacroFolder folder)
        : folder_(std::move(folder))
    {
    }
    const char16_t* FolderOf(PathMacro macro) override
    {
        std::optional<std::u16string> folder = folder_(macro);
        if (!folder)
            return nullptr;
        kept_ = *folder;
        return kept_.c_str();
    }

private:
    MacroFolder folder_;
    std::u16string kept_;
};

inline std::u16string ExpandPathMacros(std::u16string text, const MacroFolder& folder)
{
    StandardText expanded(std::move(text));
    FunctionFolders folders(folder);
    ExpandPathMacros(expanded, folders);
    return expanded.Text();
}
