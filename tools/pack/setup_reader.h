// Reading a setup executable back: its payload archive, found as the
// runtime finds it, with every sum the runtime checks, and its items
// unpacked as the installer unpacks them. Portable C++17, on the bytes
// alone, so that a setup can be looked into on any host.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

// The file is no setup that can be read; the text says what is wrong, in
// one line.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SetupItem {
    std::string name; // 8-bit (Windows-1252), as the archive holds it
    uint32_t offset = 0; // of its stream in the archive
    uint32_t streamSize = 0; // 0 for an empty file
    uint32_t size = 0; // unpacked
    uint32_t entrySum = 0; // the directory's byte sum of the stream
    bool stored = false; // the bytes follow the stream header unchanged
    bool sumHolds = false; // the stream lies in the archive and its byte sum matches
};

struct SetupContents {
    std::vector<uint8_t> archive; // the payload resource
    std::vector<SetupItem> items;
    bool checksumHolds = false; // the file checksum over all but the trailer
    bool trailerHolds = false; // the trailer's own sum
    bool isSigned = false; // carries an Authenticode certificate table
    std::string runtimeVersion; // from the version resource, "" without one

    bool AllHold() const;
};

// Reads the executable's payload and directory. Throws SetupError when
// there is nothing to list: not a PE executable, no payload resource, no
// trailer, a directory outside the archive.
SetupContents ReadSetup(const std::vector<uint8_t>& executable);

// The unpacked bytes of `item`. Throws SetupError when its stream is
// outside the archive, its sum fails, or it does not decode to its size.
std::vector<uint8_t> UnpackItem(const SetupContents& setup, const SetupItem& item);

// The project name and version setup.dat gives ("" where it gives none).
struct ScriptIdentity {
    std::string projectName;
    std::string version;
};
ScriptIdentity IdentityOf(const std::string& setupDat);

// The path below the extraction folder that an item name stands for, in
// UTF-8 with '/' between folders. Throws SetupError for a name that would
// leave the folder or that no file system accepts: absolute, a drive or
// stream (':'), "." or ".." as a part, an empty part, control characters.
std::string RelativePathOf(const std::string& itemName);

} // namespace pack
