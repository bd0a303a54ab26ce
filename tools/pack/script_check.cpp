#include "script_check.h"

#include "codepage.h"
#include "scriptsections.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <sstream>

namespace pack {

namespace {

const std::string TempInstall = TempInstallMarker;
// What the installer looks for, as it does (src/engine): the description
// text that leaves a program to the finish page and the extensions of the
// files it registers. The decorations that choose a variant are the
// script's (scriptsections.h).
const char OptionalMarker[] = "Optional - ";
const char* const RegisteredExtensions[] = {".dll", ".ocx"};

const ScriptSection* ExactHeader(const std::string& line)
{
    for (const ScriptSection& shape : ScriptSections)
        if (line == shape.header)
            return &shape;
    return nullptr;
}

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string FoldAsciiCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string DidYouMean(const std::string& nearest)
{
    return nearest.empty() ? std::string() : "; did you mean " + Quoted(nearest) + "?";
}

// What a value line holds, for the checks that suit it.
enum class Value {
    Free, // any text
    ProjectName, // a name for a file and a registry key
    Folder, // a path the installer creates: macros, '\' between folders
    Path, // a path of the machine: macros
    Program, // a path, or "<TempInstall>" and a payload item
    Text, // a text in which macros are replaced
    Item, // a payload item's name
    MessageKind, // "Warning", "Information", ...
    RegistryRoot, // "HKCR", "HKCU", ...
    RegistryKey, // a key path below the root
    RegistryType, // "STRING", "DWORD", "BINARY"
    RegistryData, // by the type: a text, a number or an item
    InstallScope, // "machine", "user" or "either"
    WebLink, // an http or https address
};

struct SectionValues {
    const ScriptSection& section;
    struct Line {
        Value value;
        const char* name; // as messages name it
    } lines[MaxValueLines];
};

const SectionValues KnownSectionValues[] = {
    {SectionProjectName, {{Value::ProjectName, "the name"}}},
    {SectionProgramVersion, {{Value::Free, "the version"}}},
    {SectionInstallTo, {{Value::Folder, "the install folder"}}},
    {SectionUninstallSettings, {{Value::Free, "the publisher"}}},
    {SectionSaveInstallPath, {{Value::Free, "the value name"}}},
    {SectionLocateInstall, {{Value::Path, "the shortcut file"}}},
    {SectionCopyFile, {{Value::Item, "the item"}, {Value::Folder, "the destination"}}},
    {SectionWindowsVersion, {{Value::Free, "the number"}}},
    {SectionAction, {{Value::Free, "the text"}}},
    {SectionCreateIcon,
        {{Value::Path, "the target"}, {Value::Folder, "the shortcut file"}, {Value::Text, "the arguments"},
            {Value::Free, "the description"}}},
    {SectionRunAndWaitFile,
        {{Value::Program, "the program"}, {Value::Text, "the arguments"}, {Value::Free, "the description"}}},
    {SectionRunFile,
        {{Value::Program, "the program"}, {Value::Text, "the arguments"}, {Value::Free, "the description"}}},
    {SectionMessage, {{Value::Text, "the text"}, {Value::MessageKind, "the kind"}}},
    {SectionRegistry,
        {{Value::RegistryRoot, "the root"}, {Value::RegistryKey, "the key"}, {Value::RegistryType, "the type"},
            {Value::Free, "the value name"}, {Value::RegistryData, "the data"}}},
    {SectionUninstallAction, {{Value::Program, "the program"}, {Value::Text, "the arguments"}}},
    {SectionInstallFor, {{Value::InstallScope, "the scope"}}},
    {SectionAboutLink, {{Value::WebLink, "the address"}}},
    {SectionHelpLink, {{Value::WebLink, "the address"}}},
};

const SectionValues* ValuesOf(const ScriptSection& section)
{
    for (const SectionValues& values : KnownSectionValues)
        if (std::string(values.section.header) == section.header)
            return &values;
    return nullptr;
}

const std::vector<std::string>& SectionHeaders()
{
    static const std::vector<std::string> headers = [] {
        std::vector<std::string> all;
        for (const ScriptSection& shape : ScriptSections)
            all.push_back(shape.header);
        return all;
    }();
    return headers;
}

// Names people write for a folder that the installer knows by another.
const std::pair<const char*, const char*> MacroSynonyms[] = {
    {"<StartMenu>", "<Start Programs>"},
    {"<Start Menu>", "<Start Programs>"},
    {"<Programs>", "<Start Programs>"},
    {"<ProgramFiles(x86)>", "<Program Files>"},
    {"<ProgramFiles64>", "<Program Files>"},
    {"<INSTDIR>", "<Destination>"},
    {"<InstallDir>", "<Destination>"},
    {"<Install To>", "<Destination>"},
    {"<AppDir>", "<Destination>"},
    {"<Documents>", "<MyDocuments>"},
    {"<System32>", "<System>"},
    {"<SysWOW64>", "<SystemWOW64>"},
    {"<WinDir>", "<Windows>"},
    {"<Temp>", "<Source>"},
};

const std::vector<std::string>& MacroNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all(std::begin(PathMacroNames), std::end(PathMacroNames));
        all.push_back(TempInstallMarker);
        return all;
    }();
    return names;
}

bool IsMacro(const std::string& token, bool tempInstallAllowed)
{
    for (const char* name : PathMacroNames)
        if (EqualsIgnoringAsciiCase(token, name))
            return true;
    return tempInstallAllowed && token == TempInstallMarker;
}

std::string SynonymOf(const std::string& token)
{
    for (const auto& [written, meant] : MacroSynonyms)
        if (EqualsIgnoringAsciiCase(token, written))
            return meant;
    return {};
}

// "<Name>" tokens: a name of letters, digits, spaces and the like between
// angle brackets, as macros are written.
std::vector<std::string> MacroTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
        const size_t close = text.find_first_of("<>", open + 1);
        if (close == std::string::npos || text[close] != '>' || close == open + 1 || close - open > 40)
            continue;
        tokens.push_back(text.substr(open, close - open + 1));
    }
    return tokens;
}

struct ScanContext {
    ScriptScan& scan;
    size_t line; // of the value
    std::string installFolder = {}; // of "[Install To]", as written
    bool forUserAlone = false; // "[Install For]" user: nothing of the machine's is written

    void Error(const std::string& text) const { scan.notes.push_back({line, text, Severity::Error}); }
    void Warning(const std::string& text) const { scan.notes.push_back({line, text, Severity::Warning}); }
};

// In a path every unknown macro is a mistake; in a text only one that is
// a likely misspelling of a macro, as "<html>" may be meant.
void CheckMacros(const std::string& value, Value kind, const ScanContext& at)
{
    const bool path = kind == Value::Folder || kind == Value::Path || kind == Value::Program;
    for (const std::string& token : MacroTokens(value)) {
        if (IsMacro(token, kind == Value::Program))
            continue;
        std::string nearest = SynonymOf(token);
        if (nearest.empty())
            nearest = NearestName(token, MacroNames());
        if (nearest == TempInstallMarker && kind != Value::Program)
            nearest.clear();
        if (nearest.empty() && !path)
            continue;
        at.Error("unknown macro " + Quoted(token)
            + (nearest.empty() ? "; the installer leaves it in the path as it stands (the guide path-macros.md "
                                 "lists the macros)"
                               : DidYouMean(nearest)));
    }
}

void CheckFolder(const std::string& value, const char* name, const ScanContext& at)
{
    const size_t slash = value.find('/');
    if (slash == std::string::npos)
        return;
    std::string fixed = value;
    std::replace(fixed.begin(), fixed.end(), '/', '\\');
    at.Error(std::string(name) + " " + Quoted(value) + " has '/' in it; Windows paths use '\\': " + Quoted(fixed));
}

// Names Windows keeps for devices, with or without an extension: opening
// "aux.dll" opens the device, and may wait on it for good.
const char* const DeviceNames[] = {"con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6",
    "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$",
    "conout$"};

// Why Windows cannot hold one name of a path as a file or folder of that
// name, and the name it could hold instead; empty when it can.
std::string NameTrouble(const std::string& part, std::string& fixed)
{
    fixed = part;
    if (part == "." || part == "..")
        return {};
    if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        fixed.erase(std::remove_if(fixed.begin(), fixed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
            fixed.end());
        return "has a control character";
    }
    const size_t reserved = part.find_first_of(":*?\"<>|");
    if (reserved != std::string::npos) {
        for (char& c : fixed)
            if (std::strchr(":*?\"<>|", c))
                c = '_';
        return std::string("has '") + part[reserved] + "', which Windows forbids in file names (\\ / : * ? \" < > |)";
    }
    const std::string base = FoldAsciiCase(TrimSpaces(part.substr(0, part.find('.'))));
    for (const char* device : DeviceNames)
        if (base == device) {
            fixed.insert(part.find('.') == std::string::npos ? part.size() : part.find('.'), "_");
            return "is a name Windows keeps for a device (" + base + "), with or without an extension";
        }
    if (part.back() == '.' || part.back() == ' ') {
        fixed = part.substr(0, part.find_last_not_of(". ") + 1);
        return "ends in a dot or a space, which Windows drops from file names";
    }
    return {};
}

// Each name of a path that is to become a file, a folder or a shortcut on
// the machine, macros aside (a drive's "C:" is no name).
void CheckWindowsNames(const std::string& value, const char* name, const ScanContext& at)
{
    std::string path = value;
    for (const std::string& token : MacroTokens(value))
        path.replace(path.find(token), token.size(), std::string(1, '\\'));
    size_t start = 0;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        start = 2;
    for (size_t end = start; start <= path.size(); start = end + 1) {
        end = path.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        std::string fixed;
        const std::string trouble = part.empty() ? std::string() : NameTrouble(part, fixed);
        if (!trouble.empty()) {
            at.Error(std::string(name) + " " + Quoted(value) + ": " + Quoted(part) + " " + trouble
                + "; name it as Windows can, such as " + Quoted(fixed));
            return;
        }
    }
}

// The project name names the uninstall record's file and the Uninstall
// key: it must stay one name, inside that folder and under that key.
void CheckProjectName(const std::string& name, const ScanContext& at)
{
    const std::string trimmed = TrimSpaces(name);
    std::string reason;
    if (trimmed.empty())
        reason = "is empty";
    else if (trimmed == "." || trimmed == "..")
        reason = "is a folder's name";
    else if (name.find_first_of("\\/:*?\"<>|") != std::string::npos)
        reason = "has a character Windows forbids in a file name (\\ / : * ? \" < > |)";
    else if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        reason = "has a control character";
    if (!reason.empty())
        at.Error("the project name " + Quoted(name) + " " + reason
            + "; it names the uninstall record's file and the application's Uninstall key, so it must be a name "
              "that Windows allows for a file");
}

// Typical folders for the macros, to show where a path with ".." leads.
const std::pair<const char*, const char*> TypicalFolders[] = {
    {"<System>", "C:\\Windows\\System32\\"},
    {"<SystemWOW64>", "C:\\Windows\\SysWOW64\\"},
    {"<Windows>", "C:\\Windows\\"},
    {"<Program Files>", "C:\\Program Files (x86)\\"},
    {"<Startup>", "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"},
    {"<Start Programs>", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\"},
    {"<DeskTop>", "C:\\Users\\User\\Desktop\\"},
    {"<QuickLaunch>", "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\"},
    {"<MyDocuments>", "C:\\Users\\User\\Documents\\"},
    {"<Source>", "C:\\Windows\\Temp\\Setup\\"},
};

std::string ReplacedIgnoringCase(std::string text, const std::string& macro, const std::string& folder)
{
    for (size_t at = 0; (at = FoldAsciiCase(text).find(FoldAsciiCase(macro), at)) != std::string::npos;
         at += folder.size())
        text.replace(at, macro.size(), folder);
    return text;
}

// The path on a typical machine, with "." and ".." taken out as Windows
// takes them out.
std::string TypicalPath(std::string path, const std::string& installFolder)
{
    path = ReplacedIgnoringCase(path, "<Destination>",
        installFolder.empty() ? "C:\\Program Files (x86)\\App\\" : installFolder);
    for (const auto& [macro, folder] : TypicalFolders)
        path = ReplacedIgnoringCase(path, macro, folder);
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '\\')) {
        if (part == "..") {
            if (parts.size() > 1)
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string resolved;
    for (const std::string& each : parts)
        resolved += each + "\\";
    if (!path.empty() && path.back() != '\\' && !resolved.empty())
        resolved.pop_back();
    return resolved;
}

bool IsFullPath(const std::string& path)
{
    const bool drive =
        path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\';
    return drive || path.rfind("\\\\", 0) == 0;
}

// A path the installer creates: a full path, or one that starts with a
// macro; ".." may lead out of the folder the macro names.
void CheckPlace(const std::string& value, const char* name, const std::string& installFolder, const ScanContext& at)
{
    if (TrimSpaces(value).empty()) {
        at.Error(std::string(name) + " is empty");
        return;
    }
    if (!IsFullPath(value) && value[0] != '<') {
        at.Warning(std::string(name) + " " + Quoted(value)
            + " is neither a full path nor starts with a macro; the installer would take it relative to the "
              "folder it happens to run in (C:\\Windows\\System32, say)");
        return;
    }
    const std::string withSlashes = "\\" + value + "\\";
    if (withSlashes.find("\\..\\") != std::string::npos || withSlashes.find(">..\\") != std::string::npos)
        at.Warning(std::string(name) + " " + Quoted(value) + " climbs out of its folder with \"..\"; on a typical "
            + "machine it is " + Quoted(TypicalPath(value, installFolder)));
}

const char* const RegistryRoots[] = {"HKCR", "HKCU", "HKLM", "HKCC", "HKU"};
const std::pair<const char*, const char*> LongRootNames[] = {
    {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_CURRENT_USER", "HKCU"},
    {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_CURRENT_CONFIG", "HKCC"},
    {"HKEY_USERS", "HKU"},
};

void CheckRegistryRoot(const std::string& root, const ScanContext& at)
{
    for (const char* known : RegistryRoots)
        if (root == known)
            return;
    std::string meant;
    for (const char* known : RegistryRoots)
        if (EqualsIgnoringAsciiCase(TrimSpaces(root), known))
            meant = known;
    for (const auto& [full, shortName] : LongRootNames)
        if (EqualsIgnoringAsciiCase(TrimSpaces(root), full))
            meant = shortName;
    at.Error("unknown registry root " + Quoted(root) + DidYouMean(meant)
        + " (the roots are HKCR, HKCU, HKLM, HKCC and HKU; under any other nothing is written)");
}

// The key is a path below the root of the line before: Windows opens a
// path that starts with '\\' as no key at all, and one that names a root
// again as a key of that name below the root.
void CheckRegistryKey(const std::string& key, const ScanContext& at)
{
    std::string fixed = key;
    std::string trouble;
    if (!key.empty() && key[0] == '\\') {
        fixed = key.substr(key.find_first_not_of('\\') == std::string::npos ? key.size() : key.find_first_not_of('\\'));
        trouble = "starts with '\\'; the installer would write nothing there";
    } else {
        const std::string first = FoldAsciiCase(key.substr(0, key.find('\\')));
        bool root = false;
        for (const char* known : RegistryRoots)
            root = root || first == FoldAsciiCase(known);
        for (const auto& [full, shortName] : LongRootNames)
            root = root || first == FoldAsciiCase(full);
        if (root) {
            fixed = key.find('\\') == std::string::npos ? std::string() : key.substr(key.find('\\') + 1);
            trouble = "names a root; the root is the line before, and this would make a key of that name below it";
        }
    }
    if (!trouble.empty())
        at.Error("the key " + Quoted(key) + " " + trouble + ": " + Quoted(fixed));
}

const char* const RegistryTypes[] = {"STRING", "DWORD", "BINARY"};
const std::pair<const char*, const char*> WindowsTypeNames[] = {
    {"REG_SZ", "STRING"},
    {"REG_EXPAND_SZ", "STRING"},
    {"REG_DWORD", "DWORD"},
    {"REG_BINARY", "BINARY"},
};

void CheckRegistryType(const std::string& type, const ScanContext& at)
{
    for (const char* known : RegistryTypes)
        if (type == known)
            return;
    std::string meant;
    for (const char* known : RegistryTypes)
        if (EqualsIgnoringAsciiCase(TrimSpaces(type), known))
            meant = known;
    for (const auto& [windowsName, known] : WindowsTypeNames)
        if (EqualsIgnoringAsciiCase(TrimSpaces(type), windowsName))
            meant = known;
    at.Warning(
        "unknown registry type " + Quoted(type) + ", which the installer writes as \"STRING\"" + DidYouMean(meant));
}

// A DWORD is read as a decimal number, and its low 32 bits are stored:
// anything else would be stored as a number the script does not say.
void CheckDword(const std::string& data, const ScanContext& at)
{
    const std::string number = TrimSpaces(data);
    const size_t digits = number.find_first_not_of("+-") == 1 || number.find_first_not_of("+-") == 0
        ? number.find_first_not_of("+-")
        : std::string::npos;
    const bool decimal = digits != std::string::npos && digits < number.size()
        && number.find_first_not_of("0123456789", digits) == std::string::npos;
    if (!decimal) {
        std::string hint;
        if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X') && number.size() <= 10
            && number.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos)
            hint = "; write it in decimal: " + std::to_string(std::stoul(number.substr(2), nullptr, 16));
        at.Error("DWORD data " + Quoted(data) + " is not a decimal number"
            + (hint.empty() ? std::string("; write the number in decimal digits") : hint));
        return;
    }
    const bool negative = number[0] == '-';
    const std::string magnitude = number.substr(digits);
    const std::string limit = negative ? "2147483648" : "4294967295";
    const std::string trimmed = magnitude.substr(std::min(magnitude.find_first_not_of('0'), magnitude.size()));
    if (trimmed.size() > limit.size() || (trimmed.size() == limit.size() && trimmed > limit))
        at.Error("DWORD data " + Quoted(data) + " is outside the range of a DWORD (-2147483648 to 4294967295)");
}

const char* const MessageKinds[] = {MessageWarning, MessageInformation, MessageQuestion, MessageError,
    MessageQuestionYesNo};

void CheckMessageKind(const std::string& kind, const ScanContext& at)
{
    std::vector<std::string> kinds(std::begin(MessageKinds), std::end(MessageKinds));
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
        return;
    const std::string nearest = NearestName(kind, kinds);
    if (!nearest.empty())
        at.Warning("unknown message kind " + Quoted(kind) + ", shown as a plain message" + DidYouMean(nearest));
}

bool IsInstallScope(const std::string& scope)
{
    return std::any_of(std::begin(InstallScopeNames), std::end(InstallScopeNames),
        [&](const char* known) { return EqualsIgnoringAsciiCase(scope, known); });
}

void CheckInstallScope(const std::string& scope, const ScanContext& at)
{
    if (!IsInstallScope(scope))
        at.Error("unknown scope " + Quoted(scope)
            + " (\"machine\", \"user\" or \"either\"); the installer installs for the machine");
}

// Apps & features opens the address with the user's browser: a web page,
// whole, nothing a shell would run.
void CheckWebLink(const std::string& link, const ScanContext& at)
{
    const std::string lower = FoldAsciiCase(link);
    const size_t scheme = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
    bool plain = true;
    for (const char c : link)
        plain = plain && static_cast<unsigned char>(c) > ' ' && c != 0x7F;
    if (scheme == 0 || link.size() == scheme || !plain)
        at.Error("the address " + Quoted(link) + " is not a web address: give it whole, as \"https://...\"");
}

// The folders of Windows itself, which only administrators may change.
const char* const WindowsFolderMacros[] = {"<Windows>", "<System>", "<SystemWOW64>"};

// A script for the user alone runs with the user's rights: it writes
// nothing that belongs to the whole machine.
void CheckUsersPlace(const std::string& value, const char* name, const ScanContext& at)
{
    if (!at.forUserAlone)
        return;
    for (const char* macro : WindowsFolderMacros)
        if (FoldAsciiCase(value).find(FoldAsciiCase(macro)) != std::string::npos) {
            at.Error(std::string(name) + " " + Quoted(value) + " lies in Windows' own folders, which belong to the "
                + "machine; a script \"[Install For]\" user installs only into the user's folders");
            return;
        }
}

void CheckUsersRoot(const std::string& root, const ScanContext& at)
{
    if (!at.forUserAlone || root == "HKCU" || root == "HKCR")
        return;
    at.Error("the root " + Quoted(root)
        + " is the machine's; a script \"[Install For]\" user writes under HKCU (HKCR goes to the user's own "
          "classes)");
}

void CheckValue(const SectionValues::Line& line, const std::vector<std::string>& values, size_t index,
    const ScanContext& at)
{
    const std::string& value = values[index];
    switch (line.value) {
    case Value::Folder:
        CheckFolder(value, line.name, at);
        CheckWindowsNames(value, line.name, at);
        CheckPlace(value, line.name, at.installFolder, at);
        CheckUsersPlace(value, line.name, at);
        [[fallthrough]];
    case Value::Path:
    case Value::Program:
    case Value::Text:
        CheckMacros(value, line.value, at);
        break;
    case Value::ProjectName:
        CheckProjectName(value, at);
        break;
    case Value::MessageKind:
        CheckMessageKind(value, at);
        break;
    case Value::RegistryRoot:
        CheckRegistryRoot(value, at);
        CheckUsersRoot(value, at);
        break;
    case Value::RegistryKey:
        CheckRegistryKey(value, at);
        CheckMacros(value, Value::Text, at);
        break;
    case Value::InstallScope:
        CheckInstallScope(value, at);
        break;
    case Value::WebLink:
        CheckWebLink(value, at);
        break;
    case Value::RegistryType:
        CheckRegistryType(value, at);
        break;
    case Value::RegistryData:
        if (values[2] == "DWORD")
            CheckDword(value, at);
        else if (values[2] != "BINARY")
            CheckMacros(value, Value::Text, at);
        break;
    case Value::Item:
        CheckWindowsNames(value, line.name, at);
        break;
    case Value::Free:
        break;
    }
}

// A line alone in brackets outside any entry is meant as a section.
bool LooksLikeHeader(const std::string& line)
{
    const std::string trimmed = TrimSpaces(line);
    return trimmed.size() > 2 && trimmed.size() <= 40 && trimmed.front() == '[' && trimmed.back() == ']'
        && trimmed.find_first_of("[]", 1) == trimmed.size() - 1;
}

void NoteUnknownSection(const std::string& line, const ScanContext& at)
{
    std::string nearest = NearestName(TrimSpaces(line), SectionHeaders());
    at.Error("unknown section " + Quoted(line)
        + (nearest.empty() ? "; the installer passes over it (the guide setup-script.md lists the sections)"
                           : DidYouMean(nearest) + " (headers are matched exactly: letter case and spaces count)"));
}

// Where the script is in an encoding the installer does not read, the
// note for it; the byte-order mark of UTF-8 is taken off.
bool CheckEncoding(std::vector<uint8_t>& bytes, ScriptScan& scan)
{
    const bool utf16Mark =
        bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    size_t zeros = 0;
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 4096); ++i)
        zeros += bytes[i] == 0;
    if (utf16Mark || (bytes.size() >= 4 && zeros * 4 >= std::min<size_t>(bytes.size(), 4096))) {
        scan.notes.push_back({0,
            "the script is UTF-16, which the installer does not read; save it as Windows-1252 "
            "(ANSI)",
            Severity::Error});
        return false;
    }
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        scan.notes.push_back({1,
            "the script starts with a UTF-8 byte-order mark, which the installer reads as the "
            "characters \"\xC3\xAF\xC2\xBB\xC2\xBF\" in front of the first line; save it as "
            "Windows-1252 (ANSI)",
            Severity::Error});
        bytes.erase(bytes.begin(), bytes.begin() + 3);
    }
    return true;
}

// Lines converted to UTF-8 as the installer reads them, after the note on
// the first line that shows the script was saved as UTF-8.
std::vector<std::string> ReadLines(const std::vector<uint8_t>& bytes, ScriptScan& scan)
{
    std::vector<std::string> lines = SplitScriptLines(bytes);
    bool noted = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string read = Windows1252ToUtf8(lines[i]);
        if (!noted && LooksLikeUtf8(lines[i])) {
            scan.notes.push_back({i + 1,
                "the script is UTF-8; the installer reads it as Windows-1252, where this line reads " + Quoted(read)
                    + "; save the script as Windows-1252 (ANSI)",
                Severity::Error});
            noted = true;
        }
        lines[i] = read;
    }
    return lines;
}

// The item a run line names, when it runs a program out of the payload.
bool RunsPayloadItem(const std::string& program, std::string& item)
{
    if (program.compare(0, TempInstall.size(), TempInstall) != 0)
        return false;
    item = program.substr(TempInstall.size());
    if (!item.empty() && item[0] == '\\')
        item.erase(0, 1);
    return true;
}

void NoteReferences(const std::string& header, const std::vector<std::string>& values, size_t firstLine,
    ScriptScan& scan)
{
    if (header == SectionCopyFile.header) {
        scan.references.push_back({values[0], header, firstLine});
        scan.copies.push_back({values[0], values[1], firstLine});
    } else if (header == SectionRegistry.header) {
        if (values[2] == "BINARY")
            scan.references.push_back({values[4], header, firstLine + 4});
    } else if (header == SectionRunFile.header || header == SectionRunAndWaitFile.header) {
        std::string item;
        if (RunsPayloadItem(values[0], item))
            scan.references.push_back({item, header, firstLine});
        if (values[2].find(OptionalMarker) == std::string::npos)
            scan.programs.push_back({header, values[0], values[1], firstLine});
    }
}

// The file name's extension as the installer takes it: from the last dot
// when no backslash follows it, else ".".
std::string ExtensionOf(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('\\');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ".";
    return path.substr(dot);
}

std::string WithoutExtension(const std::string& path)
{
    return path.substr(0, path.rfind('.'));
}

std::string Decorated(const std::string& destination, const std::string& decoration)
{
    return WithoutExtension(destination) + decoration + ExtensionOf(destination);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void RemoveAll(std::string& text, const std::string& part)
{
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

bool Listed(const std::vector<CopyEntry>& copies, const std::string& destination)
{
    return std::any_of(copies.begin(), copies.end(),
        [&](const CopyEntry& copy) { return EqualsIgnoringAsciiCase(copy.destination, destination); });
}

// Whether the installer places this destination on 32-bit or 64-bit
// Windows; the decoration is taken off it, as the installer does.
bool PlacedOn(bool windows64, std::string& destination, const std::vector<CopyEntry>& copies)
{
    if (Contains(destination, Win64Decoration)) {
        RemoveAll(destination, Win64Decoration);
        return windows64;
    }
    if (Contains(destination, UnicodeDecoration)) {
        RemoveAll(destination, UnicodeDecoration);
        return !(windows64 && Listed(copies, Decorated(destination, Win64Decoration)));
    }
    if (windows64 && Listed(copies, Decorated(destination, Win64Decoration)))
        return false;
    return !Listed(copies, Decorated(destination, UnicodeDecoration));
}

bool RegisteredExtension(const std::string& destination)
{
    const std::string extension = ExtensionOf(destination);
    return std::any_of(std::begin(RegisteredExtensions), std::end(RegisteredExtensions),
        [&](const char* registered) { return EqualsIgnoringAsciiCase(extension, registered); });
}

// A shortcut or program of the script whose file may lie in the install folder.
struct Launch {
    std::string section;
    std::string target; // as written
    size_t line; // 1-based line of the target
    bool runsInOrder; // run where it stands in the script, not on the finish page or by the uninstaller
};

bool IsLaunch(const std::string& header)
{
    return header == SectionCreateIcon.header || header == SectionRunFile.header
        || header == SectionRunAndWaitFile.header || header == SectionUninstallAction.header;
}

Launch LaunchOf(const std::string& header, const std::vector<std::string>& values, size_t firstLine)
{
    const bool program = header == SectionRunFile.header || header == SectionRunAndWaitFile.header;
    return {header, values[0], firstLine, program && !Contains(values[2], OptionalMarker)};
}

// The path below the install folder that a value names, folded to lower
// case with single backslashes between its names: what follows a leading
// "<Destination>". False for a value that does not start with the macro
// or names another macro after it, which only the machine resolves.
bool BelowInstallFolder(const std::string& value, std::string& below)
{
    const std::string macro = "<Destination>";
    if (!EqualsIgnoringAsciiCase(value.substr(0, macro.size()), macro)
        || value.find('<', macro.size()) != std::string::npos)
        return false;
    below.clear();
    for (const char c : FoldAsciiCase(value.substr(macro.size())))
        if (c != '\\' || (!below.empty() && below.back() != '\\'))
            below += c;
    return true;
}

// Whether the installed paths hold `below`: the file itself or, for a
// folder, a file in it.
bool Holds(const std::vector<std::string>& installed, const std::string& below)
{
    const std::string folder = below.back() == '\\' ? below : below + '\\';
    return std::any_of(installed.begin(), installed.end(),
        [&](const std::string& path) { return path == below || path.compare(0, folder.size(), folder) == 0; });
}

std::string WhatFails(const Launch& launch)
{
    if (launch.section == SectionCreateIcon.header)
        return "the shortcut would lead nowhere";
    if (launch.section == SectionUninstallAction.header)
        return "the uninstaller would find nothing to run";
    return "the installer would find nothing to run";
}

std::string Verb(const Launch& launch)
{
    return launch.section == SectionCreateIcon.header ? " makes a shortcut to " : " runs ";
}

// The installer reads the whole program line as the path: arguments
// written on it after an installed program make a path nothing installs.
std::string ArgumentsHint(const std::vector<std::string>& installed, const std::string& target)
{
    for (size_t space = target.find(' '); space != std::string::npos; space = target.find(' ', space + 1)) {
        std::string program;
        BelowInstallFolder(target.substr(0, space), program);
        const std::string arguments = TrimSpaces(target.substr(space));
        if (!arguments.empty() && !program.empty() && program.back() != '\\'
            && std::find(installed.begin(), installed.end(), program) != installed.end())
            return "; " + Quoted(target.substr(0, space)) + " is installed, and the installer reads the whole line "
                + "as the path: put " + Quoted(arguments) + " on the arguments line";
    }
    return "; copy the file there, or correct the path";
}

// Shortcuts and programs whose file lies in the install folder need a
// "[CopyFile]" that places it there (decorations aside, in any letter
// case); a program run during the install needs it placed before.
void CheckLaunchTargets(const std::vector<Launch>& launches, ScriptScan& scan)
{
    std::vector<std::string> installed;
    std::vector<size_t> installedAt; // the line of its "[CopyFile]" header
    for (const CopyEntry& copy : scan.copies) {
        std::string below;
        if (BelowInstallFolder(WithoutDecorations(copy.destination), below) && !below.empty()) {
            installed.push_back(below);
            installedAt.push_back(copy.line - 1);
        }
    }
    for (const Launch& launch : launches) {
        std::string below;
        if (!BelowInstallFolder(launch.target, below) || below.empty())
            continue;
        const std::string launched = Quoted(launch.section) + Verb(launch) + Quoted(launch.target);
        if (!Holds(installed, below)) {
            const bool folder = below.back() == '\\';
            scan.notes.push_back({launch.line,
                launched
                    + (folder ? ", a folder no \"[CopyFile]\" installs a file in: "
                              : ", which no \"[CopyFile]\" installs: ")
                    + WhatFails(launch)
                    + (folder ? "; copy the files there, or correct the path"
                              : ArgumentsHint(installed, launch.target))});
            continue;
        }
        const auto first = std::find(installed.begin(), installed.end(), below);
        if (!launch.runsInOrder || first == installed.end())
            continue;
        const size_t copiedAt = installedAt[static_cast<size_t>(first - installed.begin())];
        if (copiedAt > launch.line)
            scan.notes.push_back({launch.line,
                launched + " before the \"[CopyFile]\" of line " + std::to_string(copiedAt)
                    + " installs it: " + WhatFails(launch) + "; move the \"[CopyFile]\" before it"});
    }
}

} // namespace

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

std::string WithoutDecorations(std::string destination)
{
    RemoveAll(destination, Win64Decoration);
    RemoveAll(destination, UnicodeDecoration);
    return destination;
}

bool QueuedForRegistration(const std::vector<CopyEntry>& copies, size_t index)
{
    for (const bool windows64 : {false, true}) {
        std::string destination = copies[index].destination;
        if (PlacedOn(windows64, destination, copies) && RegisteredExtension(destination))
            return true;
    }
    return false;
}

std::vector<std::string> SplitScriptLines(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    bool open = false; // characters read since the last line end
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = bytes[i];
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            if (byte)
                line.push_back(static_cast<char>(byte));
            open = true;
        }
    }
    // The runtime's line reader returns a last unterminated line only when
    // it holds a character; one made of zero bytes alone reads as nothing.
    if (open && !line.empty())
        lines.push_back(line);
    return lines;
}

ScriptScan ScanScript(const std::vector<uint8_t>& scriptBytes)
{
    ScriptScan scan;
    std::vector<uint8_t> bytes = scriptBytes;
    if (!CheckEncoding(bytes, scan))
        return scan;
    const std::vector<std::string> lines = ReadLines(bytes, scan);
    scan.lines = lines;
    // The install folder is read from the whole script before the install.
    std::string installFolder;
    bool forUserAlone = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == SectionInstallContainer.header)
            scan.container = true;
        if (lines[i] == SectionInstallTo.header && i + 1 < lines.size())
            installFolder = lines[i + 1];
        if (lines[i] == SectionInstallFor.header && i + 1 < lines.size())
            forUserAlone = EqualsIgnoringAsciiCase(lines[i + 1], "user");
    }
    size_t destinationUsedAt = 0;
    std::vector<Launch> launches;

    bool named = false, unknownSections = false;
    size_t rememberedAt = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t lineNumber = i + 1;
        const ScriptSection* shape = ExactHeader(lines[i]);
        if (!shape) {
            if (LooksLikeHeader(lines[i])) {
                NoteUnknownSection(lines[i], {scan, lineNumber});
                unknownSections = true;
            }
            continue;
        }
        scan.sections = true;
        named = named || shape->header == std::string(SectionProjectName.header);
        const SectionValues* described = ValuesOf(*shape);
        const size_t valueLines = static_cast<size_t>(shape->valueLines);
        std::vector<std::string> values;
        // A header among the values means a line of this entry is missing:
        // the installer would take it as a value, and the entry it starts
        // would be lost. It is checked as the header it was meant to be.
        size_t taken = 0;
        for (; taken < valueLines && i + 1 + taken < lines.size(); ++taken) {
            const std::string& value = lines[i + 1 + taken];
            if (ExactHeader(value)) {
                scan.notes.push_back({lineNumber + 1 + taken,
                    "section header " + Quoted(value) + " where the " + Quoted(shape->header) + " of line "
                        + std::to_string(lineNumber) + " expects " + described->lines[taken].name + " (its line "
                        + std::to_string(taken + 1) + " of " + std::to_string(valueLines)
                        + "); a line of that entry is missing",
                    Severity::Error});
                break;
            }
            values.push_back(value);
        }
        const bool cut = taken < valueLines && i + 1 + taken >= lines.size();
        if (cut)
            scan.notes.push_back({lineNumber,
                "section " + Quoted(shape->header) + " ends after " + std::to_string(taken) + " of its "
                    + std::to_string(valueLines) + " lines; the missing lines read as empty"});
        values.resize(valueLines);
        for (size_t v = 0; v < taken; ++v)
            CheckValue(described->lines[v], values, v, {scan, lineNumber + 1 + v, installFolder, forUserAlone});
        for (size_t v = 0; v < taken && !destinationUsedAt; ++v)
            if (FoldAsciiCase(values[v]).find("<destination>") != std::string::npos
                && shape->header != std::string(SectionInstallTo.header))
                destinationUsedAt = lineNumber + 1 + v;
        const bool cutByHeader = taken < valueLines && !cut;
        if (!cutByHeader)
            NoteReferences(shape->header, values, lineNumber + 1, scan);
        if (!cutByHeader && IsLaunch(shape->header))
            launches.push_back(LaunchOf(shape->header, values, lineNumber + 1));
        // Sections that set the folder take turns in file order, so a
        // folder remembered from the last install must come after the default.
        if (shape->header == std::string(SectionSaveInstallPath.header) && !values[0].empty())
            rememberedAt = lineNumber;
        if (shape->header == std::string(SectionInstallTo.header) && rememberedAt)
            scan.notes.push_back({lineNumber,
                "\"[Install To]\" after the \"[SaveInstallPath]\" of line " + std::to_string(rememberedAt)
                    + " replaces the remembered folder on every install; put \"[Install "
                      "To]\" first"});
        i += taken;
    }
    // Two items to one destination: the second replaces the first.
    for (size_t later = 1; later < scan.copies.size(); ++later) {
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const CopyEntry& a = scan.copies[earlier];
            const CopyEntry& b = scan.copies[later];
            if (EqualsIgnoringAsciiCase(a.destination, b.destination) && !EqualsIgnoringAsciiCase(a.item, b.item)) {
                scan.notes.push_back({b.line + 1,
                    "the destination " + Quoted(b.destination) + " is also that of " + Quoted(a.item) + " (line "
                        + std::to_string(a.line + 1) + "): " + Quoted(b.item)
                        + " would replace it; give each item a destination of its own",
                    Severity::Error});
                break;
            }
        }
    }
    if (!scan.container)
        CheckLaunchTargets(launches, scan);
    if (destinationUsedAt && installFolder.empty() && !scan.container)
        scan.notes.push_back({destinationUsedAt,
            "\"<Destination>\" is the install folder, and no \"[Install To]\" gives one: the "
            "install would have no folder; add \"[Install To]\" with the default folder, such as "
            "\"<Program Files>My App\\\"",
            Severity::Error});
    if (!scan.sections && !unknownSections)
        scan.notes.push_back({0,
            lines.empty() ? "the script is empty; a setup made from it installs nothing"
                          : "the script has no section; a setup made from it installs nothing",
            Severity::Error});
    else if (!named && !scan.container)
        scan.notes.push_back({0,
            "no \"[Project Name]\": the setup calls the application \"Setup\", in its windows "
            "and in the Uninstall entry it registers"});
    std::stable_sort(scan.notes.begin(), scan.notes.end(),
        [](const ScriptNote& a, const ScriptNote& b) { return a.line < b.line; });
    return scan;
}

std::string NearestName(const std::string& word, const std::vector<std::string>& known)
{
    // Compared without letter case and spaces, by edit distance.
    auto folded = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != ' ')
                out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    };
    const std::string target = folded(word);
    std::string nearest;
    size_t best = std::string::npos;
    for (const std::string& name : known) {
        const std::string candidate = folded(name);
        std::vector<size_t> row(candidate.size() + 1);
        for (size_t j = 0; j < row.size(); ++j)
            row[j] = j;
        for (size_t i = 1; i <= target.size(); ++i) {
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= candidate.size(); ++j) {
                const size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (target[i - 1] != candidate[j - 1])});
                diagonal = above;
            }
        }
        if (row.back() < best) {
            best = row.back();
            nearest = name;
        }
    }
    const size_t allowed = std::max<size_t>(2, target.size() / 4);
    return best <= allowed ? nearest : std::string();
}

} // namespace pack
