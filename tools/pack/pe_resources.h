// Adding the payload (and the vendor's icon and version information) to a
// copy of a Windows executable, keeping all of its other resources. Works
// on the bytes alone, on any host.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace pack {

// The stub is not an executable this code can extend; the text says why.
class StubError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One image of an icon: its directory fields as an .ico file gives them
// and its bytes (a DIB or a PNG file), kept as they are.
struct IconImage {
    uint8_t width = 0; // 0 stands for 256
    uint8_t height = 0;
    uint8_t colourCount = 0;
    uint8_t reserved = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    std::vector<uint8_t> data;
};

// What else changes beside the payload; empty members leave the stub's own.
struct StubChanges {
    // Replaces the main icon: the first icon group, the one Windows shows
    // for the file. Its old images go unless another group uses them.
    std::vector<IconImage> mainIcon;
    // A complete VS_VERSIONINFO block that replaces the version resource.
    std::vector<uint8_t> versionInfo;
};

// True when the executable carries an Authenticode signature (a
// certificate table), which any change to the file would break.
bool CarriesSignature(const std::vector<uint8_t>& stub);

// The bytes of resource `type`/`id` in its first language, or false when
// the executable has no such resource. Throws StubError for anything that
// is not a sound PE executable (a truncated file, a damaged resource tree).
bool ReadResource(const std::vector<uint8_t>& image, uint32_t type, uint32_t id, std::vector<uint8_t>& bytes);

// Writes `stub` to `out` with `payload` as resource RT_RCDATA `id`
// (language neutral), replacing an RCDATA resource of that id if the stub
// has one, and with `changes` made. The resource tree is rebuilt with every
// other resource and its directory time stamps set to 0. It goes into the
// stub's resource section when only base relocations follow that section
// (they move behind it), else into a new last section. The stub's own
// header fields stay as they are, except those that describe the sections,
// the image size and the checksum (recomputed). Throws StubError for
// anything that is not a PE executable, and for a signed one; stream
// failures are left to the caller to check.
void WriteStubWithResource(const std::vector<uint8_t>& stub, uint16_t id, const std::vector<uint8_t>& payload,
    const StubChanges& changes, std::ostream& out);

} // namespace pack
