#include "script_check.h"

#include "script/scriptsections.h"

#include <algorithm>
#include <iterator>

namespace pack {

namespace {

const std::string kTempInstall = TempInstallMarker;
// What the installer looks for, as it does (src/engine): the description
// text that leaves a program to the finish page, the decorations that
// choose a variant, and the extensions of the files it registers.
const char kOptionalMarker[] = "Optional - ";
const char kWin64Decoration[] = "__ZTO_WIN64";
const char kUnicodeDecoration[] = "__ZTO_UNICODE";
const char* const kRegisteredExtensions[] = {".dll", ".ocx"};

const ScriptSection* ExactHeader(const std::string& line) {
    for (const ScriptSection& shape : ScriptSections)
        if (line == shape.header) return &shape;
    return nullptr;
}

std::string TrimSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const ScriptSection* LooseHeader(const std::string& line) {
    const std::string trimmed = TrimSpaces(line);
    for (const ScriptSection& shape : ScriptSections)
        if (EqualsIgnoringAsciiCase(trimmed, shape.header)) return &shape;
    return nullptr;
}

// The item a run line names, when it runs a program out of the payload.
bool RunsPayloadItem(const std::string& program, std::string& item) {
    if (program.compare(0, kTempInstall.size(), kTempInstall) != 0) return false;
    item = program.substr(kTempInstall.size());
    if (!item.empty() && item[0] == '\\') item.erase(0, 1);
    return true;
}

void NoteReferences(const std::string& header, const std::vector<std::string>& values, size_t firstLine,
                    ScriptScan& scan) {
    if (header == SectionCopyFile.header) {
        scan.references.push_back({values[0], header, firstLine});
        scan.copies.push_back({values[0], values[1], firstLine});
    } else if (header == SectionRegistry.header) {
        if (values[2] == "BINARY") scan.references.push_back({values[4], header, firstLine + 4});
    } else if (header == SectionRunFile.header || header == SectionRunAndWaitFile.header) {
        std::string item;
        if (RunsPayloadItem(values[0], item)) scan.references.push_back({item, header, firstLine});
        if (values[2].find(kOptionalMarker) == std::string::npos)
            scan.programs.push_back({header, values[0], values[1], firstLine});
    }
}

// The file name's extension as the installer takes it: from the last dot
// when no backslash follows it, else ".".
std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('\\');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ".";
    return path.substr(dot);
}

std::string WithoutExtension(const std::string& path) { return path.substr(0, path.rfind('.')); }

std::string Decorated(const std::string& destination, const std::string& decoration) {
    return WithoutExtension(destination) + decoration + ExtensionOf(destination);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void RemoveAll(std::string& text, const std::string& part) {
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

bool Listed(const std::vector<CopyEntry>& copies, const std::string& destination) {
    return std::any_of(copies.begin(), copies.end(),
                       [&](const CopyEntry& copy) { return EqualsIgnoringAsciiCase(copy.destination, destination); });
}

// Whether the installer places this destination on 32-bit or 64-bit
// Windows; the decoration is taken off it, as the installer does.
bool PlacedOn(bool windows64, std::string& destination, const std::vector<CopyEntry>& copies) {
    if (Contains(destination, kWin64Decoration)) {
        RemoveAll(destination, kWin64Decoration);
        return windows64;
    }
    if (Contains(destination, kUnicodeDecoration)) {
        RemoveAll(destination, kUnicodeDecoration);
        return !(windows64 && Listed(copies, Decorated(destination, kWin64Decoration)));
    }
    if (windows64 && Listed(copies, Decorated(destination, kWin64Decoration))) return false;
    return !Listed(copies, Decorated(destination, kUnicodeDecoration));
}

bool RegisteredExtension(const std::string& destination) {
    const std::string extension = ExtensionOf(destination);
    return std::any_of(std::begin(kRegisteredExtensions), std::end(kRegisteredExtensions),
                       [&](const char* registered) { return EqualsIgnoringAsciiCase(extension, registered); });
}

}  // namespace

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string WithoutDecorations(std::string destination) {
    RemoveAll(destination, kWin64Decoration);
    RemoveAll(destination, kUnicodeDecoration);
    return destination;
}

bool QueuedForRegistration(const std::vector<CopyEntry>& copies, size_t index) {
    for (const bool windows64 : {false, true}) {
        std::string destination = copies[index].destination;
        if (PlacedOn(windows64, destination, copies) && RegisteredExtension(destination)) return true;
    }
    return false;
}

std::vector<std::string> SplitScriptLines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;  // characters read since the last line end
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = bytes[i];
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            if (byte) line.push_back(static_cast<char>(byte));
            open = true;
        }
    }
    // The runtime's line reader returns a last unterminated line only when
    // it holds a character; one made of zero bytes alone reads as nothing.
    if (open && !line.empty()) lines.push_back(line);
    return lines;
}

ScriptScan ScanScript(const std::vector<uint8_t>& bytes) {
    const std::vector<std::string> lines = SplitScriptLines(bytes);
    ScriptScan scan;
    for (const std::string& line : lines)
        if (line == SectionInstallContainer.header) scan.container = true;

    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t lineNumber = i + 1;
        if (const ScriptSection* shape = ExactHeader(lines[i])) {
            const size_t valueLines = static_cast<size_t>(shape->valueLines);
            const size_t available = std::min(valueLines, lines.size() - i - 1);
            if (available < valueLines)
                scan.warnings.push_back(
                    {lineNumber, "section \"" + std::string(shape->header) + "\" ends after " +
                                     std::to_string(available) + " of its " + std::to_string(valueLines) +
                                     " lines; the missing lines read as empty"});
            std::vector<std::string> values(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            lines.begin() + static_cast<std::ptrdiff_t>(i + 1 + available));
            values.resize(valueLines);
            NoteReferences(shape->header, values, lineNumber + 1, scan);
            i += available;
        } else if (const ScriptSection* near = LooseHeader(lines[i])) {
            scan.warnings.push_back({lineNumber, "\"" + lines[i] + "\" is not the section header \"" +
                                                     near->header +
                                                     "\" (letter case or spaces differ); the line is ignored"});
        }
    }
    return scan;
}

}  // namespace pack
