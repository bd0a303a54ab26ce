#include "pe_exports.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

namespace pack {

namespace {

constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr uint64_t kNewHeaderPointer = 0x3C;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kExportDirectorySize = 40;

// Where a run of the image lies in the file: the headers, or one section's
// data as the file holds it.
struct Region {
    uint32_t virtualAddress;
    uint64_t size;
    uint64_t filePointer;
};

class PeFile {
public:
    explicit PeFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        size_ = in_ && end > 0 ? static_cast<uint64_t>(end) : 0;
    }

    // False for a file the loader would not map: no PE headers, or a
    // section whose data lies beyond the end of the file.
    bool ReadHeaders();

    // The little-endian number of `size` bytes at `at`.
    std::optional<uint32_t> Number(uint64_t at, size_t size) {
        uint8_t bytes[4] = {};
        if (size > sizeof bytes || !Holds(at, size)) return std::nullopt;
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size));
        if (!in_) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
        return value;
    }
    std::optional<uint8_t> U8(uint64_t at) {
        const std::optional<uint32_t> value = Number(at, 1);
        return value ? std::optional<uint8_t>(static_cast<uint8_t>(*value)) : std::nullopt;
    }
    std::optional<uint16_t> U16(uint64_t at) {
        const std::optional<uint32_t> value = Number(at, 2);
        return value ? std::optional<uint16_t>(static_cast<uint16_t>(*value)) : std::nullopt;
    }
    std::optional<uint32_t> U32(uint64_t at) { return Number(at, 4); }

    // The file offset of `size` bytes at `rva`, when all of them lie in one
    // region.
    std::optional<uint64_t> OffsetOf(uint64_t rva, uint64_t size) const {
        for (const Region& region : regions_) {
            if (rva < region.virtualAddress) continue;
            const uint64_t inRegion = rva - region.virtualAddress;
            if (inRegion >= region.size || size > region.size - inRegion) continue;
            // The headers' size comes from the file, and may claim more than it holds.
            if (Holds(region.filePointer + inRegion, size)) return region.filePointer + inRegion;
        }
        return std::nullopt;
    }
    std::optional<uint16_t> U16AtRva(uint64_t rva) {
        const std::optional<uint64_t> at = OffsetOf(rva, 2);
        return at ? U16(*at) : std::nullopt;
    }
    std::optional<uint32_t> U32AtRva(uint64_t rva) {
        const std::optional<uint64_t> at = OffsetOf(rva, 4);
        return at ? U32(*at) : std::nullopt;
    }

    // The name at `rva` compared with `name` as strcmp does; nothing when
    // the name runs out of its region before its end.
    std::optional<int> CompareName(uint64_t rva, const std::string& name) {
        for (uint64_t i = 0;; ++i) {
            const std::optional<uint64_t> at = OffsetOf(rva + i, 1);
            const std::optional<uint8_t> byte = at ? U8(*at) : std::nullopt;
            if (!byte) return std::nullopt;
            const int found = *byte;
            const int wanted = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
            if (found != wanted || found == 0) return found - wanted;
        }
    }

    // The export directory's address; 0 when the image has none.
    uint32_t ExportRva() const { return exportRva_; }

private:
    bool Holds(uint64_t at, uint64_t size) const { return at <= size_ && size <= size_ - at; }

    std::ifstream in_;
    uint64_t size_ = 0;
    std::vector<Region> regions_;
    uint32_t exportRva_ = 0;
};

bool PeFile::ReadHeaders() {
    const std::optional<uint16_t> dosSignature = U16(0);
    const std::optional<uint32_t> peOffset = U32(kNewHeaderPointer);
    if (dosSignature != kDosSignature || !peOffset || U32(*peOffset) != kPeSignature) return false;
    const uint64_t coff = uint64_t{*peOffset} + 4;
    const uint64_t optional = coff + kCoffHeaderSize;
    const std::optional<uint16_t> sectionCount = U16(coff + 2);
    const std::optional<uint16_t> optionalSize = U16(coff + 16);
    const std::optional<uint16_t> magic = U16(optional);
    if (!sectionCount || !optionalSize || (magic != kPe32 && magic != kPe32Plus)) return false;

    const uint64_t directoryCountAt = optional + (magic == kPe32Plus ? 108 : 92);
    const uint64_t firstDirectory = directoryCountAt + 4;
    const std::optional<uint32_t> headersSize = U32(optional + 60);
    const std::optional<uint32_t> directoryCount = U32(directoryCountAt);
    if (!headersSize || !directoryCount) return false;
    // The export directory is the first; an image without it exports nothing.
    if (*directoryCount >= 1 && firstDirectory + 8 <= optional + *optionalSize) {
        const std::optional<uint32_t> rva = U32(firstDirectory);
        if (!rva) return false;
        exportRva_ = *rva;
    }

    regions_.push_back({0, *headersSize, 0});
    const uint64_t sectionTable = optional + *optionalSize;
    for (uint64_t i = 0; i < *sectionCount; ++i) {
        const uint64_t at = sectionTable + i * kSectionHeaderSize;
        const std::optional<uint32_t> virtualAddress = U32(at + 12);
        const std::optional<uint32_t> rawSize = U32(at + 16);
        const std::optional<uint32_t> rawPointer = U32(at + 20);
        if (!virtualAddress || !rawSize || !rawPointer) return false;
        if (*rawSize && !Holds(*rawPointer, *rawSize)) return false;
        regions_.push_back({*virtualAddress, *rawSize, *rawPointer});
    }
    return true;
}

}  // namespace

bool ExportsByName(const std::filesystem::path& file, const std::string& name) {
    PeFile pe(file);
    if (!pe.ReadHeaders() || pe.ExportRva() == 0) return false;
    const std::optional<uint64_t> directory = pe.OffsetOf(pe.ExportRva(), kExportDirectorySize);
    if (!directory) return false;
    const std::optional<uint32_t> functionCount = pe.U32(*directory + 20);
    const std::optional<uint32_t> nameCount = pe.U32(*directory + 24);
    const std::optional<uint32_t> functions = pe.U32(*directory + 28);
    const std::optional<uint32_t> names = pe.U32(*directory + 32);
    const std::optional<uint32_t> ordinals = pe.U32(*directory + 36);
    if (!functionCount || !nameCount || !functions || !names || !ordinals) return false;

    int64_t low = 0;
    int64_t high = int64_t{*nameCount} - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const std::optional<uint32_t> nameRva = pe.U32AtRva(*names + 4 * static_cast<uint64_t>(middle));
        const std::optional<int> order = nameRva ? pe.CompareName(*nameRva, name) : std::nullopt;
        if (!order) return false;
        if (*order > 0) {
            high = middle - 1;
        } else if (*order < 0) {
            low = middle + 1;
        } else {
            const std::optional<uint16_t> ordinal = pe.U16AtRva(*ordinals + 2 * static_cast<uint64_t>(middle));
            if (!ordinal || *ordinal >= *functionCount) return false;
            const std::optional<uint32_t> address = pe.U32AtRva(*functions + 4 * uint64_t{*ordinal});
            return address && *address != 0;
        }
    }
    return false;
}

}  // namespace pack
