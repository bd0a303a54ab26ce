/*
 * Tests ScriptReader by building the smallest reader from NextLine, IsHeader and ReadValues. That
 * reader walks a sample script written out with six kinds of line ends. Each reader knows a
 * different set of sections. The occurrences it collects are rendered to text and compared with
 * the expected ones, so the readings must agree line for line whatever the line ends. Separate
 * tests fix the rules that headers match exactly, that a script which cannot be opened reads as
 * empty, and that reading to the end lets go of the file.
 */
#include "script/scriptreader.h"

#include "testfiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One matched header with the value lines it consumed, in order.
struct Occurrence {
    std::wstring header;
    std::vector<std::wstring> values;
};

// The smallest reader there is: it knows some sections and records each
// occurrence with its values in file order.
std::vector<Occurrence> ReadSections(const std::wstring& path, const std::vector<ScriptSection>& known)
{
    std::vector<Occurrence> found;
    ScriptReader script(path.c_str());
    XString line;
    while (script.NextLine(line)) {
        for (const ScriptSection& section : known) {
            if (!IsHeader(line, section))
                continue;
            // The recorded header is the section's own text, not the line read, so both readings
            // render alike.
            Occurrence occurrence {XString(section.header).Text(), {}};
            XString values[MaxValueLines];
            script.ReadValues(values, section.valueLines);
            for (int i = 0; i < section.valueLines; ++i)
                occurrence.values.push_back(values[i].Text());
            found.push_back(occurrence);
            break;
        }
    }
    return found;
}

// One occurrence per line, values separated by '|', so a failure shows
// exactly where two readings part.
std::wstring Render(const std::vector<Occurrence>& occurrences)
{
    std::wstring text;
    for (const Occurrence& o : occurrences) {
        text += o.header + L" {";
        for (size_t i = 0; i < o.values.size(); ++i)
            text += (i ? L"|" : L"") + o.values[i];
        text += L"}\n";
    }
    return text;
}

// Holds every section once or more, and the lines that trip up a careless
// reader: a header with a trailing space, one in the wrong case, a value that
// looks like a header, a blank line that shifts values, a repeated project
// name, and a registry entry cut short by the end of the file.
const std::vector<std::string> ExampleScript = {
    "[Project Name]",
    "Example Viewer",
    "[ProgramVersion]",
    "2.4",
    "[Install To] ",
    "<Program Files>Wrong\\",
    "[Install To]",
    "<Program Files>Example Viewer\\",
    "",
    "[UninstallSettings]",
    "Example Software",
    "[SaveInstallPath]",
    "ExampleViewerPath",
    "[LocateInstall]",
    "<Start Programs>Example Viewer.lnk",
    "[NoUnInstall]",
    "[NoOfferUninstallOld]",
    "[NoTestAdmin]",
    "[Windows Version]",
    "4",
    "free text between sections",
    "[Action]",
    "[CopyFile]",
    "[copyfile]",
    "wrong.exe",
    "<Destination>wrong.exe",
    "[CopyFile]",
    "viewer.exe",
    "<Destination>viewer.exe",
    "[CreateIcon]",
    "<Destination>viewer.exe",
    "<Start Programs>Example Viewer.lnk",
    "",
    "Start menu entry",
    "[RunAndWaitFile]",
    "<TempInstall>prereq.exe",
    "/quiet",
    "Installing prerequisites",
    "[RunFile]",
    "",
    "<Destination>viewer.exe",
    "",
    "Optional - Run Example Viewer",
    "[Message]",
    "Installed.\\nEnjoy.",
    "Information",
    "[InstallContainer]",
    "[UninstallAction]",
    "<Destination>cleanup.exe",
    "/all",
    "[Project Name]",
    "Example Viewer Pro",
    "[Registry]",
    "HKLM",
    "Software\\ZeltoTest\\ScriptReader",
};

// Copies the whole ScriptSections table, for the reader that knows every section.
std::vector<ScriptSection> AllSections()
{
    return std::vector<ScriptSection>(std::begin(ScriptSections), std::end(ScriptSections));
}

// When endsLastLine is false, the last line is written with no terminator, to check that a reader
// still takes it.
struct LineEndForm {
    const char* name;
    const char* end;
    bool endsLastLine;
};

const LineEndForm LineEndForms[] = {
    {"CR LF", "\r\n", true},
    {"CR LF, last line open", "\r\n", false},
    {"LF", "\n", true},
    {"LF, last line open", "\n", false},
    {"CR", "\r", true},
    {"CR, last line open", "\r", false},
};

// For example, {"a", "b"} with LF and an open last line gives "a\nb", and with a closed last line
// gives "a\nb\n".
std::string Join(const std::vector<std::string>& lines, const LineEndForm& form)
{
    std::string bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        bytes += lines[i];
        if (i + 1 < lines.size() || form.endsLastLine)
            bytes += form.end;
    }
    return bytes;
}

// In the full reading, "[Install To] " with its trailing space is not a header, so its value is
// passed over. Blank lines and free text between sections are skipped. "[copyfile]" and its two
// lines are skipped too. Blank lines inside [RunFile] and [CreateIcon] count as values. [Registry]
// runs out of file, and its last three values come back empty.
TEST(ScriptReader, ReadersFindTheirSectionsInFileOrderWhateverTheLineEnds)
{
    struct Case {
        const char* reader;
        std::vector<ScriptSection> known;
        std::vector<Occurrence> expected;
    };
    const Case cases[] = {
        {"every section", AllSections(),
            {
                {L"[Project Name]", {L"Example Viewer"}},
                {L"[ProgramVersion]", {L"2.4"}},
                {L"[Install To]", {L"<Program Files>Example Viewer\\"}},
                {L"[UninstallSettings]", {L"Example Software"}},
                {L"[SaveInstallPath]", {L"ExampleViewerPath"}},
                {L"[LocateInstall]", {L"<Start Programs>Example Viewer.lnk"}},
                {L"[NoUnInstall]", {}},
                {L"[NoOfferUninstallOld]", {}},
                {L"[NoTestAdmin]", {}},
                {L"[Windows Version]", {L"4"}},
                {L"[Action]", {L"[CopyFile]"}},
                {L"[CopyFile]", {L"viewer.exe", L"<Destination>viewer.exe"}},
                {L"[CreateIcon]",
                    {L"<Destination>viewer.exe", L"<Start Programs>Example Viewer.lnk", L"", L"Start menu entry"}},
                {L"[RunAndWaitFile]", {L"<TempInstall>prereq.exe", L"/quiet", L"Installing prerequisites"}},
                {L"[RunFile]", {L"", L"<Destination>viewer.exe", L""}},
                {L"[Message]", {L"Installed.\\nEnjoy.", L"Information"}},
                {L"[InstallContainer]", {}},
                {L"[UninstallAction]", {L"<Destination>cleanup.exe", L"/all"}},
                {L"[Project Name]", {L"Example Viewer Pro"}},
                {L"[Registry]", {L"HKLM", L"Software\\ZeltoTest\\ScriptReader", L"", L"", L""}},
            }},
        // Knows no "[Action]", so that section's value is a header to it.
        {"copy counting", {SectionCopyFile},
            {
                {L"[CopyFile]", {L"[copyfile]", L"wrong.exe"}},
                {L"[CopyFile]", {L"viewer.exe", L"<Destination>viewer.exe"}},
            }},
        {"container", {SectionInstallContainer, SectionMessage},
            {
                {L"[Message]", {L"Installed.\\nEnjoy.", L"Information"}},
                {L"[InstallContainer]", {}},
            }},
        {"project name only", {SectionProjectName},
            {
                {L"[Project Name]", {L"Example Viewer"}},
                {L"[Project Name]", {L"Example Viewer Pro"}},
            }},
    };

    // Every line end form rewrites the same file, and every reader reads each version.
    ScratchFolder folder;
    for (const LineEndForm& form : LineEndForms) {
        std::wstring path = folder / L"setup.dat";
        WriteBytes(path, Join(ExampleScript, form));
        for (const Case& c : cases) {
            // Names the reader and the line end form, so a failure shows which pair parted.
            SCOPED_TRACE(std::string(c.reader) + " reader, line ends " + form.name);
            EXPECT_EQ(Render(ReadSections(path, c.known)), Render(c.expected));
        }
    }
}

// The cases require an exact match: same case, no spaces around it, nothing after the bracket.
TEST(ScriptReader, OnlyTheExactHeaderTextIsAHeader)
{
    struct Case {
        const WCHAR* line;
        bool isHeader;
    };
    const Case cases[] = {
        {L"[CopyFile]", true},
        {L"[CopyFile] ", false},
        {L" [CopyFile]", false},
        {L"[copyfile]", false},
        {L"[COPYFILE]", false},
        {L"[CopyFile", false},
        {L"[CopyFile]x", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        XString line(c.line);
        EXPECT_EQ(IsHeader(line, SectionCopyFile), c.isHeader) << "line \"" << std::wstring(c.line) << "\"";
    }
}

// Even when the file cannot be opened, leftover text must be cleared: NextLine returns false with
// an empty line, and ReadValues empties every requested value.
TEST(ScriptReader, AScriptThatCannotBeOpenedReadsAsEmpty)
{
    ScratchFolder folder;
    ScriptReader script((folder / L"missing.dat").c_str());
    XString line(L"left over");
    EXPECT_FALSE(script.NextLine(line));
    EXPECT_TRUE(line.IsEmpty());
    XString values[MaxValueLines];
    values[0] = XString(L"left over");
    script.ReadValues(values, 2);
    EXPECT_TRUE(values[0].IsEmpty());
    EXPECT_TRUE(values[1].IsEmpty());
}

TEST(ScriptReader, ReadingToTheEndLetsGoOfTheFile)
{
    ScratchFolder folder;
    std::wstring path = folder / L"setup.dat";
    WriteBytes(path, "[Project Name]\r\nExample Viewer\r\n");
    ScriptReader script(path.c_str());
    XString line;
    // Reads every line, so the reader reaches the end before the delete.
    while (script.NextLine(line)) { }
    // An open handle without delete sharing would keep the file in place.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    // After reaching the end and the file's deletion, later reads keep returning false.
    EXPECT_FALSE(script.NextLine(line));
}

} // namespace
