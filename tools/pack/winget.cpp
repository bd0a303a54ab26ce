/*
 * Writes the three winget manifests (version, installer and default locale) for a built setup.
 * ReadScriptFacts takes the values that follow chosen headers in setup.dat, and CheckedId
 * validates them and forms the package id. CheckWingetFacts runs only those checks and throws
 * PackError as they do. WriteWingetManifests repeats the checks and hashes the setup through
 * Sha256OfFile and the Sha256 class. It then builds each YAML text in memory, with values quoted
 * by Yaml, and only afterwards creates the folder and writes the files.
 */
#include "pack/winget.h"

#include "pack/codepage.h"
#include "pack/packer.h"
#include "scriptsections.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace pack {

namespace {

// Used both in each schema comment line and in each file's ManifestVersion field.
const char ManifestVersion[] = "1.10.0";
const char Locale[] = "en-US";
// Characters a part of a PackageIdentifier may not hold, besides controls.
const char IdForbidden[] = ".\\/:*?\"<>| \t";
constexpr size_t IdPartMax = 32;
constexpr int IdPartsMax = 8;
// Unlike a part of the id, a version may hold dots and spaces.
const char VersionForbidden[] = "\\/:*?\"<>|";
constexpr size_t VersionMax = 128;

// --- SHA-256, as FIPS 180-4 gives it ---

constexpr std::array<uint32_t, 64> RoundConstants = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b,
    0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc,
    0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1,
    0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814,
    0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every call here passes 2 to 25 bits, so neither shift reaches 32.
uint32_t RotateRight(uint32_t value, int bits)
{
    return value >> bits | value << (32 - bits);
}

// Streaming SHA-256: Add may be called any number of times with any split of the input. Finish
// pads into the same state, so one object serves one message.
class Sha256 {
public:
    void Add(const unsigned char* bytes, size_t count)
    {
        length_ += count;
        for (size_t i = 0; i < count; ++i) {
            block_[filled_++] = bytes[i];
            if (filled_ == block_.size()) {
                Compress();
                filled_ = 0;
            }
        }
    }

    std::string Finish()
    {
        // The bit count is taken before padding, because Add goes on to count the padding bytes
        // too.
        const uint64_t bits = length_ * 8;
        const unsigned char one = 0x80, zero = 0;
        Add(&one, 1);
        // Zeros go in until 56 bytes of a block are filled, leaving 8 for the length. An empty
        // input gives 0x80, 55 zeros and the length in one block; 56 input bytes push the padding
        // into a second block.
        while (filled_ != 56)
            Add(&zero, 1);
        for (int shift = 56; shift >= 0; shift -= 8) {
            const unsigned char byte = static_cast<unsigned char>(bits >> shift);
            Add(&byte, 1);
        }
        std::string hex;
        char digits[9];
        // The eight state words become 64 uppercase hex digits; the 9-byte buffer holds 8 digits
        // and the terminating zero.
        for (uint32_t word : state_) {
            std::snprintf(digits, sizeof digits, "%08X", word);
            hex += digits;
        }
        return hex;
    }

private:
    void Compress()
    {
        std::array<uint32_t, 64> w {};
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t {block_[i * 4]} << 24 | uint32_t {block_[i * 4 + 1]} << 16
                | uint32_t {block_[i * 4 + 2]} << 8 | block_[i * 4 + 3];
        // Expands the block's 16 big-endian words to the 64 words the rounds consume.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ w[i - 15] >> 3;
            const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ w[i - 2] >> 10;
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<uint32_t, 8> v = state_;
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + RoundConstants[i] + w[i];
            const uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Each round shifts the working variables down one place, with new values only in the
            // first and the fifth.
            v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        // Adding the working variables back into the state chains this block to the next.
        for (int i = 0; i < 8; ++i)
            state_[i] += v[i];
    }

    std::array<uint32_t, 8> state_ = {
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> block_ {};
    size_t filled_ = 0;
    uint64_t length_ = 0;
};

// --- what the script says ---

struct ScriptFacts {
    std::string project;
    std::string version;
    std::string publisher;
    // Stays "machine" when the script has no InstallFor header.
    std::string scope = "machine";
    std::string aboutLink;
    std::string helpLink;
    // Cleared by the mere presence of the NoOfferUninstallOld header; it chooses the
    // UpgradeBehavior.
    bool offersRemovingOld = true;
    // Cleared by the NoUnInstall header, which makes CheckedId refuse the manifest.
    bool registers = true;
    bool hasTerms = false;
};

// The value line after each header the packer needs (the last one of each
// counts, as for the installer), read from setup.dat in the installer's
// code page and given in UTF-8, as YAML is written.
ScriptFacts ReadScriptFacts(const fs::path& project)
{
    // Read in binary so that each '\r' is removed by hand, with the same result on any host; each
    // line is then converted from Windows-1252.
    std::ifstream in(project / "setup.dat", std::ios::binary);
    if (!in)
        throw PackError(ShowPath(project / "setup.dat"), "cannot read the script for the winget manifest");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(Windows1252ToUtf8(line));
    }
    ScriptFacts facts;
    // Lines are matched whole against these headers, so a header line with trailing spaces fills
    // nothing.
    const std::map<std::string, std::string*> values = {{SectionProjectName.header, &facts.project},
        {SectionProgramVersion.header, &facts.version}, {SectionUninstallSettings.header, &facts.publisher},
        {SectionInstallFor.header, &facts.scope}, {SectionAboutLink.header, &facts.aboutLink},
        {SectionHelpLink.header, &facts.helpLink}};
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto value = values.find(lines[i]);
        // The line after a header becomes its value. Later occurrences overwrite earlier ones, and
        // a header on the last line gives nothing.
        if (value != values.end() && i + 1 < lines.size())
            *value->second = lines[i + 1];
        if (lines[i] == SectionNoOfferUninstallOld.header)
            facts.offersRemovingOld = false;
        if (lines[i] == SectionNoUnInstall.header)
            facts.registers = false;
    }
    // ASCII lower-casing lets "Either" or "USER" match the comparisons in WriteWingetManifests.
    for (char& c : facts.scope)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::error_code ec;
    // An error while checking counts as no terms.
    facts.hasTerms = fs::exists(project / "setup.lic", ec);
    return facts;
}

// Only bytes below 0x20 count; DEL and the bytes of UTF-8 sequences pass.
bool HasControl(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

// <Publisher>.<Project>, spaces removed: what winget-pkgs names packages.
std::string DefaultId(const ScriptFacts& facts)
{
    // Publisher "Acme Corp" and project "Road Map" give "AcmeCorp.RoadMap". Dots inside either
    // name stay and add parts.
    std::string id;
    for (const std::string* part : {&facts.publisher, &facts.project}) {
        if (!id.empty())
            id += '.';
        for (const char c : *part)
            if (c != ' ')
                id += c;
    }
    return id;
}

// Two to eight parts of 1 to 32 characters, none of them a dot, a space
// or a character Windows forbids in file names.
bool IsPackageIdentifier(const std::string& id)
{
    // The whole id is held to 128 characters, so eight full 32-character parts cannot all fit.
    if (id.size() > 128 || HasControl(id))
        return false;
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = id.find('.', start);
        // Splits at each dot; a leading, trailing or doubled dot yields an empty part and fails.
        // "Acme.Tool" has 2 parts and passes; "Acme" has 1 and fails at the end.
        const std::string part = id.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > IdPartMax || part.find_first_of(IdForbidden) != std::string::npos)
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts >= 2 && parts <= IdPartsMax;
}

bool IsPackageVersion(const std::string& version)
{
    // Only emptiness, length, control characters and the forbidden characters are checked, so "1.0
    // beta" passes.
    return !version.empty() && version.size() <= VersionMax && !HasControl(version)
        && version.find_first_of(VersionForbidden) == std::string::npos;
}

// A YAML scalar in single quotes: only the quote itself is doubled.
std::string Yaml(const std::string& text)
{
    // "it's" becomes 'it''s'.
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// The setup's file name as an address path: what is not unreserved is
// percent-coded.
std::string UrlPath(const std::string& name)
{
    std::string path;
    char coded[4];
    // Each byte is coded on its own, so a non-ASCII character becomes several escapes; "My
    // Setup.exe" becomes "My%20Setup.exe".
    for (const unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            path += static_cast<char>(c);
        } else {
            // `coded` holds '%', two hex digits and the terminating zero.
            std::snprintf(coded, sizeof coded, "%%%02X", c);
            path += coded;
        }
    }
    return path;
}

std::string SchemaLine(const char* kind)
{
    // `kind` is "installer", "defaultLocale" or "version", and the manifest version completes the
    // schema name.
    return std::string("# yaml-language-server: $schema=https://aka.ms/winget-manifest.") + kind + "."
        + ManifestVersion + ".schema.json\n";
}

std::string Identity(const std::string& id, const ScriptFacts& facts)
{
    return "PackageIdentifier: " + Yaml(id) + "\nPackageVersion: " + Yaml(facts.version) + "\n";
}

// One entry of "Installers": the scope, who raises the rights, and for an
// "either" setup the switch that chooses the scope.
std::string InstallerEntry(const std::string& scope, bool choosesScope, const std::string& url,
    const std::string& sha256)
{
    std::ostringstream entry;
    entry << "- Architecture: x86\n"
          << "  Scope: " << scope << "\n"
          << "  InstallerUrl: " << Yaml(url) << "\n"
          << "  InstallerSha256: " << sha256 << "\n"
          << "  ElevationRequirement: " << (scope == "machine" ? "elevatesSelf" : "elevationProhibited") << "\n";
    if (choosesScope)
        entry << "  InstallerSwitches:\n    Custom: " << Yaml("--scope=" + scope) << "\n";
    return entry.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // trunc replaces an earlier manifest. The stream state is checked after writing, so a failure
    // to open and a failure to write both throw.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw PackError(ShowPath(path), "cannot write the winget manifest");
}

} // namespace

std::string Sha256OfFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PackError(ShowPath(file), "cannot read the setup for its SHA-256");
    Sha256 sum;
    // Reads in 64 KiB chunks. The last read stops short and sets the fail state, but gcount still
    // reports the bytes read, and they are hashed before the loop ends. An empty file gives the
    // hash of no input.
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sum.Add(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<size_t>(in.gcount()));
    }
    return sum.Finish();
}

namespace {

// The script's facts, checked for what winget needs; the package id.
std::string CheckedId(const fs::path& project, const WingetOptions& options, ScriptFacts& facts)
{
    // Fills the caller's facts, which WriteWingetManifests then uses for the texts.
    facts = ReadScriptFacts(project);
    const std::string script = ShowPath(project / "setup.dat");
    if (!facts.registers)
        throw PackError(script, "--winget: the script has \"[NoUnInstall]\"; winget finds and removes an "
                                "application through its Uninstall entry");
    if (!IsPackageVersion(facts.version))
        throw PackError(script, "--winget needs \"[ProgramVersion]\" with a version winget accepts (up to 128 "
                                "characters, none of \\ / : * ? \" < > |), not " + Yaml(facts.version));
    // Publisher and project need at least two characters each only when the id is derived from
    // them; an explicit id skips this check.
    if (options.id.empty() && (facts.publisher.size() < 2 || facts.project.size() < 2))
        throw PackError(script, "--winget needs \"[UninstallSettings]\" (the publisher) and \"[Project Name]\" for "
                                "the package's id, or --winget-id Publisher.Package");
    const std::string id = options.id.empty() ? DefaultId(facts) : options.id;
    if (!IsPackageIdentifier(id))
        throw PackError(options.id.empty() ? script : std::string("zelto-pack"),
            "the package id " + Yaml(id) + " is not one winget accepts (2 to 8 parts of 1 to 32 characters "
            "between dots, no spaces or \\ / : * ? \" < > |); give one with --winget-id Publisher.Package");
    // An empty url is allowed and replaced later by a placeholder. Otherwise only the two prefixes
    // pass, compared in exact case.
    if (!options.url.empty() && options.url.rfind("https://", 0) != 0 && options.url.rfind("http://", 0) != 0)
        throw PackError("zelto-pack", "--winget-url " + Yaml(options.url) + " is not an http or https address");
    return id;
}

} // namespace

// Runs the checks alone and discards the facts and the id.
void CheckWingetFacts(const fs::path& project, const WingetOptions& options)
{
    ScriptFacts facts;
    CheckedId(project, options, facts);
}

void WriteWingetManifests(
    const fs::path& project, const fs::path& setup, const WingetOptions& options, bool quiet, std::ostream& summary)
{
    ScriptFacts facts;
    const std::string id = CheckedId(project, options, facts);
    const bool either = facts.scope == "either";
    // Without a url, InstallerUrl is a placeholder ending in the percent-coded file name, which
    // the summary line asks the vendor to replace.
    const std::string url = options.url.empty()
        ? "https://example.com/replace-with-the-download-address/" + UrlPath(setup.filename().u8string())
        : options.url;
    // The hash is taken before anything is written, so an unreadable setup leaves no manifest
    // behind.
    const std::string sha256 = Sha256OfFile(setup);

    std::ostringstream installer;
    // DisplayName and ProductCode are the project name, and Publisher falls back to the project
    // when the script names none. UpgradeBehavior is uninstallPrevious unless the script has
    // NoOfferUninstallOld.
    installer << SchemaLine("installer") << Identity(id, facts) << "InstallerType: exe\n"
              << "InstallModes:\n- interactive\n- silent\n- silentWithProgress\n"
              << "InstallerSwitches:\n"
              << "  Silent: " << Yaml("--silent --exitcode") << "\n"
              << "  SilentWithProgress: " << Yaml("--passive --exitcode") << "\n"
              << "  Log: " << Yaml("--log=\"<LOGPATH>\"") << "\n"
              << "  InstallLocation: " << Yaml("--installto=\"<INSTALLPATH>\"") << "\n"
              // A file in use is replaced at the restart; a silent run asks
              // Windows to restart unless told not to.
              << "InstallerSuccessCodes:\n- 3010\n- 1641\n"
              << "ExpectedReturnCodes:\n"
              << "- InstallerReturnCode: 1602\n  ReturnResponse: cancelledByUser\n"
              << "- InstallerReturnCode: 1618\n  ReturnResponse: installInProgress\n"
              << "UpgradeBehavior: " << (facts.offersRemovingOld ? "uninstallPrevious" : "install") << "\n"
              << "AppsAndFeaturesEntries:\n"
              << "- DisplayName: " << Yaml(facts.project) << "\n"
              << "  Publisher: " << Yaml(facts.publisher.empty() ? facts.project : facts.publisher) << "\n"
              << "  DisplayVersion: " << Yaml(facts.version) << "\n"
              << "  ProductCode: " << Yaml(facts.project) << "\n"
              << "Installers:\n";
    // A scope of "machine", or any text other than "user" and "either", gives only a machine
    // entry; "user" gives only a user entry; "either" gives both.
    if (either || facts.scope != "user")
        installer << InstallerEntry("machine", either, url, sha256);
    if (either || facts.scope == "user")
        installer << InstallerEntry("user", either, url, sha256);
    installer << "ManifestType: installer\nManifestVersion: " << ManifestVersion << "\n";

    std::ostringstream locale;
    // The locale's Publisher falls back to the id's first part when the script's publisher is
    // shorter than 2 characters, which only an explicit id lets through.
    locale << SchemaLine("defaultLocale") << Identity(id, facts) << "PackageLocale: " << Locale << "\n"
           << "Publisher: " << Yaml(facts.publisher.size() >= 2 ? facts.publisher : id.substr(0, id.find('.')))
           << "\n"
           << "PackageName: " << Yaml(facts.project) << "\n"
           // Required; the vendor gives the real ones before submitting.
           << "License: " << Yaml(facts.hasTerms ? "See the license terms setup shows" : "Proprietary") << "\n"
           << "ShortDescription: " << Yaml(facts.project + " " + facts.version) << "\n";
    // The optional address fields appear only when the script gives them.
    if (!facts.aboutLink.empty())
        locale << "PackageUrl: " << Yaml(facts.aboutLink) << "\n";
    if (!facts.helpLink.empty())
        locale << "PublisherSupportUrl: " << Yaml(facts.helpLink) << "\n";
    locale << "ManifestType: defaultLocale\nManifestVersion: " << ManifestVersion << "\n";

    const std::string version = SchemaLine("version") + Identity(id, facts) + "DefaultLocale: " + Locale
        + "\nManifestType: version\nManifestVersion: " + ManifestVersion + "\n";

    std::error_code ec;
    // An existing folder is not an error; any other failure is reported with the system's message.
    fs::create_directories(options.folder, ec);
    if (ec)
        throw PackError(ShowPath(options.folder), "cannot make the folder for the winget manifest (" + ec.message() + ")");
    // The file names follow from the id: "Acme.Tool.yaml", "Acme.Tool.installer.yaml" and
    // "Acme.Tool.locale.en-US.yaml".
    WriteFile(options.folder / (id + ".yaml"), version);
    WriteFile(options.folder / (id + ".installer.yaml"), installer.str());
    WriteFile(options.folder / (id + ".locale." + Locale + ".yaml"), locale.str());
    // `quiet` suppresses only this summary line; the files are written either way.
    if (!quiet)
        summary << "winget manifest " << id << " " << facts.version << " in " << ShowPath(options.folder)
                << (options.url.empty() ? " (replace InstallerUrl with the setup's download address)" : "") << "\n";
}

} // namespace pack
