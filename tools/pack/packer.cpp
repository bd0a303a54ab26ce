#include "packer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "codepage.h"
#include "icon_file.h"
#include "pack/archive_writer.h"
#include "pe_exports.h"
#include "pe_resources.h"
#include "script_check.h"
#include "scriptsections.h"
#include "version_info.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

const char ScriptName[] = "setup.dat";
// Items the runtime itself looks for, whatever the script says.
const char* const SetupFiles[] = {"setup.dat", "setup.lic", "setup.bmp"};

// A file of the project folder, which the setup carries when the script
// uses it.
struct ProjectFile {
    fs::path path;
    std::string name; // path below the project folder, folders joined by backslashes, in UTF-8
    std::string archiveName; // the same in Windows-1252, as the installer reads it
    uint64_t size = 0;
    std::string problem = {}; // why it cannot be an item; reported only when it would be one
    bool refused = false; // reported already, whether the setup would carry it or not
    bool isOutput = false; // the setup being written
};

std::string LastErrorText()
{
    return errno ? std::strerror(errno) : "unknown error";
}

std::string Counted(size_t count, const char* what)
{
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// The output named with -o is an input too: `input` says which.
std::string OutputIsInputText(const std::string& input, const fs::path& path)
{
    return "the output is " + input + " (" + ShowPath(path)
        + "), which packing reads; writing the setup there would destroy it: give -o another file";
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path)
{
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PackError(ShowPath(path), "cannot read the file (" + LastErrorText() + ")");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PackError(ShowPath(path), "cannot read the file (" + LastErrorText() + ")");
    return bytes;
}

std::string ItemName(const fs::path& relative)
{
    std::string name;
    for (const fs::path& part : relative) {
        if (!name.empty())
            name += '\\';
        name += part.u8string();
    }
    return name;
}

std::string FoldAsciiCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Mistakes found in the inputs, written as they are found. When packing,
// the first error ends the run; when checking, every one is listed.
class Findings {
public:
    Findings(std::ostream& out, bool listAll, bool strict)
        : out_(out)
        , listAll_(listAll)
        , strict_(strict)
    {
    }

    void Error(const std::string& location, const std::string& text)
    {
        if (!listAll_)
            throw PackError(location, text);
        out_ << (location.empty() ? "zelto-pack" : location) << ": error: " << text << "\n";
        ++errors_;
    }
    // What the packer did on its own, which needs no change.
    void Note(const std::string& location, const std::string& text) { out_ << location << ": note: " << text << "\n"; }
    // With --strict a warning is written as an error too.
    void Warning(const std::string& location, const std::string& text)
    {
        out_ << location << (strict_ ? ": error: " : ": warning: ") << text << "\n";
        ++warnings_;
    }

    size_t Errors() const { return errors_; }
    size_t Warnings() const { return warnings_; }
    // As the lines said them: with --strict every warning was an error.
    size_t ShownErrors() const { return errors_ + (strict_ ? warnings_ : 0); }
    size_t ShownWarnings() const { return strict_ ? 0 : warnings_; }
    bool Failed() const { return errors_ || (strict_ && warnings_); }

private:
    std::ostream& out_;
    bool listAll_;
    bool strict_;
    size_t errors_ = 0;
    size_t warnings_ = 0;
};

// Why the file cannot be read, or empty when it can.
std::string UnreadableReason(const fs::path& path, const fs::file_status& status)
{
    if (status.type() == fs::file_type::not_found)
        return "cannot read the file (it is a link to nothing)";
    if (status.type() != fs::file_type::regular)
        return "cannot read the file (not a regular file)";
    errno = 0;
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
        return "cannot read the file (" + LastErrorText() + ")";
    return "";
}

// Why the file cannot be an item, or empty when it can.
std::string ItemProblem(const std::string& name, uint64_t size)
{
    if (name.size() > archive::MaxItemNameLength)
        return "the item name has " + std::to_string(name.size()) + " characters; at most 254 are allowed";
    if (size > archive::MaxItemSize)
        return "the file is " + std::to_string(size) + " bytes; an item must be smaller than 4 GiB (at most "
            + std::to_string(archive::MaxItemSize) + " bytes)";
    return "";
}

// Where a symbolic link leads when that lies outside the project folder
// (both compared as canonical paths), else empty. A link to nothing leads
// nowhere: it is a file that cannot be read.
std::string TargetOutside(const fs::path& link, const fs::path& canonicalProject)
{
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    if (ec)
        return "";
    const fs::path below = target.lexically_relative(canonicalProject);
    if (!below.empty() && *below.begin() != "..")
        return "";
    return ShowPath(target);
}

std::string LinkOutsideText(const std::string& target, bool folder)
{
    if (folder)
        return "a symbolic link to " + target
            + ", outside the project folder: the packer follows no link to a folder, so the setup would carry none "
              "of its files; copy the folder into the project folder";
    return "a symbolic link to " + target
        + ", outside the project folder: the setup would carry that file for anyone to extract; copy the file "
          "into the folder";
}

// Every file below the project folder, sorted by item name so that the
// archive does not depend on the order the file system lists them in.
// Links to files inside the folder read as the files they lead to; links
// to folders are not followed. A link out of the folder is an error at
// once, used or not; what else keeps a file from being an item is noted
// on it, and reported only when the setup would carry it.
std::vector<ProjectFile> CollectProjectFiles(const fs::path& project, const fs::path& output, Findings& findings)
{
    std::error_code ec;
    if (!fs::is_directory(project, ec))
        throw PackError(ShowPath(project), "no such project folder");
    const fs::path canonicalProject = fs::canonical(project, ec);

    std::vector<ProjectFile> files;
    const bool outputExists = !output.empty() && fs::exists(output, ec);
    fs::recursive_directory_iterator it(project, ec), end;
    if (ec)
        throw PackError(ShowPath(project), "cannot list the folder (" + ec.message() + ")");
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        const fs::file_status status = fs::status(path, ec);
        ProjectFile file;
        file.path = path;
        file.name = ItemName(path.lexically_relative(project));
        if (fs::is_symlink(fs::symlink_status(path, ec))) {
            if (const std::string target = TargetOutside(path, canonicalProject); !target.empty()) {
                findings.Error(ShowPath(path), LinkOutsideText(target, fs::is_directory(status)));
                file.refused = true;
                files.push_back(file);
                continue;
            }
        }
        if (fs::is_directory(status))
            continue; // linked folders are not followed
        file.isOutput = outputExists && fs::equivalent(path, output, ec);
        file.problem = UnreadableReason(path, status);
        if (file.problem.empty()) {
            file.size = fs::file_size(path, ec);
            if (ec)
                file.problem = "cannot read the file (" + ec.message() + ")";
        }
        if (file.problem.empty() && !Utf8ToWindows1252(file.name, file.archiveName))
            file.problem = "the name has characters that Windows-1252 lacks, the code page in which "
                           "the installer reads item names and setup.dat; rename the file";
        if (file.problem.empty())
            file.problem = ItemProblem(file.archiveName, file.size);
        files.push_back(file);
    }
    if (ec)
        throw PackError(ShowPath(it == end ? project : it->path()), "cannot list the folder (" + ec.message() + ")");

    std::sort(files.begin(), files.end(), [](const ProjectFile& a, const ProjectFile& b) { return a.name < b.name; });
    return files;
}

// Problems of the files the setup would carry: each file's own, and names
// that differ only in letter case. Files with a problem are dropped.
void ReportFileProblems(std::vector<ProjectFile>& files, Findings& findings)
{
    for (const ProjectFile& file : files)
        if (!file.problem.empty())
            findings.Error(ShowPath(file.path), file.problem);
    files.erase(std::remove_if(files.begin(), files.end(), [](const ProjectFile& f) { return !f.problem.empty(); }),
        files.end());
    std::map<std::string, const ProjectFile*> byFoldedName;
    for (const ProjectFile& file : files) {
        auto [known, added] = byFoldedName.emplace(FoldAsciiCase(file.name), &file);
        if (!added)
            findings.Error(ShowPath(file.path),
                "same item name as " + ShowPath(known->second->path)
                    + " but for letter case; the setup could only ever unpack one of them");
    }
}

const ProjectFile* FindItem(const std::vector<ProjectFile>& files, const std::string& name)
{
    for (const ProjectFile& file : files)
        if (EqualsIgnoringAsciiCase(file.name, name))
            return &file;
    return nullptr;
}

bool IsSetupFile(const std::string& name)
{
    return std::any_of(std::begin(SetupFiles), std::end(SetupFiles),
        [&](const char* setupFile) { return EqualsIgnoringAsciiCase(name, setupFile); });
}

// What the installer (or regsvr32, for a DLL it cannot load itself) calls
// to register a COM server.
const char ServerRegistration[] = "DllRegisterServer";

// Whether the installer registers the file of this "[CopyFile]" at the end
// of the install: a ".dll" or ".ocx" it places on some Windows, exporting
// the registration function.
bool RegisteredAtEnd(const ScriptScan& scan, size_t index, const std::vector<ProjectFile>& files)
{
    if (!QueuedForRegistration(scan.copies, index))
        return false;
    const ProjectFile* file = FindItem(files, scan.copies[index].item);
    return file && ExportsByName(file->path, ServerRegistration);
}

std::string DllList(const std::vector<const CopyEntry*>& dlls)
{
    std::string list = dlls.size() == 1 ? "the DLL " : "the DLLs ";
    for (size_t i = 0; i < dlls.size(); ++i)
        list += (i ? ", \"" : "\"") + dlls[i]->item + "\" (line " + std::to_string(dlls[i]->line) + ")";
    return list;
}

// What makes the installer run a program with its own administrator
// rights instead of the user's, which registration needs.
const char RunElevatedMarker[] = " -RUNELEVATED";

// A "[RunAndWaitFile]" of regsvr32 with administrator rights registers,
// there and then, the DLLs whose destinations its arguments name: the way
// to have a server registered before a program that needs it.
bool RegistersOnTheWay(const ProgramRun& program)
{
    // The file name follows a backslash or a folder macro: "<System>regsvr32.exe".
    const std::string fileName = program.program.substr(program.program.find_last_of("\\/>") + 1);
    return program.section == SectionRunAndWaitFile.header && EqualsIgnoringAsciiCase(fileName, "regsvr32.exe")
        && program.arguments.find(RunElevatedMarker) != std::string::npos;
}

bool NamesDestination(const ProgramRun& program, const CopyEntry& dll)
{
    return FoldAsciiCase(program.arguments).find(FoldAsciiCase(WithoutDecorations(dll.destination)))
        != std::string::npos;
}

// The installer registers DLLs only after the script's last action, so a
// program the script runs after copying a COM server starts before the
// server is registered, unless regsvr32 registered it on the way.
void CheckProgramsAfterServers(const ScriptScan& scan, const std::vector<ProjectFile>& files,
    const std::string& scriptPath, Findings& findings)
{
    std::vector<const CopyEntry*> unregistered;
    size_t copiesSeen = 0;
    for (const ProgramRun& program : scan.programs) {
        for (; copiesSeen < scan.copies.size() && scan.copies[copiesSeen].line < program.line; ++copiesSeen)
            if (RegisteredAtEnd(scan, copiesSeen, files))
                unregistered.push_back(&scan.copies[copiesSeen]);
        if (RegistersOnTheWay(program)) {
            unregistered.erase(std::remove_if(unregistered.begin(), unregistered.end(),
                                   [&](const CopyEntry* dll) { return NamesDestination(program, *dll); }),
                unregistered.end());
            continue;
        }
        if (unregistered.empty())
            continue;
        const bool one = unregistered.size() == 1;
        findings.Warning(scriptPath + ":" + std::to_string(program.line),
            "\"" + program.section + "\" starts \"" + program.program + "\" before " + DllList(unregistered)
                + (one ? " is" : " are")
                + " registered, which the installer does only after the script's last action; offer the "
                  "program on the finish page (\"Optional - \" in its description), or register "
                + (one ? "the DLL" : "the DLLs")
                + " before it in a \"[RunAndWaitFile]\" of regsvr32 with -RUNELEVATED");
    }
}

std::string MissingItemText(const ItemReference& reference, const fs::path& project,
    const std::vector<ProjectFile>& files)
{
    std::string text =
        "\"" + reference.section + "\" names the item \"" + reference.item + "\", which is not in " + ShowPath(project);
    if (reference.item.find('/') != std::string::npos) {
        std::string backslashed = reference.item;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        text += "; items are named with '\\' between folders: \"" + backslashed + "\""
            + (FindItem(files, backslashed) ? " is there" : "");
    }
    return text;
}

bool IsWindowsProgram(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char start[2] = {};
    return in.read(start, 2) && start[0] == 'M' && start[1] == 'Z';
}

// Whether the file is a setup packed by zelto-pack: a Windows program that
// carries a payload archive, whose trailer ends with the two magic numbers.
bool IsPackedSetup(const fs::path& path)
{
    if (!IsWindowsProgram(path))
        return false;
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    uint8_t magic[8];
    for (int i = 0; i < 4; ++i) {
        magic[i] = static_cast<uint8_t>(archive::FirstMagic >> (8 * i));
        magic[4 + i] = static_cast<uint8_t>(archive::SecondMagic >> (8 * i));
    }
    return std::search(bytes.begin(), bytes.end(), std::begin(magic), std::end(magic)) != bytes.end();
}

bool Mentions(const ScriptScan& scan, const std::string& name)
{
    return std::any_of(scan.lines.begin(), scan.lines.end(),
        [&](const std::string& line) { return FoldAsciiCase(line).find(FoldAsciiCase(name)) != std::string::npos; });
}

bool Referenced(const ScriptScan& scan, const ProjectFile& file)
{
    return std::any_of(scan.references.begin(), scan.references.end(),
        [&](const ItemReference& r) { return EqualsIgnoringAsciiCase(r.item, file.name); });
}

// The files the setup carries: the setup files the installer looks for
// itself and every item the script names, or, for a container, every file
// (its inner setups). The file being written is never one of them unless
// the script names it. `leftOut` gets the rest, but for links refused
// already.
std::vector<ProjectFile> FilesToShip(const ScriptScan& scan, const std::vector<ProjectFile>& candidates,
    std::vector<const ProjectFile*>& leftOut)
{
    std::vector<ProjectFile> files;
    for (const ProjectFile& file : candidates) {
        if (file.refused)
            continue;
        const bool named = IsSetupFile(file.name) || Referenced(scan, file);
        if (named || (scan.container && !file.isOutput))
            files.push_back(file);
        else if (!file.isOutput)
            leftOut.push_back(&file);
    }
    return files;
}

// Writing the setup over a file it carries would destroy that file
// before or while it is read.
void CheckOutputIsNoItem(const std::vector<ProjectFile>& files, const fs::path& output, Findings& findings)
{
    for (const ProjectFile& file : files)
        if (file.isOutput)
            findings.Error(ShowPath(output),
                OutputIsInputText(EqualsIgnoringAsciiCase(file.name, ScriptName) ? std::string("the setup script")
                                                                                 : "the item \"" + file.name + "\"",
                    file.path));
}

// setup.bmp is unpacked, but no window of the installer shows it.
void CheckSetupPicture(const ScriptScan& scan, const std::vector<ProjectFile>& files, Findings& findings)
{
    for (const ProjectFile& file : files)
        if (EqualsIgnoringAsciiCase(file.name, "setup.bmp") && !Mentions(scan, "setup.bmp"))
            findings.Warning(ShowPath(file.path),
                "no window of the installer shows setup.bmp; it is only unpacked "
                "beside setup.dat, for a program of the setup that reads it from "
                "<Source>");
}

// How many names the note on left-out files lists before it counts the rest.
constexpr size_t ListedNames = 10;

// Files the installer would never read are left out of the archive, with
// one note that names them: files of the vendor's (notes, a .git folder,
// secrets) that setup.dat does not use. An earlier setup packed from this
// folder gets a note of its own, as packing leaves out its own output.
void NoteLeftOutFiles(const fs::path& project, const std::vector<const ProjectFile*>& leftOut, Findings& findings)
{
    std::vector<std::string> names;
    for (const ProjectFile* file : leftOut) {
        if (file->problem.empty() && IsPackedSetup(file->path))
            findings.Note(ShowPath(file->path),
                "a setup packed by zelto-pack that nothing in setup.dat refers to, "
                "as an earlier output; left out of the archive");
        else
            names.push_back(file->name);
    }
    if (names.empty())
        return;
    std::string list;
    for (size_t i = 0; i < names.size() && i < ListedNames; ++i)
        list += (i ? ", " : "") + names[i];
    if (names.size() > ListedNames)
        list += " and " + std::to_string(names.size() - ListedNames) + " more";
    findings.Note(ShowPath(project),
        "left out " + Counted(names.size(), "file") + " that nothing in " + ScriptName + " refers to: " + list);
}

// A container runs each of its files as a setup, with --silent when it
// runs silently, and waits for it.
void CheckInnerSetups(const std::vector<ProjectFile>& files, Findings& findings)
{
    for (const ProjectFile& file : files) {
        if (IsSetupFile(file.name))
            continue;
        if (!IsWindowsProgram(file.path))
            findings.Error(ShowPath(file.path),
                "a container setup runs each of its files as a setup, and this one is "
                "no Windows program");
        else if (!IsPackedSetup(file.path))
            findings.Warning(ShowPath(file.path),
                "a container setup runs each of its files as a setup (with --silent "
                "and --exitcode in a silent install) and waits for it; this program "
                "is no setup packed by zelto-pack");
    }
}

// Items the script names that the folder lacks, and mistakes that would
// break the install, are errors; mistakes in the script that the runtime
// would pass over without a word, and programs that start before a COM
// server copied earlier is registered, are warnings. Messages about the
// script come in line order. Returns the files the setup carries.
std::vector<ProjectFile> CheckScript(const fs::path& project, const std::vector<ProjectFile>& candidates,
    const fs::path& output, bool allowScriptErrors, Findings& findings, bool& container)
{
    const ProjectFile* script = FindItem(candidates, ScriptName);
    if (!script) {
        findings.Error(ShowPath(project / ScriptName), "no setup script in the project folder");
        return {};
    }
    if (script->refused || !script->problem.empty()) {
        std::vector<ProjectFile> unread {*script};
        ReportFileProblems(unread, findings);
        return {};
    }

    const ScriptScan scan = ScanScript(ReadWholeFile(script->path));
    const std::string scriptPath = ShowPath(script->path);
    container = scan.container;
    std::vector<const ProjectFile*> leftOut;
    std::vector<ProjectFile> files = FilesToShip(scan, candidates, leftOut);
    // The name of the uninstaller the packer adds; a container adds none.
    for (ProjectFile& file : files)
        if (!scan.container && file.problem.empty() && EqualsIgnoringAsciiCase(file.name, archive::UninstallerItem))
            file.problem = "the setup carries the uninstaller under this name; rename the file";
    CheckOutputIsNoItem(files, output, findings);
    ReportFileProblems(files, findings);
    // Errors of the script's form may be let through; an item the folder
    // lacks never is, since the setup could not carry it. An item whose
    // file was refused for its own reason is reported once, on the file.
    std::vector<ScriptNote> notes = scan.notes;
    if (allowScriptErrors)
        for (ScriptNote& note : notes)
            note.severity = Severity::Warning;
    for (const ItemReference& reference : scan.references)
        if (!FindItem(candidates, reference.item))
            notes.push_back({reference.line, MissingItemText(reference, project, candidates), Severity::Error});
    std::stable_sort(notes.begin(), notes.end(),
        [](const ScriptNote& a, const ScriptNote& b) { return a.line < b.line; });
    for (const ScriptNote& note : notes) {
        const std::string location = note.line ? scriptPath + ":" + std::to_string(note.line) : scriptPath;
        if (note.severity == Severity::Error)
            findings.Error(location, note.text);
        else
            findings.Warning(location, note.text);
    }
    if (scan.container) {
        CheckInnerSetups(files, findings);
        return files;
    }
    if (!scan.sections)
        return files;
    CheckProgramsAfterServers(scan, files, scriptPath, findings);
    CheckSetupPicture(scan, files, findings);
    NoteLeftOutFiles(project, leftOut, findings);
    return files;
}

std::vector<IconImage> ReadVendorIcon(const fs::path& path, Findings& findings)
{
    try {
        return ReadIconFile(ReadWholeFile(path));
    } catch (const IconFileError& e) {
        findings.Error(ShowPath(path), std::string(e.what()) + "; --icon takes a Windows icon (.ico) file");
    }
    return {};
}

std::vector<uint8_t> ReadVersionInfo(const fs::path& path, const fs::path& output, Findings& findings)
{
    const VersionInfoText text = ParseVersionInfo(ReadWholeFile(path), output.filename().u8string());
    for (const VersionInfoMistake& mistake : text.mistakes)
        findings.Error(ShowPath(path) + ":" + std::to_string(mistake.line), mistake.text);
    if (!text.mistakes.empty())
        return {};
    return BuildVersionResource(text.info);
}

// Reads every input but the runtime: the project folder, its script, the
// icon and the version information.
struct CheckedInputs {
    std::vector<ProjectFile> files;
    StubChanges changes;
    bool container = false; // runs inner setups, and registers no uninstaller
};

CheckedInputs CheckInputs(const PackOptions& options, Findings& findings)
{
    CheckedInputs inputs;
    if (!options.icon.empty())
        inputs.changes.mainIcon = ReadVendorIcon(options.icon, findings);
    if (!options.versionInfo.empty())
        inputs.changes.versionInfo = ReadVersionInfo(options.versionInfo, options.output, findings);
    const std::vector<ProjectFile> candidates = CollectProjectFiles(options.project, options.output, findings);
    inputs.files = CheckScript(options.project, candidates, options.output, options.allowScriptErrors, findings,
        inputs.container);
    return inputs;
}

// Samples from the start, the middle and the end of a large file tell
// whether it is worth the full effort of the encoder.
constexpr uint64_t SampledFileSize = 1u << 20;
constexpr size_t SampleSize = 64u << 10;
constexpr int SampleCount = 4;

std::vector<std::vector<uint8_t>> ReadSamples(std::ifstream& in, uint64_t size)
{
    std::vector<std::vector<uint8_t>> samples;
    for (int i = 0; i < SampleCount; ++i) {
        const uint64_t at = (size - SampleSize) * static_cast<uint64_t>(i) / (SampleCount - 1);
        std::vector<uint8_t> sample(SampleSize);
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(sample.data()), static_cast<std::streamsize>(sample.size()));
        if (!in)
            throw std::runtime_error("cannot read the file");
        samples.push_back(std::move(sample));
    }
    in.seekg(0);
    return samples;
}

// What the store decision looks at: a file no longer than the samples
// whole, else the samples.
std::vector<std::vector<uint8_t>> StoreSamples(std::ifstream& in, uint64_t size)
{
    if (size > SampleCount * SampleSize)
        return ReadSamples(in, size);
    std::vector<uint8_t> whole(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
    if (!in)
        throw std::runtime_error("cannot read the file");
    in.seekg(0);
    return {std::move(whole)};
}

// Whether the file is to be stored rather than coded, judged from samples
// before the encoder spends a full pass on it.
bool ShouldStore(std::ifstream& in, uint64_t size)
{
    return size > 0 && !WorthCoding(StoreSamples(in, size));
}

ArchiveItem CompressFile(const ProjectFile& file, int level, bool mayStore, const CodingProgress& progress)
{
    ArchiveItem item;
    item.name = file.archiveName;
    item.uncompressedSize = static_cast<uint32_t>(file.size);
    // An empty file is stored as an empty stream, which unpacks to an empty file.
    if (file.size == 0)
        return item;

    std::ifstream in(file.path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the file");
    ByteSource source = [&](uint8_t* buffer, size_t capacity) {
        in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
        if (in.bad())
            throw std::runtime_error("cannot read the file");
        return static_cast<size_t>(in.gcount());
    };
    if (mayStore && ShouldStore(in, file.size)) {
        item.stream = StoredStream(source, item.uncompressedSize);
        return item;
    }
    LzmaSettings settings = SettingsForLevel(level);
    if (level > FastestLevel && file.size >= SampledFileSize && LooksIncompressible(ReadSamples(in, file.size)))
        settings = SettingsForIncompressible();
    item.stream = CompressLzmaAlone(source, item.uncompressedSize, settings, progress);
    return item;
}

// How many of the files packing would store; files that cannot be read
// are reported by the project checks and not counted.
size_t FilesToStore(const std::vector<ProjectFile>& files)
{
    size_t count = 0;
    for (const ProjectFile& file : files) {
        std::ifstream in(file.path, std::ios::binary);
        try {
            if (in && ShouldStore(in, file.size))
                ++count;
        } catch (const std::runtime_error&) {
        }
    }
    return count;
}

// "compressing [###...]  42%  3/22 files  84.2/201.0 MB" on stderr. The
// bytes are those the encoders have coded, summed over the items coded at
// once, so the bar moves while a large item is coded. Workers report from
// their own threads; the line is drawn again only when its percent or its
// count of files changes.
class ProgressBar {
public:
    ProgressBar(bool visible, uint64_t totalBytes, size_t totalItems)
        : visible_(visible)
        , totalBytes_(totalBytes)
        , totalItems_(totalItems)
    {
        if (visible_)
            Draw();
    }

    void AddCoded(uint64_t bytes) { Advance(bytes, 0); }
    // `uncounted`: the item's bytes the encoder did not report (its last
    // stretch, or all of an item it did not code).
    void ItemDone(uint64_t uncounted) { Advance(uncounted, 1); }

    void Finish() const
    {
        if (visible_)
            std::fputs("\n", stderr);
    }

private:
    static constexpr int BarWidth = 30;
    static constexpr double Megabyte = 1e6;

    void Advance(uint64_t bytes, size_t items)
    {
        if (!visible_)
            return;
        std::lock_guard<std::mutex> guard(lock_);
        bytes_ = std::min(totalBytes_, bytes_ + bytes);
        items_ += items;
        if (Percent() != drawnPercent_ || items_ != drawnItems_)
            Draw();
    }

    double Fraction() const
    {
        if (totalBytes_)
            return static_cast<double>(bytes_) / static_cast<double>(totalBytes_);
        return totalItems_ ? static_cast<double>(items_) / static_cast<double>(totalItems_) : 1.0;
    }
    int Percent() const { return static_cast<int>(Fraction() * 100); }

    void Draw()
    {
        const int filled = static_cast<int>(Fraction() * BarWidth);
        std::fprintf(stderr, "\rcompressing [%s%s] %3d%%  %zu/%zu files  %.1f/%.1f MB",
            std::string(filled, '#').c_str(), std::string(BarWidth - filled, '.').c_str(), Percent(), items_,
            totalItems_, static_cast<double>(bytes_) / Megabyte, static_cast<double>(totalBytes_) / Megabyte);
        std::fflush(stderr);
        drawnPercent_ = Percent();
        drawnItems_ = items_;
    }

    const bool visible_;
    const uint64_t totalBytes_;
    const size_t totalItems_;
    std::mutex lock_;
    uint64_t bytes_ = 0;
    size_t items_ = 0;
    int drawnPercent_ = -1;
    size_t drawnItems_ = 0;
};

uint64_t TotalSize(const std::vector<ProjectFile>& files)
{
    uint64_t total = 0;
    for (const ProjectFile& file : files)
        total += file.size;
    return total;
}

// The indices of the files, the largest first; equal sizes keep name order.
std::vector<size_t> LargestFirst(const std::vector<ProjectFile>& files)
{
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].size > files[b].size; });
    return order;
}

// The first failing item in name order is the one reported, whichever
// worker met it first.
class FirstFailure {
public:
    void Record(size_t index, const fs::path& path, const std::string& reason)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (index < index_) {
            index_ = index;
            file_ = ShowPath(path);
            reason_ = reason;
        }
        failed_ = true;
    }

    bool Happened() const { return failed_; }

    void ThrowIfAny() const
    {
        if (failed_)
            throw PackError(file_, reason_);
    }

private:
    std::mutex lock_;
    std::atomic<bool> failed_ {false};
    size_t index_ = SIZE_MAX;
    std::string file_;
    std::string reason_;
};

// One encoder per item, as many items at once as there are cores. The
// largest items go first, so that no core is left with a large one at the
// end while the others wait; the archive keeps the items in name order.
class ParallelCoding {
public:
    ParallelCoding(const std::vector<ProjectFile>& files, int level, bool mayStore, bool showProgress)
        : files_(files)
        , level_(level)
        , mayStore_(mayStore)
        , items_(files.size())
        , order_(LargestFirst(files))
        , bar_(showProgress, TotalSize(files), files.size())
    {
    }

    std::vector<ArchiveItem> Run(unsigned jobs)
    {
        const size_t cores = jobs ? jobs : std::thread::hardware_concurrency();
        const size_t workerCount = std::max<size_t>(1, std::min<size_t>(cores, files_.size()));
        std::vector<std::thread> workers;
        for (size_t i = 0; i < workerCount; ++i)
            workers.emplace_back([this] { Work(); });
        for (std::thread& worker : workers)
            worker.join();
        bar_.Finish();
        failure_.ThrowIfAny();
        return std::move(items_);
    }

private:
    void Work()
    {
        while (!failure_.Happened()) {
            const size_t k = next_++;
            if (k >= order_.size())
                break;
            CodeItem(order_[k]);
        }
    }

    void CodeItem(size_t i)
    {
        const ProjectFile& file = files_[i];
        uint64_t counted = 0;
        const CodingProgress coded = [&](uint64_t bytes) {
            bar_.AddCoded(bytes - counted);
            counted = bytes;
        };
        try {
            items_[i] = CompressFile(file, level_, mayStore_, coded);
        } catch (const std::bad_alloc&) {
            failure_.Record(i, file.path, "out of memory");
        } catch (const std::exception& e) {
            failure_.Record(i, file.path, e.what());
        }
        bar_.ItemDone(file.size - std::min(counted, file.size));
    }

    const std::vector<ProjectFile>& files_;
    const int level_;
    const bool mayStore_;
    std::vector<ArchiveItem> items_;
    const std::vector<size_t> order_;
    ProgressBar bar_;
    FirstFailure failure_;
    std::atomic<size_t> next_ {0};
};

std::vector<ArchiveItem> CompressItems(const std::vector<ProjectFile>& files, int level, bool mayStore, unsigned jobs,
    bool showProgress)
{
    return ParallelCoding(files, level, mayStore, showProgress).Run(jobs);
}

// The half-written setup under a temporary name beside the output; it is
// removed on failure and on Ctrl+C, and renamed into place when complete.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const fs::path& output)
        : output_(output)
    {
        std::random_device random;
        std::ostringstream suffix;
        suffix << "." << std::hex << random() << ".tmp";
        path_ = output;
        path_ += suffix.str();
        errno = 0;
        stream_.open(path_, std::ios::binary | std::ios::trunc);
        if (!stream_)
            throw PackError(ShowPath(output), "cannot write the file (" + LastErrorText() + ")");
        s_pendingPath = path_.native();
        std::signal(SIGINT, RemoveOnSignal);
        std::signal(SIGTERM, RemoveOnSignal);
    }

    ~TemporaryOutput()
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        if (stream_.is_open())
            stream_.close();
        std::error_code ec;
        if (!committed_)
            fs::remove(path_, ec);
    }

    std::ostream& Stream() { return stream_; }
    const fs::path& Path() const { return path_; }

    // Everything written reaches the file, which stays under its temporary name.
    void Close()
    {
        if (!stream_.is_open())
            return;
        stream_.flush();
        const bool written = stream_.good();
        stream_.close();
        if (!written || stream_.fail())
            throw PackError(ShowPath(output_), "cannot write the file (disk full?)");
    }

    void Commit()
    {
        Close();
        std::error_code ec;
        fs::rename(path_, output_, ec);
        if (ec)
            throw PackError(ShowPath(output_), "cannot write the file (" + ec.message() + ")");
        committed_ = true;
    }

private:
    static void RemoveOnSignal(int signal)
    {
#ifdef _WIN32
        _wremove(s_pendingPath.c_str());
#else
        std::remove(s_pendingPath.c_str());
#endif
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }

    static inline fs::path::string_type s_pendingPath;

    fs::path output_;
    fs::path path_;
    std::ofstream stream_;
    bool committed_ = false;
};

// Checked first: opening the setup in a missing folder would fail only
// after the project is read, saying no more than "No such file or directory".
void CheckOutputFolder(const fs::path& output)
{
    const fs::path folder = output.parent_path();
    if (folder.empty())
        return;
    std::error_code ec;
    const fs::file_type type = fs::status(folder, ec).type();
    if (type == fs::file_type::not_found)
        throw PackError(ShowPath(output), "the folder " + ShowPath(folder) + " does not exist");
    if (type != fs::file_type::none && type != fs::file_type::directory)
        throw PackError(ShowPath(output), ShowPath(folder) + " is not a folder");
}

// The inputs named on the command line; the project's files are checked
// with the script, once the files the setup carries are known.
void CheckOutputIsNoInput(const PackOptions& options)
{
    const std::pair<const fs::path&, const char*> inputs[] = {
        {options.stub, "the runtime (--stub)"},
        {options.icon, "the --icon file"},
        {options.versionInfo, "the --version-info file"},
    };
    std::error_code ec;
    for (const auto& [path, what] : inputs)
        if (!path.empty() && fs::equivalent(path, options.output, ec))
            throw PackError(ShowPath(options.output), OutputIsInputText(what, path));
}

void CheckStub(const fs::path& stubPath, const std::vector<uint8_t>& stub)
{
    std::ostream discard(nullptr);
    try {
        if (CarriesSignature(stub))
            throw PackError(ShowPath(stubPath),
                "the runtime is signed, and packing would break its signature; pack "
                "with the unsigned runtime and sign the setup afterwards");
        WriteStubWithResource(stub, archive::PayloadResourceId, {}, {}, discard);
    } catch (const StubError& e) {
        throw PackError(ShowPath(stubPath),
            "not a Windows executable that can carry the setup (" + std::string(e.what()) + ")");
    }
}

} // namespace

std::string ShowPath(const fs::path& path)
{
    return path.u8string();
}

bool CheckProject(const PackOptions& options, std::ostream& diagnostics, std::ostream& summary)
{
    Findings findings(diagnostics, true, options.strict);
    const CheckedInputs inputs = CheckInputs(options, findings);
    if (!options.quiet)
        summary << "zelto-pack: checked " << ShowPath(options.project) << ": "
                << Counted(findings.ShownErrors(), "error") << ", " << Counted(findings.ShownWarnings(), "warning")
                << "; "
                << (options.store ? FilesToStore(inputs.files) : 0) << " of " << Counted(inputs.files.size(), "file")
                << " would be stored\n";
    return !findings.Failed();
}

// The path as one word of the shell that std::system runs.
std::string ShellQuoted(const fs::path& path)
{
#ifdef _WIN32
    return "\"" + path.u8string() + "\"";
#else
    std::string quoted = "'";
    for (char c : path.u8string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// Runs the vendor's signing command on `file` ("{}" in it stands for the
// file's path), and checks that it left the file signed.
void SignWith(const std::string& command, const fs::path& file, const std::string& what)
{
    std::string line = command;
    const std::string quoted = ShellQuoted(file);
    for (size_t at = line.find("{}"); at != std::string::npos; at = line.find("{}", at + quoted.size()))
        line.replace(at, 2, quoted);
    std::fflush(nullptr);
    const int status = std::system(line.c_str());
    if (status != 0)
        throw PackError("", "--sign-command failed on " + what + " (status " + std::to_string(status)
                + "); no setup written: " + line);
    if (!CarriesSignature(ReadWholeFile(file)))
        throw PackError("", "--sign-command left " + what + " unsigned; no setup written: " + line);
}

// The runtime alone, with the vendor's icon and version but no payload:
// what the install writes as the uninstaller, so that the uninstaller
// stays the runtime's size whatever the payload's.
ArchiveItem UninstallerImageItem(const std::vector<uint8_t>& stub, const StubChanges& changes, int level,
    const std::string& signCommand, const fs::path& output)
{
    std::ostringstream image;
    try {
        WriteStubWithResource(stub, archive::PayloadResourceId, {}, changes, image);
    } catch (const StubError& e) {
        throw PackError("", std::string("cannot build the uninstaller: ") + e.what());
    }
    std::string bytes = image.str();
    if (!signCommand.empty()) {
        // Signed as a file of its own beside the setup, then read back.
        TemporaryOutput unsignedImage(fs::path(output) += ".uninstall.exe");
        unsignedImage.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        unsignedImage.Close();
        SignWith(signCommand, unsignedImage.Path(), "the uninstaller");
        const std::vector<uint8_t> signedImage = ReadWholeFile(unsignedImage.Path());
        bytes.assign(signedImage.begin(), signedImage.end());
    }
    ArchiveItem item;
    item.name = archive::UninstallerItem;
    item.uncompressedSize = static_cast<uint32_t>(bytes.size());
    item.stream = CompressLzmaAlone(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), SettingsForLevel(level));
    return item;
}

void PackProject(const PackOptions& options, std::ostream& diagnostics, std::ostream& summary)
{
    CheckOutputFolder(options.output);
    CheckOutputIsNoInput(options);
    const std::vector<uint8_t> stub = ReadWholeFile(options.stub);
    CheckStub(options.stub, stub);

    Findings findings(diagnostics, false, options.strict);
    const CheckedInputs inputs = CheckInputs(options, findings);
    if (options.strict && findings.Warnings())
        throw PackError("",
            std::to_string(findings.Warnings()) + (findings.Warnings() == 1 ? " mistake" : " mistakes")
                + " in the project (--strict); no setup written");
    const std::vector<ProjectFile>& files = inputs.files;

    // Built (and signed) first: the setup's own temporary file is then the
    // one an interrupted run removes.
    std::vector<ArchiveItem> packersOwn;
    if (!inputs.container)
        packersOwn.push_back(
            UninstallerImageItem(stub, inputs.changes, options.level, options.signCommand, options.output));
    TemporaryOutput output(options.output);
    std::vector<uint8_t> archive;
    size_t stored = 0;
    {
        std::vector<ArchiveItem> items =
            CompressItems(files, options.level, options.store, options.jobs, options.showProgress);
        std::move(packersOwn.begin(), packersOwn.end(), std::back_inserter(items));
        stored = static_cast<size_t>(std::count_if(items.begin(), items.end(), IsStored));
        try {
            archive = BuildArchive(items);
        } catch (const std::length_error&) {
            throw PackError(ShowPath(options.output), "the archive would reach 4 GiB");
        }
    }
    try {
        WriteStubWithResource(stub, archive::PayloadResourceId, archive, inputs.changes, output.Stream());
    } catch (const StubError& e) {
        throw PackError(ShowPath(options.output), e.what());
    }
    if (!options.signCommand.empty()) {
        output.Close();
        SignWith(options.signCommand, output.Path(), "the setup");
    }
    output.Commit();

    if (!options.quiet)
        summary << "zelto-pack: wrote " << ShowPath(options.output) << " (" << files.size() << " files, " << stored
                << " stored, " << TotalSize(files) << " bytes packed into " << archive.size() << ")\n";
}

} // namespace pack
