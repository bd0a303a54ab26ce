// The lines and section headers of a setup script, from its bytes, as the
// installer's ScriptReader takes them.
#include "script/scripttext.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Collects every line ScriptText yields, with zero bytes removed from each, so cases can be
// written as plain strings. A text with no lines gives an empty list.
std::vector<std::string> LinesOf(const std::string& bytes)
{
    ScriptText text(bytes.data(), bytes.size());
    std::vector<std::string> lines;
    std::string_view line;
    while (text.NextLine(line)) {
        std::string kept;
        for (char byte : line) {
            if (byte != '\0')
                kept += byte;
        }
        lines.push_back(kept);
    }
    return lines;
}

struct LinesCase {
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(ScriptText, LinesEndAtCrLfCrOrLf)
{
    // CR LF, a lone CR and a lone LF each end one line, so "a\n\rb" gives a, an empty line and b.
    // A line end at the very end of the text adds no empty line after it.
    const LinesCase cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"", {}},
    };
    for (const LinesCase& c : cases)
        EXPECT_EQ(LinesOf(c.bytes), c.lines) << "bytes [" << c.bytes << "]";
}

TEST(ScriptText, ALastLineWithoutLineEndCountsOnlyWhenItHoldsSomething)
{
    EXPECT_EQ(LinesOf("a\r\nlast"), (std::vector<std::string> {"a", "last"}));
    EXPECT_EQ(LinesOf("a\r\nlast\r"), (std::vector<std::string> {"a", "last"}));
    EXPECT_EQ(LinesOf("a\r\n\r"), (std::vector<std::string> {"a"}));
    // A last part holding only zero bytes counts as empty and adds no line, just like the lone CR
    // in the case before it.
    EXPECT_EQ(LinesOf(std::string("a\r\n\0\0", 5)), (std::vector<std::string> {"a"}));
}

TEST(ScriptText, ZeroBytesArePartOfNoText)
{
    EXPECT_EQ(LinesOf(std::string("[Inst\0all To]\r\n\0C:\\\0\r\n", 23)),
        (std::vector<std::string> {"[Install To]", "C:\\"}));
}

TEST(ScriptText, TellsWhetherTheLastLineRanToTheEnd)
{
    const std::string bytes = "a\r\nb";
    ScriptText text(bytes.data(), bytes.size());
    std::string_view line;
    ASSERT_TRUE(text.NextLine(line));
    EXPECT_FALSE(text.LastLineUnended());
    ASSERT_TRUE(text.NextLine(line));
    // After the unended "b" the flag is set. The next call fails and leaves line empty.
    EXPECT_TRUE(text.LastLineUnended());
    EXPECT_FALSE(text.NextLine(line));
    EXPECT_EQ(line, "");
}

TEST(ScriptText, FinishedTextHasNoMoreLines)
{
    const std::string bytes = "a\r\nb\r\n";
    ScriptText text(bytes.data(), bytes.size());
    std::string_view line;
    // Calling Finish before any read ends the text at once, even though it holds two lines.
    text.Finish();
    EXPECT_FALSE(text.NextLine(line));
}

TEST(ScriptSections, OnlyTheExactHeaderTextHeadsASection)
{
    ASSERT_NE(SectionHeadedBy("[CopyFile]"), nullptr);
    // valueLines counts the lines that follow a header: two for [CopyFile] (the item and its
    // destination) and five for [Registry].
    EXPECT_EQ(SectionHeadedBy("[CopyFile]")->valueLines, 2);
    EXPECT_EQ(SectionHeadedBy("[Registry]")->valueLines, 5);
    const char* notHeaders[] = {"[copyfile]", " [CopyFile]", "[CopyFile] ", "[CopyFile]\t", "CopyFile", "[Copy File]",
        ""};
    for (const char* line : notHeaders)
        EXPECT_EQ(SectionHeadedBy(line), nullptr) << "[" << line << "]";
    // With its length given, the view keeps its zero bytes, and matching ignores them: it finds
    // the very entry that the plain header finds.
    EXPECT_EQ(SectionHeadedBy(std::string_view("[Copy\0File]\0", 12)), SectionHeadedBy("[CopyFile]"));
}

} // namespace
