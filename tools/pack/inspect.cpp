/*
 * Backs --list and --extract. ReadWholeFile loads the setup, ReadSetup parses it into
 * SetupContents, and the printing and writing helpers work from that result. ListSetup prints the
 * project identity taken from the setup.dat item, the runtime's version, the signature, the sum
 * states and one row per item. It then reports the first failing sum. ExtractSetup writes nothing
 * unless every sum holds, works out every target path before the first write, and then unpacks the
 * items in order. Both turn each caught std::exception into one error line and return 1.
 */
#include "inspect.h"

#include "codepage.h"
#include "setup_reader.h"

#include <cctype>
#include <fstream>
#include <iomanip>

namespace fs = std::filesystem;

namespace pack {

namespace {

// Every failure is a SetupError whose text leaves out the path, which Fail puts in front.
std::vector<uint8_t> ReadWholeFile(const fs::path& path)
{
    std::error_code ec;
    // A folder is reported as such, rather than failing later as a file that cannot be opened or
    // read.
    if (fs::is_directory(path, ec))
        throw SetupError("is a folder, not a setup");
    // Opened at the end, so tellg gives the size; seekg(0) then rewinds for the single read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw SetupError("cannot be opened");
    const std::streamoff size = in.tellg();
    if (size < 0)
        throw SetupError("cannot be read");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // A short read, such as a file that shrank meanwhile, is an error rather than a zero-padded
    // result.
    if (in.gcount() != size)
        throw SetupError("cannot be read");
    return bytes;
}

bool IsSetupDat(const std::string& name)
{
    // A case-insensitive match against a lowercase name: "SETUP.DAT" and "Setup.Dat" both match.
    const std::string wanted = "setup.dat";
    if (name.size() != wanted.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i])
            return false;
    return true;
}

const char* Holds(bool holds)
{
    return holds ? "holds" : "DOES NOT HOLD";
}

void PrintIdentity(const SetupContents& setup, std::ostream& out)
{
    ScriptIdentity identity;
    // Only the first item named setup.dat is read. If unpacking or parsing it throws, or no such
    // item exists, both lines print (none).
    for (const SetupItem& item : setup.items) {
        if (!IsSetupDat(item.name))
            continue;
        try {
            const std::vector<uint8_t> script = UnpackItem(setup, item);
            identity = IdentityOf(std::string(script.begin(), script.end()));
        } catch (const SetupError&) {
            // Reported with the item's sum below.
        }
        break;
    }
    out << "project: " << (identity.projectName.empty() ? "(none)" : identity.projectName) << "\n"
        << "version: " << (identity.version.empty() ? "(none)" : identity.version) << "\n";
}

void PrintItems(const SetupContents& setup, std::ostream& out)
{
    out << "items: " << setup.items.size() << "\n"
        << std::setw(12) << "size" << std::setw(12) << "stream"
        << "  coding  sum    name\n";
    for (const SetupItem& item : setup.items) {
        // The padded words keep the columns aligned; a stream size of 0 shows as empty whatever
        // the stored flag says.
        const char* coding = item.streamSize == 0 ? "empty " : item.stored ? "stored" : "lzma  ";
        // Item names are Windows-1252 bytes, so they are converted for the terminal.
        out << std::setw(12) << item.size << std::setw(12) << item.streamSize << "  " << coding << "  "
            << (item.sumHolds ? "ok   " : "BAD  ") << "  " << Windows1252ToUtf8(item.name) << "\n";
    }
}

void Fail(const fs::path& setup, const std::string& reason, std::ostream& err)
{
    err << "zelto-pack: error: " << setup.u8string() << ": " << reason << "\n";
}

// The first sum that fails, as one line.
std::string FirstBrokenSum(const SetupContents& setup)
{
    // Order of blame: the trailer, then each item in order, then the file checksum. The result is
    // empty only when all of them hold.
    if (!setup.trailerHolds)
        return "the payload's trailer is damaged: its sum does not match";
    // An item's sum names what is damaged more closely than the file checksum.
    for (const SetupItem& item : setup.items)
        if (!item.sumHolds)
            return "the stream of " + Windows1252ToUtf8(item.name) + " is damaged: its byte sum does not match";
    if (!setup.checksumHolds)
        return "the payload is damaged: its file checksum does not match";
    return "";
}

void WriteItem(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // Creates every missing folder on the way to the file, including the target folder itself.
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check flushes the buffer, so a failure during that last write is caught
    // too.
    file.close();
    if (!file)
        throw SetupError("cannot write " + path.u8string());
}

} // namespace

int ListSetup(const fs::path& setup, std::ostream& out, std::ostream& err)
{
    try {
        // The whole file is read and parsed before anything is printed, so an unreadable setup
        // prints nothing to out.
        const SetupContents contents = ReadSetup(ReadWholeFile(setup));
        out << setup.u8string() << "\n";
        PrintIdentity(contents, out);
        out << "runtime: " << (contents.runtimeVersion.empty() ? "(no version resource)" : contents.runtimeVersion)
            << "\n"
            << "signed: " << (contents.isSigned ? "yes" : "no") << "\n"
            << "file checksum: " << Holds(contents.checksumHolds) << "\n"
            << "trailer sum: " << Holds(contents.trailerHolds) << "\n";
        PrintItems(contents, out);
        // When a sum fails, the listing is still printed in full, followed by one error line
        // naming the first failing sum.
        if (contents.AllHold())
            return 0;
        Fail(setup, FirstBrokenSum(contents), err);
    } catch (const SetupError& e) {
        Fail(setup, e.what(), err);
    } catch (const std::exception& e) {
        Fail(setup, e.what(), err);
    }
    return 1;
}

int ExtractSetup(const fs::path& setup, const fs::path& folder, bool quiet, std::ostream& out, std::ostream& err)
{
    try {
        const SetupContents contents = ReadSetup(ReadWholeFile(setup));
        // No file is written when any sum fails.
        if (!contents.AllHold())
            throw SetupError(FirstBrokenSum(contents));
        std::vector<fs::path> paths;
        // All paths are worked out before the first write, so if RelativePathOf throws for a name,
        // it does so while nothing has been written.
        for (const SetupItem& item : contents.items)
            paths.push_back(folder / fs::u8path(RelativePathOf(item.name)));
        for (size_t i = 0; i < contents.items.size(); ++i)
            WriteItem(paths[i], UnpackItem(contents, contents.items[i]));
        if (!quiet)
            out << "zelto-pack: extracted " << contents.items.size() << " items to " << folder.u8string() << "\n";
        return 0;
    } catch (const SetupError& e) {
        Fail(setup, e.what(), err);
    } catch (const std::bad_alloc&) {
        // Reported in plain words instead of the library's text for std::bad_alloc.
        Fail(setup, "out of memory", err);
    } catch (const std::exception& e) {
        Fail(setup, e.what(), err);
    }
    return 1;
}

} // namespace pack
