// Path macros replaced in a text, with folders given by the test: the
// order of replacement, the case of the macros, folders that are missing,
// and the backslashes around them.
#include "macrotext.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Cuts each char16_t to a char, enough for the ASCII texts here.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The folders of a made-up machine; the Start menu is missing.
std::optional<std::u16string> MachineFolder(PathMacro macro)
{
    switch (macro) {
    case PathMacro::System:
        return u"C:\\Windows\\system32\\";
    case PathMacro::Windows:
        return u"C:\\Windows\\";
    case PathMacro::Destination:
        return u"<Program Files>Vendor\\App\\";
    case PathMacro::ProgramFiles:
        return u"C:\\Program Files\\";
    case PathMacro::Source:
        return u"\\\\server\\share\\setup\\";
    case PathMacro::StartPrograms:
        return std::nullopt;
    default:
        return u"C:\\Other\\";
    }
}

struct ExpansionCase {
    std::string text;
    std::string expanded;
};

TEST(MacroExpansion, ReplacesEveryMacroInOrderWhateverItsCase)
{
    // The Destination folder itself holds "<Program Files>", which is then replaced too. A folder
    // ending in a backslash before "\drivers" leaves a single backslash, and a doubled backslash
    // with no macro collapses too. A missing folder or an unclosed "<Windows" stays as written.
    const ExpansionCase cases[] = {
        {"<Program Files>App", "C:\\Program Files\\App"},
        {"<PROGRAM FILES>App\\<program files>", "C:\\Program Files\\App\\C:\\Program Files\\"},
        {"<Destination>bin\\tool.exe", "C:\\Program Files\\Vendor\\App\\bin\\tool.exe"},
        {"<System>\\drivers", "C:\\Windows\\system32\\drivers"},
        {"<Start Programs>Vendor", "<Start Programs>Vendor"},
        {"<Windows", "<Windows"},
        {"no macro\\\\here", "no macro\\here"},
        {"", ""},
    };
    for (const ExpansionCase& c : cases)
        EXPECT_EQ(Narrow(ExpandPathMacros(Wide(c.text), MachineFolder)), c.expanded) << "text [" << c.text << "]";
}

TEST(MacroExpansion, ANetworkPathKeepsItsLeadingPair)
{
    // The leading pair of a network path survives, while the doubled pair after "host" collapses
    // to one.
    EXPECT_EQ(Narrow(ExpandPathMacros(u"\\\\host\\\\share\\<Windows>", MachineFolder)),
        "\\\\host\\share\\C:\\Windows\\");
    EXPECT_EQ(Narrow(ExpandPathMacros(u"<Source>\\data", MachineFolder)), "\\\\server\\share\\setup\\data");
}

TEST(MacroExpansion, AsksOnlyForTheFoldersOfMacrosThatOccur)
{
    std::map<PathMacro, int> asked;
    MacroFolder counting = [&asked](PathMacro macro) {
        ++asked[macro];
        return MachineFolder(macro);
    };
    // "<windows>" and "<WINDOWS>" ask for the Windows folder only once between them: the lookup is
    // by macro, whatever its case.
    ExpandPathMacros(u"<windows><WINDOWS>\\<Destination>", counting);
    // The install folder brings in "<Program Files>", asked for after it.
    EXPECT_EQ(asked,
        (std::map<PathMacro, int> {{PathMacro::Windows, 1}, {PathMacro::Destination, 1},
            {PathMacro::ProgramFiles, 1}}));
}

TEST(MacroExpansion, AFolderHoldingItsOwnMacroIsNotExpandedAgain)
{
    MacroFolder selfish = [](PathMacro) { return std::optional<std::u16string>(u"<Windows>x"); };
    // Both macros become "<Windows>x": the inserted folder is not searched again, so expansion
    // cannot loop.
    EXPECT_EQ(Narrow(ExpandPathMacros(u"<windows>|<Windows>", selfish)), "<Windows>x|<Windows>x");
}

} // namespace
