// What a Windows image exports by name, read from its file as the loader
// would find it: only the headers and the export tables are read, so a
// large DLL costs a few small reads. Plain computation on bytes, shared by
// the installer (which reads through its own file calls) and the packer
// (which reads on any host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pe {

constexpr uint16_t DosSignature = 0x5A4D; // "MZ"
constexpr uint32_t PeSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t Pe32Magic = 0x10B;
constexpr uint16_t Pe32PlusMagic = 0x20B;
constexpr uint64_t NewHeaderPointerAt = 0x3C;
constexpr uint64_t CoffHeaderSize = 20;
constexpr uint64_t SectionHeaderSize = 40;
constexpr uint64_t ExportDirectorySize = 40;

// Where a run of the image lies in the file: the headers, or one section's
// data as the file holds it.
struct Region {
    uint32_t virtualAddress;
    uint64_t size;
    uint64_t filePointer;
};

// Reads little-endian numbers from a file through `Source`, which offers
// `uint64_t Size()` and `bool ReadAt(uint64_t at, void* bytes, uint32_t count)`
// (true only when all `count` bytes were read). Every read is checked
// against the end of the file.
template <class Source>
class ImageReader {
public:
    explicit ImageReader(Source& source)
        : source_(source)
        , size_(source.Size())
    {
    }

    bool Number(uint64_t at, uint32_t size, uint32_t& value)
    {
        uint8_t bytes[4] = {};
        if (size > sizeof bytes || !Holds(at, size) || !source_.ReadAt(at, bytes, size))
            return false;
        value = 0;
        for (uint32_t i = size; i-- > 0;)
            value = value << 8 | bytes[i];
        return true;
    }
    bool U16(uint64_t at, uint32_t& value) { return Number(at, 2, value); }
    bool U32(uint64_t at, uint32_t& value) { return Number(at, 4, value); }

    // False for a file the loader would not map: no PE headers, or a
    // section whose data lies beyond the end of the file.
    bool ReadHeaders()
    {
        uint32_t dosSignature = 0, peOffset = 0, peSignature = 0;
        if (!U16(0, dosSignature) || dosSignature != DosSignature || !U32(NewHeaderPointerAt, peOffset)
            || !U32(peOffset, peSignature) || peSignature != PeSignature)
            return false;
        const uint64_t coff = uint64_t {peOffset} + 4;
        const uint64_t optional = coff + CoffHeaderSize;
        uint32_t sectionCount = 0, optionalSize = 0, magic = 0;
        if (!U16(coff + 2, sectionCount) || !U16(coff + 16, optionalSize) || !U16(optional, magic)
            || (magic != Pe32Magic && magic != Pe32PlusMagic))
            return false;

        const uint64_t directoryCountAt = optional + (magic == Pe32PlusMagic ? 108 : 92);
        const uint64_t firstDirectory = directoryCountAt + 4;
        uint32_t headersSize = 0, directoryCount = 0;
        if (!U32(optional + 60, headersSize) || !U32(directoryCountAt, directoryCount))
            return false;
        // The export directory is the first; an image without it exports nothing.
        if (directoryCount >= 1 && firstDirectory + 8 <= optional + optionalSize && !U32(firstDirectory, exportRva_))
            return false;

        // One region for the headers, one per section. An array, not a
        // vector: the installer is built without exceptions, and a vector
        // would bring their machinery in.
        regions_.reset(new Region[sectionCount + 1]);
        regionCount_ = 0;
        regions_[regionCount_++] = {0, headersSize, 0};
        const uint64_t sectionTable = optional + optionalSize;
        for (uint64_t i = 0; i < sectionCount; ++i) {
            const uint64_t at = sectionTable + i * SectionHeaderSize;
            uint32_t virtualAddress = 0, rawSize = 0, rawPointer = 0;
            if (!U32(at + 12, virtualAddress) || !U32(at + 16, rawSize) || !U32(at + 20, rawPointer))
                return false;
            if (rawSize && !Holds(rawPointer, rawSize))
                return false;
            regions_[regionCount_++] = {virtualAddress, rawSize, rawPointer};
        }
        return true;
    }

    // The file offset of `size` bytes at `rva`, when all of them lie in one
    // region.
    bool OffsetOf(uint64_t rva, uint64_t size, uint64_t& offset) const
    {
        for (uint32_t i = 0; i < regionCount_; ++i) {
            const Region& region = regions_[i];
            if (rva < region.virtualAddress)
                continue;
            const uint64_t inRegion = rva - region.virtualAddress;
            if (inRegion >= region.size || size > region.size - inRegion)
                continue;
            // The headers' size comes from the file, and may claim more than it holds.
            if (Holds(region.filePointer + inRegion, size)) {
                offset = region.filePointer + inRegion;
                return true;
            }
        }
        return false;
    }
    bool U16AtRva(uint64_t rva, uint32_t& value)
    {
        uint64_t at = 0;
        return OffsetOf(rva, 2, at) && U16(at, value);
    }
    bool U32AtRva(uint64_t rva, uint32_t& value)
    {
        uint64_t at = 0;
        return OffsetOf(rva, 4, at) && U32(at, value);
    }

    // The name at `rva` compared with `name` as strcmp does; false when the
    // name runs out of its region before its end.
    bool CompareName(uint64_t rva, const char* name, int& order)
    {
        for (uint64_t i = 0;; ++i) {
            uint64_t at = 0;
            uint32_t found = 0;
            if (!OffsetOf(rva + i, 1, at) || !Number(at, 1, found))
                return false;
            // Ends at the latest at the terminator of `name`.
            const uint32_t wanted = static_cast<uint8_t>(name[i]);
            if (found != wanted || found == 0) {
                order = static_cast<int>(found) - static_cast<int>(wanted);
                return true;
            }
        }
    }

    // The export directory's address; 0 when the image has none.
    uint32_t ExportRva() const { return exportRva_; }

private:
    bool Holds(uint64_t at, uint64_t size) const { return at <= size_ && size <= size_ - at; }

    Source& source_;
    uint64_t size_;
    std::unique_ptr<Region[]> regions_;
    uint32_t regionCount_ = 0;
    uint32_t exportRva_ = 0;
};

// True when GetProcAddress would find `name` in the image (32- or 64-bit)
// that `source` reads: the name in the export name table (searched as the
// loader searches it, by halves), its ordinal within the function table and
// a function address there. A file that is not a PE image, or that is cut
// short or inconsistent anywhere the loader looks, or that cannot be read,
// exports nothing.
template <class Source>
bool ExportsByName(Source& source, const char* name)
{
    ImageReader<Source> image(source);
    uint64_t directory = 0;
    if (!image.ReadHeaders() || image.ExportRva() == 0
        || !image.OffsetOf(image.ExportRva(), ExportDirectorySize, directory))
        return false;
    uint32_t functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
    if (!image.U32(directory + 20, functionCount) || !image.U32(directory + 24, nameCount)
        || !image.U32(directory + 28, functions) || !image.U32(directory + 32, names)
        || !image.U32(directory + 36, ordinals))
        return false;

    int64_t low = 0;
    int64_t high = int64_t {nameCount} - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        uint32_t nameRva = 0;
        int order = 0;
        if (!image.U32AtRva(names + 4 * static_cast<uint64_t>(middle), nameRva)
            || !image.CompareName(nameRva, name, order))
            return false;
        if (order > 0) {
            high = middle - 1;
        } else if (order < 0) {
            low = middle + 1;
        } else {
            uint32_t ordinal = 0, address = 0;
            if (!image.U16AtRva(ordinals + 2 * static_cast<uint64_t>(middle), ordinal) || ordinal >= functionCount)
                return false;
            return image.U32AtRva(functions + 4 * uint64_t {ordinal}, address) && address != 0;
        }
    }
    return false;
}

} // namespace pe
