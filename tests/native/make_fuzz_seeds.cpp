// Writes the fuzzers' seeds into OUTDIR/archive, OUTDIR/stream and
// OUTDIR/script: the payload archive of each setup named after OUTDIR, each
// of its item streams and its setup script; and the same of the small
// archive the damage sweeps start from.
//
//   make_fuzz_seeds OUTDIR [SETUP.exe...]
#include "archivekit.h"
#include "itemunpacking.h"

#include "pack/setup_reader.h"
#include "payload/archivereading.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Longer inputs only slow the fuzzers down.
const size_t LargestSeed = 256 * 1024;

// Seeds longer than LargestSeed are skipped without a word, so a large archive or stream simply
// yields no seed file. A write that fails throws, and main turns that into exit status 1.
void Write(const fs::path& path, const uint8_t* bytes, size_t size)
{
    if (size > LargestSeed)
        return;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void WriteSeeds(const fs::path& out, const std::string& name, const Bytes& archive)
{
    Write(out / "archive" / name, archive.data(), archive.size());
    // The archive must list back in full before any of its streams is cut out, so every offset
    // used below comes from a directory that read completely.
    ArchiveListing listing = ListArchive(archive.data(), archive.size());
    if (listing.state != archive::ArchiveState::Listed)
        throw std::runtime_error(name + ": its archive does not read back");
    int n = 0;
    for (const ArchiveEntry& entry : listing.entries) {
        // Each stream that has bytes and lies wholly inside the archive is written as name-0,
        // name-1 and so on, in directory order. n advances for every stream taken, including one
        // that Write then drops for its size.
        if (entry.compressedSize > 0 && archive::StreamInside(entry, archive.size()))
            Write(out / "stream" / (name + "-" + std::to_string(n++)), archive.data() + entry.offset,
                entry.compressedSize);
        if (std::string(entry.name) != "setup.dat")
            continue;
        // Only the entry named exactly setup.dat is unpacked, with LargestSeed passed along. Any
        // fate but Unpacked stops the whole run.
        UnpackedItem script = UnpackItem(archive.data(), archive.size(), entry, LargestSeed);
        if (script.fate != ItemFate::Unpacked)
            throw std::runtime_error(name + ": its setup.dat does not unpack");
        Write(out / "script" / name, reinterpret_cast<const uint8_t*>(script.bytes.data()), script.bytes.size());
    }
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    // Exit status 2 means a bad command line, 1 a failure while reading or writing, and 0 success.
    if (argc < 2) {
        std::cerr << "usage: make_fuzz_seeds OUTDIR [SETUP.exe...]\n";
        return 2;
    }
    try {
        const fs::path out = argv[1];
        for (const char* kind : {"archive", "stream", "script"})
            fs::create_directories(out / kind);
        // The sweep archive is always written first, under the name "sweep". Each setup given
        // after OUTDIR then writes under its file name without the extension.
        WriteSeeds(out, "sweep", SweepArchive());
        for (int i = 2; i < argc; ++i) {
            pack::SetupContents setup = pack::ReadSetup(ReadFile(argv[i]));
            WriteSeeds(out, fs::path(argv[i]).stem().string(), setup.archive);
        }
    } catch (const std::exception& error) {
        std::cerr << "make_fuzz_seeds: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
