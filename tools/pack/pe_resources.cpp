#include "pe_resources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "little_endian.h"
#include "peexports.h"

namespace pack {

namespace {

constexpr uint32_t RtIcon = 3;
constexpr uint32_t RtRcData = 10;
constexpr uint32_t RtGroupIcon = 14;
constexpr uint32_t RtVersion = 16;
constexpr uint32_t VersionInfoId = 1;
constexpr uint32_t EnglishUs = 0x409;
constexpr size_t ResourceDirectory = 2;
constexpr size_t SecurityDirectory = 4;
constexpr size_t RelocationDirectory = 5;
constexpr uint32_t SubdirectoryFlag = 0x80000000;
constexpr uint16_t ExecutableImage = 0x0002;
constexpr uint16_t DllImage = 0x2000;
constexpr uint32_t ResourceSectionFlags = 0x40000040; // initialized data, readable
// Windows stops at three levels (type, name, language); a little more
// depth is tolerated, loops are not.
constexpr int MaxResourceDepth = 8;

uint32_t AlignUp(uint64_t value, uint32_t alignment)
{
    const uint64_t aligned = (value + alignment - 1) / alignment * alignment;
    if (aligned > UINT32_MAX)
        throw StubError("the image would reach 4 GiB");
    return static_cast<uint32_t>(aligned);
}

bool IsPowerOfTwo(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// A little-endian header field: where it lies from the start of its header.
struct Field16 {
    size_t offset;

    uint16_t Get(const uint8_t* header) const { return Load16(header + offset); }
    void Put(std::vector<uint8_t>& bytes, size_t header, uint16_t value) const { Put16(bytes, header + offset, value); }
};

struct Field32 {
    size_t offset;

    uint32_t Get(const uint8_t* header) const { return Load32(header + offset); }
    void Put(std::vector<uint8_t>& bytes, size_t header, uint32_t value) const { Put32(bytes, header + offset, value); }
};

// The fields of the executable's headers this code reads or changes.
namespace dosheader {
constexpr Field16 Signature {0};
constexpr Field32 NewHeaderPointer {pe::NewHeaderPointerAt};
constexpr size_t Size = 0x40;
} // namespace dosheader

// Follows the signature "PE\0\0" where the DOS header points.
namespace coffheader {
constexpr Field32 PeSignature {0};
constexpr size_t PeSignatureSize = 4;
constexpr Field16 SectionCount {2};
constexpr Field32 SymbolTablePointer {8};
constexpr Field16 OptionalHeaderSize {16};
constexpr Field16 Characteristics {18};
constexpr size_t Size = 20;
} // namespace coffheader

// PE32 and PE32+ agree up to the checksum; the data directories follow
// their count, which lies where each puts it.
namespace optionalheader {
constexpr Field16 Magic {0};
constexpr Field32 InitializedDataSize {8};
constexpr Field32 SectionAlignment {32};
constexpr Field32 FileAlignment {36};
constexpr Field32 ImageSize {56};
constexpr Field32 HeadersSize {60};
constexpr Field32 Checksum {64};
constexpr Field32 Pe32DirectoryCount {92};
constexpr Field32 Pe32PlusDirectoryCount {108};
} // namespace optionalheader

namespace datadirectory {
constexpr Field32 Rva {0};
constexpr Field32 Size {4};
constexpr size_t EntrySize = 8;
constexpr size_t MaxCount = 16;
} // namespace datadirectory

namespace sectionheader {
constexpr size_t Name = 0;
constexpr size_t NameSize = 8;
constexpr Field32 VirtualSize {8};
constexpr Field32 VirtualAddress {12};
constexpr Field32 RawSize {16};
constexpr Field32 RawPointer {20};
constexpr Field32 RelocationsPointer {24};
constexpr Field32 LineNumbersPointer {28};
constexpr Field16 RelocationCount {32};
constexpr Field16 LineNumberCount {34};
constexpr Field32 Characteristics {36};
constexpr size_t Size = 40;
} // namespace sectionheader

// The resource tree: directory tables, each followed by its entries, which
// lead to further tables or to data entries.
namespace resourcetable {
constexpr Field32 Characteristics {0};
constexpr Field32 TimeStamp {4};
constexpr Field16 MajorVersion {8};
constexpr Field16 MinorVersion {10};
constexpr Field16 NamedEntryCount {12};
constexpr Field16 IdEntryCount {14};
constexpr size_t Size = 16;
} // namespace resourcetable

namespace resourceentry {
constexpr Field32 NameOrId {0};
constexpr Field32 DataOrTable {4};
constexpr size_t Size = 8;
} // namespace resourceentry

namespace resourcedata {
constexpr Field32 Rva {0};
constexpr Field32 Size {4};
constexpr Field32 CodePage {8};
constexpr size_t EntrySize = 16;
} // namespace resourcedata

// An icon group (GRPICONDIR): a header, then one entry per image.
namespace icongroup {
constexpr Field16 Type {2};
constexpr Field16 Count {4};
constexpr size_t HeaderSize = 6;
constexpr size_t Width = 0;
constexpr size_t Height = 1;
constexpr size_t ColourCount = 2;
constexpr size_t Reserved = 3;
constexpr Field16 Planes {4};
constexpr Field16 BitCount {6};
constexpr Field32 ImageSize {8};
constexpr Field16 IconId {12};
constexpr size_t EntrySize = 14;
constexpr uint16_t IconType = 1;
} // namespace icongroup

struct Section {
    size_t headerOffset;
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawPointer;

    uint32_t Span() const { return std::max(virtualSize, rawSize); }
};

// The headers of a PE executable, checked as far as this code relies on them.
class PeImage {
public:
    explicit PeImage(const std::vector<uint8_t>& bytes)
        : bytes_(bytes)
    {
        ReadFileHeaders();
        ReadOptionalHeader();
        ReadSectionTable();
    }

    uint16_t Get16(size_t at) const
    {
        Need(at, 2);
        return Load16(bytes_.data() + at);
    }
    uint32_t Get32(size_t at) const
    {
        Need(at, 4);
        return Load32(bytes_.data() + at);
    }
    uint16_t Get(size_t header, Field16 field) const { return Get16(header + field.offset); }
    uint32_t Get(size_t header, Field32 field) const { return Get32(header + field.offset); }

    // The file bytes of `size` bytes at `rva`, which must lie in one section's raw data.
    const uint8_t* AtRva(uint32_t rva, uint32_t size) const
    {
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress || rva - s.virtualAddress >= s.Span())
                continue;
            const uint64_t inSection = rva - s.virtualAddress;
            if (inSection + size > s.rawSize)
                break;
            return bytes_.data() + s.rawPointer + inSection;
        }
        throw StubError("resource data outside the file");
    }

    uint32_t DirectoryRva(size_t index) const
    {
        return index < directoryCount_ ? Get(DirectoryOffset(index), datadirectory::Rva) : 0;
    }
    uint32_t DirectorySize(size_t index) const
    {
        return index < directoryCount_ ? Get(DirectoryOffset(index), datadirectory::Size) : 0;
    }
    size_t DirectoryOffset(size_t index) const { return directories_ + datadirectory::EntrySize * index; }
    size_t DirectoryCount() const { return directoryCount_; }

    size_t Coff() const { return coff_; }
    size_t Optional() const { return optional_; }
    size_t SectionTableEnd() const { return sectionTable_ + sections_.size() * sectionheader::Size; }
    const std::vector<Section>& Sections() const { return sections_; }
    uint32_t SectionAlignment() const { return sectionAlignment_; }
    uint32_t FileAlignment() const { return fileAlignment_; }
    uint32_t SizeOfHeaders() const { return Get(optional_, optionalheader::HeadersSize); }

    // Where data that no section owns begins (symbols, signatures).
    size_t OverlayStart() const
    {
        size_t end = SizeOfHeaders();
        for (const Section& s : sections_)
            if (s.rawSize)
                end = std::max<size_t>(end, size_t {s.rawPointer} + s.rawSize);
        return std::min(end, bytes_.size());
    }

    uint64_t ImageEnd() const
    {
        uint64_t end = 0;
        for (const Section& s : sections_)
            end = std::max<uint64_t>(end, uint64_t {s.virtualAddress} + s.Span());
        return end;
    }

private:
    void ReadFileHeaders()
    {
        if (bytes_.size() < dosheader::Size || Get(0, dosheader::Signature) != pe::DosSignature)
            throw StubError("no MZ header");
        const uint32_t peOffset = Get(0, dosheader::NewHeaderPointer);
        if (Get(peOffset, coffheader::PeSignature) != pe::PeSignature)
            throw StubError("no PE header");
        coff_ = peOffset + coffheader::PeSignatureSize;
        const uint16_t characteristics = Get(coff_, coffheader::Characteristics);
        if (!(characteristics & ExecutableImage) || (characteristics & DllImage))
            throw StubError("not an executable image");
        optional_ = coff_ + coffheader::Size;
    }

    void ReadOptionalHeader()
    {
        const uint16_t magic = Get(optional_, optionalheader::Magic);
        if (magic != pe::Pe32Magic && magic != pe::Pe32PlusMagic)
            throw StubError("unknown optional header");
        const Field32 countField =
            magic == pe::Pe32PlusMagic ? optionalheader::Pe32PlusDirectoryCount : optionalheader::Pe32DirectoryCount;
        const size_t optionalSize = Get(coff_, coffheader::OptionalHeaderSize);
        directories_ = optional_ + countField.offset + sizeof(uint32_t);
        directoryCount_ = Get(optional_, countField);
        if (directoryCount_ > datadirectory::MaxCount
            || directories_ + datadirectory::EntrySize * directoryCount_ > optional_ + optionalSize)
            throw StubError("malformed data directories");
        sectionAlignment_ = Get(optional_, optionalheader::SectionAlignment);
        fileAlignment_ = Get(optional_, optionalheader::FileAlignment);
        if (!IsPowerOfTwo(sectionAlignment_) || !IsPowerOfTwo(fileAlignment_) || fileAlignment_ > sectionAlignment_)
            throw StubError("malformed section alignment");
        sectionTable_ = optional_ + optionalSize;
    }

    void ReadSectionTable()
    {
        const size_t count = Get(coff_, coffheader::SectionCount);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = sectionTable_ + i * sectionheader::Size;
            const Section section {at, Get(at, sectionheader::VirtualSize), Get(at, sectionheader::VirtualAddress),
                Get(at, sectionheader::RawSize), Get(at, sectionheader::RawPointer)};
            if (section.rawSize && uint64_t {section.rawPointer} + section.rawSize > bytes_.size())
                throw StubError("section data beyond the end of the file");
            sections_.push_back(section);
        }
        if (sections_.empty())
            throw StubError("no sections");
    }

    void Need(size_t at, size_t size) const
    {
        if (at > bytes_.size() || bytes_.size() - at < size)
            throw StubError("truncated headers");
    }

    const std::vector<uint8_t>& bytes_;
    size_t coff_ = 0;
    size_t optional_ = 0;
    size_t directories_ = 0;
    size_t directoryCount_ = 0;
    size_t sectionTable_ = 0;
    uint32_t sectionAlignment_ = 0;
    uint32_t fileAlignment_ = 0;
    std::vector<Section> sections_;
};

struct ResourceNode;

struct ResourceEntry {
    bool named = false;
    uint32_t id = 0;
    std::vector<uint16_t> name; // UTF-16 units of a named entry
    std::unique_ptr<ResourceNode> directory; // null for a leaf
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t codePage = 0;
    bool isPayload = false;
    std::vector<uint8_t> owned; // the bytes of a resource made here; `data` points into them
};

struct ResourceNode {
    uint32_t characteristics = 0;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    std::vector<ResourceEntry> entries;
};

class ResourceReader {
public:
    ResourceReader(const PeImage& image, uint32_t rootRva)
        : image_(image)
        , rootRva_(rootRva)
    {
    }

    std::unique_ptr<ResourceNode> ReadDirectory(uint32_t offset, int depth)
    {
        if (depth > MaxResourceDepth || !visited_.insert(offset).second)
            throw StubError("malformed resource directory");
        const uint8_t* table = At(offset, resourcetable::Size);
        auto node = std::make_unique<ResourceNode>();
        node->characteristics = resourcetable::Characteristics.Get(table);
        node->majorVersion = resourcetable::MajorVersion.Get(table);
        node->minorVersion = resourcetable::MinorVersion.Get(table);
        const size_t count =
            size_t {resourcetable::NamedEntryCount.Get(table)} + resourcetable::IdEntryCount.Get(table);
        const uint8_t* entries = At(offset + resourcetable::Size, static_cast<uint32_t>(resourceentry::Size * count));
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* fields = entries + resourceentry::Size * i;
            const uint32_t nameField = resourceentry::NameOrId.Get(fields);
            const uint32_t dataField = resourceentry::DataOrTable.Get(fields);
            ResourceEntry entry;
            if (nameField & SubdirectoryFlag) {
                entry.named = true;
                entry.name = ReadName(nameField & ~SubdirectoryFlag);
            } else {
                entry.id = nameField;
            }
            if (dataField & SubdirectoryFlag) {
                entry.directory = ReadDirectory(dataField & ~SubdirectoryFlag, depth + 1);
            } else {
                const uint8_t* leaf = At(dataField, resourcedata::EntrySize);
                entry.size = resourcedata::Size.Get(leaf);
                entry.codePage = resourcedata::CodePage.Get(leaf);
                entry.data = image_.AtRva(resourcedata::Rva.Get(leaf), entry.size);
            }
            node->entries.push_back(std::move(entry));
        }
        return node;
    }

private:
    const uint8_t* At(uint32_t offset, uint32_t size) const
    {
        if (uint64_t {rootRva_} + offset > UINT32_MAX)
            throw StubError("malformed resource directory");
        return image_.AtRva(rootRva_ + offset, size);
    }

    std::vector<uint16_t> ReadName(uint32_t offset) const
    {
        const uint16_t length = Load16(At(offset, 2));
        const uint8_t* text = At(offset + 2, 2u * length);
        std::vector<uint16_t> name(length);
        for (size_t i = 0; i < length; ++i)
            name[i] = Load16(text + 2 * i);
        return name;
    }

    const PeImage& image_;
    uint32_t rootRva_;
    std::set<uint32_t> visited_;
};

// The entry with integer id `id` in `node`, added in id order when missing.
ResourceEntry& FindOrAddId(ResourceNode& node, uint32_t id)
{
    auto it = node.entries.begin();
    while (it != node.entries.end() && (it->named || it->id < id))
        ++it;
    if (it != node.entries.end() && it->id == id)
        return *it;
    ResourceEntry entry;
    entry.id = id;
    return *node.entries.insert(it, std::move(entry));
}

ResourceNode& DirectoryOf(ResourceEntry& entry)
{
    if (!entry.directory) {
        if (entry.data)
            throw StubError("malformed resource directory");
        entry.directory = std::make_unique<ResourceNode>();
    }
    return *entry.directory;
}

void AddPayload(ResourceNode& root, uint16_t id, const std::vector<uint8_t>& payload)
{
    ResourceNode& names = DirectoryOf(FindOrAddId(root, RtRcData));
    ResourceNode& languages = DirectoryOf(FindOrAddId(names, id));
    languages.entries.clear();
    ResourceEntry language; // neutral: found whatever the user's language
    language.data = payload.data();
    language.size = static_cast<uint32_t>(payload.size());
    language.isPayload = true;
    languages.entries.push_back(std::move(language));
}

ResourceEntry MadeLeaf(uint32_t language, std::vector<uint8_t> bytes)
{
    ResourceEntry leaf;
    leaf.id = language;
    leaf.owned = std::move(bytes);
    leaf.data = leaf.owned.data();
    leaf.size = static_cast<uint32_t>(leaf.owned.size());
    return leaf;
}

// The language of a named resource's first leaf, or `fallback`.
uint32_t FirstLanguage(const ResourceEntry& name, uint32_t fallback)
{
    if (name.directory)
        for (const ResourceEntry& language : name.directory->entries)
            if (!language.named && !language.directory)
                return language.id;
    return fallback;
}

// The icon ids an icon group's data refers to.
std::set<uint32_t> IconsOfGroup(const ResourceEntry& group)
{
    std::set<uint32_t> ids;
    if (!group.directory)
        return ids;
    for (const ResourceEntry& leaf : group.directory->entries) {
        if (leaf.directory || leaf.size < icongroup::HeaderSize)
            continue;
        const size_t count = icongroup::Count.Get(leaf.data);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = icongroup::HeaderSize + i * icongroup::EntrySize;
            if (at + icongroup::EntrySize > leaf.size)
                break;
            ids.insert(icongroup::IconId.Get(leaf.data + at));
        }
    }
    return ids;
}

// An icon group (GRPICONDIR) naming the images by their resource ids.
std::vector<uint8_t> IconGroupData(const std::vector<IconImage>& images, uint32_t firstId)
{
    std::vector<uint8_t> group(icongroup::HeaderSize + images.size() * icongroup::EntrySize, 0);
    icongroup::Type.Put(group, 0, icongroup::IconType);
    icongroup::Count.Put(group, 0, static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        const size_t at = icongroup::HeaderSize + i * icongroup::EntrySize;
        group[at + icongroup::Width] = image.width;
        group[at + icongroup::Height] = image.height;
        group[at + icongroup::ColourCount] = image.colourCount;
        group[at + icongroup::Reserved] = image.reserved;
        icongroup::Planes.Put(group, at, image.planes);
        icongroup::BitCount.Put(group, at, image.bitCount);
        icongroup::ImageSize.Put(group, at, static_cast<uint32_t>(image.data.size()));
        icongroup::IconId.Put(group, at, static_cast<uint16_t>(firstId + i));
    }
    return group;
}

void ReplaceMainIcon(ResourceNode& root, const std::vector<IconImage>& images)
{
    FindOrAddId(root, RtIcon);
    FindOrAddId(root, RtGroupIcon);
    ResourceNode& icons = DirectoryOf(FindOrAddId(root, RtIcon));
    ResourceNode& groups = DirectoryOf(FindOrAddId(root, RtGroupIcon));
    if (groups.entries.empty())
        FindOrAddId(groups, 1);
    ResourceEntry& main = groups.entries.front();
    const uint32_t language = FirstLanguage(main, 0);

    // The old images go, except those another group shows too.
    std::set<uint32_t> unused = IconsOfGroup(main);
    for (size_t i = 1; i < groups.entries.size(); ++i)
        for (uint32_t id : IconsOfGroup(groups.entries[i]))
            unused.erase(id);
    icons.entries.erase(std::remove_if(icons.entries.begin(), icons.entries.end(),
                            [&](const ResourceEntry& e) { return !e.named && unused.count(e.id); }),
        icons.entries.end());

    uint32_t firstId = 1;
    for (const ResourceEntry& icon : icons.entries)
        if (!icon.named)
            firstId = std::max(firstId, icon.id + 1);
    if (firstId + images.size() > 0x10000)
        throw StubError("no free icon ids left");
    for (size_t i = 0; i < images.size(); ++i) {
        ResourceNode& languages = DirectoryOf(FindOrAddId(icons, static_cast<uint32_t>(firstId + i)));
        languages.entries.clear();
        languages.entries.push_back(MadeLeaf(language, images[i].data));
    }
    ResourceNode& mainLanguages = DirectoryOf(main);
    mainLanguages.entries.clear();
    mainLanguages.entries.push_back(MadeLeaf(language, IconGroupData(images, firstId)));
}

// A file has one version resource: any others in other languages go too.
void ReplaceVersionInfo(ResourceNode& root, const std::vector<uint8_t>& versionInfo)
{
    ResourceNode& names = DirectoryOf(FindOrAddId(root, RtVersion));
    const uint32_t language = names.entries.empty() ? EnglishUs : FirstLanguage(names.entries.front(), EnglishUs);
    names.entries.clear();
    DirectoryOf(FindOrAddId(names, VersionInfoId)).entries.push_back(MadeLeaf(language, versionInfo));
}

// Section contents in the order resource compilers use: directory tables
// breadth first, name strings, data entries, then the data itself, with the
// payload last so that it can be written straight from its own buffer.
class ResourceSectionWriter {
public:
    ResourceSectionWriter(const ResourceNode& root, uint32_t sectionRva)
        : sectionRva_(sectionRva)
    {
        std::vector<const ResourceNode*> queue {&root};
        for (size_t i = 0; i < queue.size(); ++i) {
            nodeOffsets_[queue[i]] = size_;
            size_ += resourcetable::Size + resourceentry::Size * queue[i]->entries.size();
            for (const ResourceEntry& entry : queue[i]->entries) {
                if (entry.directory)
                    queue.push_back(entry.directory.get());
                else
                    leaves_.push_back(&entry);
            }
        }
        nodes_ = queue;
        for (const ResourceNode* node : nodes_)
            for (const ResourceEntry& entry : node->entries)
                if (entry.named) {
                    nameOffsets_[&entry] = size_;
                    size_ += 2 + 2 * entry.name.size();
                }
        size_ = Align(size_, 4);
        for (const ResourceEntry* leaf : leaves_) {
            leafOffsets_[leaf] = size_;
            size_ += resourcedata::EntrySize;
        }
        for (const ResourceEntry* leaf : leaves_) {
            if (leaf->isPayload)
                continue;
            size_ = Align(size_, 8);
            dataOffsets_[leaf] = size_;
            size_ += leaf->size;
        }
        size_ = Align(size_, 8);
        for (const ResourceEntry* leaf : leaves_)
            if (leaf->isPayload) {
                dataOffsets_[leaf] = size_;
                payloadSize_ = leaf->size;
            }
    }

    // Everything before the payload's bytes.
    uint64_t HeadSize() const { return size_; }
    uint64_t TotalSize() const { return size_ + payloadSize_; }

    std::vector<uint8_t> Head() const
    {
        std::vector<uint8_t> head(static_cast<size_t>(size_), 0);
        for (const ResourceNode* node : nodes_)
            WriteTable(head, *node);
        for (const ResourceEntry* leaf : leaves_)
            WriteDataEntry(head, *leaf);
        return head;
    }

private:
    static uint64_t Align(uint64_t value, uint64_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

    void WriteTable(std::vector<uint8_t>& head, const ResourceNode& node) const
    {
        const size_t at = nodeOffsets_.at(&node);
        resourcetable::Characteristics.Put(head, at, node.characteristics);
        resourcetable::TimeStamp.Put(head, at, 0); // no time stamp: identical input, identical output
        resourcetable::MajorVersion.Put(head, at, node.majorVersion);
        resourcetable::MinorVersion.Put(head, at, node.minorVersion);
        const auto named =
            std::count_if(node.entries.begin(), node.entries.end(), [](const ResourceEntry& e) { return e.named; });
        resourcetable::NamedEntryCount.Put(head, at, static_cast<uint16_t>(named));
        resourcetable::IdEntryCount.Put(head, at, static_cast<uint16_t>(node.entries.size() - named));
        size_t entryAt = at + resourcetable::Size;
        for (const ResourceEntry& entry : node.entries) {
            WriteEntry(head, entryAt, entry);
            entryAt += resourceentry::Size;
        }
    }

    void WriteEntry(std::vector<uint8_t>& head, size_t at, const ResourceEntry& entry) const
    {
        resourceentry::NameOrId.Put(head, at, entry.named ? SubdirectoryFlag | Offset(nameOffsets_, &entry) : entry.id);
        resourceentry::DataOrTable.Put(head, at,
            entry.directory ? SubdirectoryFlag | Offset<ResourceNode>(nodeOffsets_, entry.directory.get())
                            : Offset(leafOffsets_, &entry));
        if (entry.named)
            WriteName(head, entry);
    }

    // A name: its length in UTF-16 units, then the units.
    void WriteName(std::vector<uint8_t>& head, const ResourceEntry& entry) const
    {
        const size_t at = nameOffsets_.at(&entry);
        Put16(head, at, static_cast<uint16_t>(entry.name.size()));
        for (size_t i = 0; i < entry.name.size(); ++i)
            Put16(head, at + 2 + 2 * i, entry.name[i]);
    }

    // A data entry, and the data itself but for the payload's.
    void WriteDataEntry(std::vector<uint8_t>& head, const ResourceEntry& leaf) const
    {
        const size_t at = leafOffsets_.at(&leaf);
        resourcedata::Rva.Put(head, at, Rva(dataOffsets_.at(&leaf)));
        resourcedata::Size.Put(head, at, leaf.size);
        resourcedata::CodePage.Put(head, at, leaf.codePage);
        if (!leaf.isPayload && leaf.size)
            std::copy(leaf.data, leaf.data + leaf.size, head.begin() + dataOffsets_.at(&leaf));
    }

    template <typename Key>
    static uint32_t Offset(const std::map<const Key*, uint64_t>& offsets, const Key* key)
    {
        return static_cast<uint32_t>(offsets.at(key));
    }

    uint32_t Rva(uint64_t offset) const
    {
        if (sectionRva_ + offset > UINT32_MAX)
            throw StubError("the image would reach 4 GiB");
        return static_cast<uint32_t>(sectionRva_ + offset);
    }

    uint64_t sectionRva_;
    uint64_t size_ = 0;
    uint64_t payloadSize_ = 0;
    std::vector<const ResourceNode*> nodes_;
    std::vector<const ResourceEntry*> leaves_;
    std::map<const ResourceNode*, uint64_t> nodeOffsets_;
    std::map<const ResourceEntry*, uint64_t> nameOffsets_;
    std::map<const ResourceEntry*, uint64_t> leafOffsets_;
    std::map<const ResourceEntry*, uint64_t> dataOffsets_;
};

// The optional header's checksum: 16-bit words added with end-around
// carry, plus the file length; written over pieces of the file in order.
class PeChecksum {
public:
    void Add(const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            sum_ += length_ % 2 ? uint64_t {data[i]} << 8 : data[i];
            ++length_;
        }
    }
    void AddZeros(size_t count) { length_ += count; }
    uint32_t Finish() const
    {
        uint64_t sum = sum_;
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<uint32_t>(sum + length_);
    }

private:
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
};

// True when `section` holds the base relocations alone. Their entries name
// pages of the other sections, never their own place, so the section can
// move to a later address.
bool HoldsRelocationsOnly(const PeImage& image, const Section& section)
{
    if (image.DirectoryRva(RelocationDirectory) != section.virtualAddress)
        return false;
    for (size_t i = 0; i < image.DirectoryCount(); ++i) {
        if (i == RelocationDirectory || i == SecurityDirectory)
            continue;
        const uint32_t rva = image.DirectoryRva(i);
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.Span())
            return false;
    }
    return true;
}

// Whether the resource section can be rebuilt where it is: it holds the
// resource tree alone and only base relocations follow it, in the image and
// in the file. Those go to `moved`, to be placed behind the new resources.
bool CanReplaceInPlace(const PeImage& image, const Section* resources, std::vector<const Section*>& moved)
{
    std::vector<const Section*> following;
    if (!resources || image.DirectoryRva(ResourceDirectory) != resources->virtualAddress)
        return false;
    for (const Section& s : image.Sections()) {
        if (&s == resources)
            continue;
        const bool after = s.virtualAddress > resources->virtualAddress;
        const bool laterInFile = s.rawSize && s.rawPointer > resources->rawPointer;
        if (after && HoldsRelocationsOnly(image, s) && (!s.rawSize || laterInFile)) {
            following.push_back(&s);
            continue;
        }
        if (after || laterInFile)
            return false;
    }
    if (resources->rawPointer % image.FileAlignment() || resources->rawPointer < image.SizeOfHeaders())
        return false;
    for (size_t i = 0; i < image.DirectoryCount(); ++i) {
        if (i == ResourceDirectory || i == SecurityDirectory)
            continue;
        const uint32_t rva = image.DirectoryRva(i);
        if (rva >= resources->virtualAddress && rva - resources->virtualAddress < resources->Span())
            return false;
    }
    moved = following;
    return true;
}

const Section* SectionHolding(const PeImage& image, uint32_t rva)
{
    for (const Section& s : image.Sections())
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.Span())
            return &s;
    return nullptr;
}

// A piece of the output file: bytes to copy, or zeros.
struct Piece {
    const uint8_t* data;
    size_t size;
};

// The resource tree of the stub with the payload and the other changes in it.
ResourceNode ResourcesWithChanges(const PeImage& image, uint16_t id, const std::vector<uint8_t>& payload,
    const StubChanges& changes)
{
    ResourceNode root;
    const uint32_t rootRva = image.DirectoryRva(ResourceDirectory);
    if (image.DirectoryCount() <= ResourceDirectory)
        throw StubError("no resource directory entry");
    if (rootRva)
        root = std::move(*ResourceReader(image, rootRva).ReadDirectory(0, 0));
    AddPayload(root, id, payload);
    if (!changes.mainIcon.empty())
        ReplaceMainIcon(root, changes.mainIcon);
    if (!changes.versionInfo.empty())
        ReplaceVersionInfo(root, changes.versionInfo);
    return root;
}

// Where the rebuilt resource section goes: over the old one, or behind
// every other section as a new one.
struct Placement {
    bool inPlace = false;
    const Section* oldResources = nullptr;
    std::vector<const Section*> moved; // the relocations that follow the resources
    uint32_t rva = 0;
    size_t fileOffset = 0;
    size_t keptBefore = 0; // the stub's bytes kept before the section; zeros up to it
    size_t headerAt = 0;
    uint32_t oldRawSize = 0;
};

// The resource section starts on a page boundary in the file, whatever the
// stub's file alignment: a loader can then map the payload from the file
// page by page as it is read, where it would read a section that starts
// elsewhere into memory whole when the program starts (Wine does), twice
// for an install: in the user's process and in its elevated copy.
constexpr uint32_t PageSize = 4096;

uint32_t ResourceFileAlignment(const PeImage& image)
{
    return std::max(image.FileAlignment(), PageSize);
}

// The header slot behind the last section header, which must lie in the
// headers, before any section's data, and be unused (zeros).
size_t FreeSectionHeaderSlot(const PeImage& image, const std::vector<uint8_t>& stub)
{
    const size_t at = image.SectionTableEnd();
    const size_t end = at + sectionheader::Size;
    bool room = end <= std::min<size_t>(image.SizeOfHeaders(), stub.size());
    for (const Section& s : image.Sections())
        if (s.rawSize && s.rawPointer < end)
            room = false;
    if (room)
        room = std::all_of(stub.begin() + at, stub.begin() + end, [](uint8_t b) { return b == 0; });
    if (!room)
        throw StubError("no room for another section header");
    return at;
}

Placement PlaceResources(const PeImage& image, const std::vector<uint8_t>& stub)
{
    Placement place;
    const uint32_t rootRva = image.DirectoryRva(ResourceDirectory);
    place.oldResources = rootRva ? SectionHolding(image, rootRva) : nullptr;
    place.inPlace = CanReplaceInPlace(image, place.oldResources, place.moved);
    if (place.inPlace) {
        place.rva = place.oldResources->virtualAddress;
        place.keptBefore = place.oldResources->rawPointer;
        place.fileOffset = AlignUp(place.keptBefore, ResourceFileAlignment(image));
        place.headerAt = place.oldResources->headerOffset;
        place.oldRawSize = place.oldResources->rawSize;
    } else {
        place.headerAt = FreeSectionHeaderSlot(image, stub);
        place.rva = AlignUp(image.ImageEnd(), image.SectionAlignment());
        place.keptBefore = image.OverlayStart();
        place.fileOffset = AlignUp(place.keptBefore, ResourceFileAlignment(image));
    }
    return place;
}

// The stub's bytes before the resource section, padded with zeros to it.
std::vector<uint8_t> BytesBeforeResources(const std::vector<uint8_t>& stub, const Placement& place, size_t overlayStart)
{
    std::vector<uint8_t> bytes(stub.begin(), stub.begin() + std::min(place.keptBefore, overlayStart));
    bytes.resize(place.fileOffset, 0);
    return bytes;
}

// Fills in the resource section's header: a new one named ".rsrc", or the
// old one with the new place and sizes.
void WriteResourceSectionHeader(std::vector<uint8_t>& headers, const PeImage& image, const Placement& place,
    uint32_t virtualSize, uint32_t rawSize)
{
    const size_t at = place.headerAt;
    if (!place.inPlace) {
        coffheader::SectionCount.Put(headers, image.Coff(), static_cast<uint16_t>(image.Sections().size() + 1));
        const char name[sectionheader::NameSize] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
        std::copy(std::begin(name), std::end(name), headers.begin() + at + sectionheader::Name);
        sectionheader::RelocationsPointer.Put(headers, at, 0);
        sectionheader::LineNumbersPointer.Put(headers, at, 0);
        sectionheader::RelocationCount.Put(headers, at, 0);
        sectionheader::LineNumberCount.Put(headers, at, 0);
        sectionheader::Characteristics.Put(headers, at, ResourceSectionFlags);
    }
    sectionheader::VirtualSize.Put(headers, at, virtualSize);
    sectionheader::VirtualAddress.Put(headers, at, place.rva);
    sectionheader::RawSize.Put(headers, at, rawSize);
    sectionheader::RawPointer.Put(headers, at, static_cast<uint32_t>(place.fileOffset));

    const size_t directory = image.DirectoryOffset(ResourceDirectory);
    datadirectory::Rva.Put(headers, directory, place.rva);
    datadirectory::Size.Put(headers, directory, virtualSize);
}

// How far the image and the file reach as sections are laid out.
struct Ends {
    uint64_t image;
    uint64_t file;
};

// The relocations follow the grown resources, in the image and the file.
void MoveRelocations(std::vector<uint8_t>& headers, const std::vector<uint8_t>& stub, const PeImage& image,
    const std::vector<const Section*>& moved, Ends& ends, std::vector<Piece>& pieces)
{
    for (const Section* s : moved) {
        const uint32_t newRva = static_cast<uint32_t>(ends.image);
        const uint32_t newRawSize = s->rawSize ? AlignUp(s->rawSize, image.FileAlignment()) : 0;
        if (ends.file + newRawSize > UINT32_MAX)
            throw StubError("the image would reach 4 GiB");
        sectionheader::VirtualAddress.Put(headers, s->headerOffset, newRva);
        sectionheader::RawSize.Put(headers, s->headerOffset, newRawSize);
        sectionheader::RawPointer.Put(headers, s->headerOffset, s->rawSize ? static_cast<uint32_t>(ends.file) : 0);
        const uint32_t relocationsRva = newRva + (image.DirectoryRva(RelocationDirectory) - s->virtualAddress);
        datadirectory::Rva.Put(headers, image.DirectoryOffset(RelocationDirectory), relocationsRva);
        pieces.push_back({stub.data() + s->rawPointer, s->rawSize});
        pieces.push_back({nullptr, newRawSize - s->rawSize});
        ends.image = AlignUp(ends.image + s->Span(), image.SectionAlignment());
        ends.file += newRawSize;
    }
}

// The image's new size: past its last section, wherever that now lies.
uint32_t ImageSize(const PeImage& image, const Placement& place, uint64_t laidOutEnd)
{
    uint64_t end = laidOutEnd;
    for (const Section& s : image.Sections())
        if (!place.inPlace || &s != place.oldResources)
            if (std::find(place.moved.begin(), place.moved.end(), &s) == place.moved.end())
                end = std::max<uint64_t>(end, uint64_t {s.virtualAddress} + s.Span());
    return AlignUp(end, image.SectionAlignment());
}

void UpdateOptionalHeader(std::vector<uint8_t>& headers, const PeImage& image, const Placement& place,
    uint32_t imageSize, uint32_t rawSize)
{
    const size_t optional = image.Optional();
    optionalheader::ImageSize.Put(headers, optional, imageSize);
    const uint32_t initializedData = image.Get(optional, optionalheader::InitializedDataSize);
    optionalheader::InitializedDataSize.Put(headers, optional, initializedData - place.oldRawSize + rawSize);
}

// The symbol table lies in the data no section owns, which moves with the
// sections before it.
void ShiftSymbolTable(std::vector<uint8_t>& headers, const PeImage& image, size_t overlayStart, size_t newOverlayStart)
{
    const uint32_t symbols = image.Get(image.Coff(), coffheader::SymbolTablePointer);
    if (!symbols || symbols < overlayStart)
        return;
    const uint64_t shifted = uint64_t {symbols} - overlayStart + newOverlayStart;
    if (shifted > UINT32_MAX)
        throw StubError("the image would reach 4 GiB");
    coffheader::SymbolTablePointer.Put(headers, image.Coff(), static_cast<uint32_t>(shifted));
}

// The checksum of the file the pieces make, whose own field is zero.
uint32_t ChecksumOf(const std::vector<Piece>& pieces)
{
    PeChecksum checksum;
    for (const Piece& piece : pieces) {
        if (piece.data)
            checksum.Add(piece.data, piece.size);
        else
            checksum.AddZeros(piece.size);
    }
    return checksum.Finish();
}

void WritePieces(const std::vector<Piece>& pieces, size_t zerosAtOnce, std::ostream& out)
{
    const std::vector<char> zeros(zerosAtOnce, 0);
    for (const Piece& piece : pieces) {
        if (piece.data) {
            out.write(reinterpret_cast<const char*>(piece.data), static_cast<std::streamsize>(piece.size));
            continue;
        }
        for (size_t left = piece.size; left;) {
            const size_t n = std::min(left, zeros.size());
            out.write(zeros.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
}

} // namespace

bool CarriesSignature(const std::vector<uint8_t>& stub)
{
    const PeImage image(stub);
    return image.DirectoryRva(SecurityDirectory) != 0 || image.DirectorySize(SecurityDirectory) != 0;
}

bool ReadResource(const std::vector<uint8_t>& image, uint32_t type, uint32_t id, std::vector<uint8_t>& bytes)
{
    const PeImage pe(image);
    const uint32_t rootRva = pe.DirectoryRva(ResourceDirectory);
    if (!rootRva)
        return false;
    const std::unique_ptr<ResourceNode> root = ResourceReader(pe, rootRva).ReadDirectory(0, 0);
    auto findId = [](const ResourceNode& node, uint32_t wanted) -> const ResourceEntry* {
        for (const ResourceEntry& entry : node.entries)
            if (!entry.named && entry.id == wanted && entry.directory)
                return &entry;
        return nullptr;
    };
    const ResourceEntry* ofType = findId(*root, type);
    const ResourceEntry* named = ofType ? findId(*ofType->directory, id) : nullptr;
    if (!named)
        return false;
    for (const ResourceEntry& language : named->directory->entries) {
        if (language.directory)
            continue;
        bytes.assign(language.data, language.data + language.size);
        return true;
    }
    return false;
}

void WriteStubWithResource(const std::vector<uint8_t>& stub, uint16_t id, const std::vector<uint8_t>& payload,
    const StubChanges& changes, std::ostream& out)
{
    const PeImage image(stub);
    if (CarriesSignature(stub))
        throw StubError("the executable is signed, and any change would break its signature");
    const ResourceNode root = ResourcesWithChanges(image, id, payload, changes);
    const Placement place = PlaceResources(image, stub);

    const ResourceSectionWriter writer(root, place.rva);
    const std::vector<uint8_t> head = writer.Head();
    if (writer.TotalSize() > UINT32_MAX)
        throw StubError("the image would reach 4 GiB");
    const auto virtualSize = static_cast<uint32_t>(writer.TotalSize());
    const uint32_t rawSize = AlignUp(virtualSize, image.FileAlignment());

    const size_t overlayStart = image.OverlayStart();
    std::vector<uint8_t> headers = BytesBeforeResources(stub, place, overlayStart);
    WriteResourceSectionHeader(headers, image, place, virtualSize, rawSize);
    std::vector<Piece> pieces {{headers.data(), headers.size()}, {head.data(), head.size()},
        {payload.data(), payload.size()}, {nullptr, rawSize - virtualSize}};
    Ends ends {AlignUp(uint64_t {place.rva} + std::max(virtualSize, rawSize), image.SectionAlignment()),
        place.fileOffset + uint64_t {rawSize}};
    MoveRelocations(headers, stub, image, place.moved, ends, pieces);
    UpdateOptionalHeader(headers, image, place, ImageSize(image, place, ends.image), rawSize);
    ShiftSymbolTable(headers, image, overlayStart, static_cast<size_t>(ends.file));
    pieces.push_back({stub.data() + overlayStart, stub.size() - overlayStart});

    optionalheader::Checksum.Put(headers, image.Optional(), 0);
    optionalheader::Checksum.Put(headers, image.Optional(), ChecksumOf(pieces));
    WritePieces(pieces, image.FileAlignment(), out);
}

} // namespace pack
