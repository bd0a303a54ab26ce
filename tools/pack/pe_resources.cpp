#include "pe_resources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "little_endian.h"

namespace pack {

namespace {

constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtRcData = 10;
constexpr uint32_t kRtGroupIcon = 14;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionInfoId = 1;
constexpr uint32_t kEnglishUs = 0x409;
constexpr size_t kResourceDirectory = 2;
constexpr size_t kSecurityDirectory = 4;
constexpr size_t kRelocationDirectory = 5;
constexpr size_t kIconGroupHeaderSize = 6;
constexpr size_t kIconGroupEntrySize = 14;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDllImage = 0x2000;
constexpr uint32_t kResourceSectionFlags = 0x40000040;  // initialized data, readable
// Windows stops at three levels (type, name, language); a little more
// depth is tolerated, loops are not.
constexpr int kMaxResourceDepth = 8;

uint32_t AlignUp(uint64_t value, uint32_t alignment) {
    const uint64_t aligned = (value + alignment - 1) / alignment * alignment;
    if (aligned > UINT32_MAX) throw StubError("the image would reach 4 GiB");
    return static_cast<uint32_t>(aligned);
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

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
    explicit PeImage(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
        if (bytes_.size() < 0x40 || Get16(0) != 0x5A4D) throw StubError("no MZ header");
        const uint32_t peOffset = Get32(0x3C);
        if (Get32(peOffset) != 0x00004550) throw StubError("no PE header");
        coff_ = peOffset + 4;
        const uint16_t characteristics = Get16(coff_ + 18);
        if (!(characteristics & kExecutableImage) || (characteristics & kDllImage))
            throw StubError("not an executable image");
        optional_ = coff_ + 20;
        const uint16_t magic = Get16(optional_);
        if (magic != 0x10B && magic != 0x20B) throw StubError("unknown optional header");
        const bool plus = magic == 0x20B;
        const size_t optionalSize = Get16(coff_ + 16);
        const size_t directoryCountAt = optional_ + (plus ? 108 : 92);
        directories_ = directoryCountAt + 4;
        directoryCount_ = Get32(directoryCountAt);
        if (directoryCount_ > 16 || directories_ + 8 * directoryCount_ > optional_ + optionalSize)
            throw StubError("malformed data directories");
        sectionAlignment_ = Get32(optional_ + 32);
        fileAlignment_ = Get32(optional_ + 36);
        if (!IsPowerOfTwo(sectionAlignment_) || !IsPowerOfTwo(fileAlignment_) ||
            fileAlignment_ > sectionAlignment_)
            throw StubError("malformed section alignment");

        sectionTable_ = optional_ + optionalSize;
        const size_t count = Get16(coff_ + 2);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = sectionTable_ + i * kSectionHeaderSize;
            Section section{at, Get32(at + 8), Get32(at + 12), Get32(at + 16), Get32(at + 20)};
            if (section.rawSize && uint64_t{section.rawPointer} + section.rawSize > bytes_.size())
                throw StubError("section data beyond the end of the file");
            sections_.push_back(section);
        }
        if (sections_.empty()) throw StubError("no sections");
    }

    uint16_t Get16(size_t at) const {
        Need(at, 2);
        return Load16(bytes_.data() + at);
    }
    uint32_t Get32(size_t at) const {
        Need(at, 4);
        return Load32(bytes_.data() + at);
    }

    // The file bytes of `size` bytes at `rva`, which must lie in one section's raw data.
    const uint8_t* AtRva(uint32_t rva, uint32_t size) const {
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress || rva - s.virtualAddress >= s.Span()) continue;
            const uint64_t inSection = rva - s.virtualAddress;
            if (inSection + size > s.rawSize) break;
            return bytes_.data() + s.rawPointer + inSection;
        }
        throw StubError("resource data outside the file");
    }

    uint32_t DirectoryRva(size_t index) const {
        return index < directoryCount_ ? Get32(directories_ + 8 * index) : 0;
    }
    uint32_t DirectorySize(size_t index) const {
        return index < directoryCount_ ? Get32(directories_ + 8 * index + 4) : 0;
    }
    size_t DirectoryOffset(size_t index) const { return directories_ + 8 * index; }
    size_t DirectoryCount() const { return directoryCount_; }

    size_t Coff() const { return coff_; }
    size_t Optional() const { return optional_; }
    size_t SectionTableEnd() const { return sectionTable_ + sections_.size() * kSectionHeaderSize; }
    const std::vector<Section>& Sections() const { return sections_; }
    uint32_t SectionAlignment() const { return sectionAlignment_; }
    uint32_t FileAlignment() const { return fileAlignment_; }
    uint32_t SizeOfHeaders() const { return Get32(optional_ + 60); }

    // Where data that no section owns begins (symbols, signatures).
    size_t OverlayStart() const {
        size_t end = SizeOfHeaders();
        for (const Section& s : sections_)
            if (s.rawSize) end = std::max<size_t>(end, size_t{s.rawPointer} + s.rawSize);
        return std::min(end, bytes_.size());
    }

    uint64_t ImageEnd() const {
        uint64_t end = 0;
        for (const Section& s : sections_) end = std::max<uint64_t>(end, uint64_t{s.virtualAddress} + s.Span());
        return end;
    }

private:
    void Need(size_t at, size_t size) const {
        if (at > bytes_.size() || bytes_.size() - at < size) throw StubError("truncated headers");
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
    std::vector<uint16_t> name;                // UTF-16 units of a named entry
    std::unique_ptr<ResourceNode> directory;   // null for a leaf
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t codePage = 0;
    bool isPayload = false;
    std::vector<uint8_t> owned;  // the bytes of a resource made here; `data` points into them
};

struct ResourceNode {
    uint32_t characteristics = 0;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    std::vector<ResourceEntry> entries;
};

class ResourceReader {
public:
    ResourceReader(const PeImage& image, uint32_t rootRva) : image_(image), rootRva_(rootRva) {}

    std::unique_ptr<ResourceNode> ReadDirectory(uint32_t offset, int depth) {
        if (depth > kMaxResourceDepth || !visited_.insert(offset).second)
            throw StubError("malformed resource directory");
        const uint8_t* table = At(offset, 16);
        auto node = std::make_unique<ResourceNode>();
        node->characteristics = Load32(table);
        node->majorVersion = Load16(table + 8);
        node->minorVersion = Load16(table + 10);
        const size_t count = size_t{Load16(table + 12)} + Load16(table + 14);
        const uint8_t* entries = At(offset + 16, static_cast<uint32_t>(8 * count));
        for (size_t i = 0; i < count; ++i) {
            const uint32_t nameField = Load32(entries + 8 * i);
            const uint32_t dataField = Load32(entries + 8 * i + 4);
            ResourceEntry entry;
            if (nameField & kSubdirectoryFlag) {
                entry.named = true;
                entry.name = ReadName(nameField & ~kSubdirectoryFlag);
            } else {
                entry.id = nameField;
            }
            if (dataField & kSubdirectoryFlag) {
                entry.directory = ReadDirectory(dataField & ~kSubdirectoryFlag, depth + 1);
            } else {
                const uint8_t* leaf = At(dataField, 16);
                entry.size = Load32(leaf + 4);
                entry.codePage = Load32(leaf + 8);
                entry.data = image_.AtRva(Load32(leaf), entry.size);
            }
            node->entries.push_back(std::move(entry));
        }
        return node;
    }

private:
    const uint8_t* At(uint32_t offset, uint32_t size) const {
        if (uint64_t{rootRva_} + offset > UINT32_MAX) throw StubError("malformed resource directory");
        return image_.AtRva(rootRva_ + offset, size);
    }

    std::vector<uint16_t> ReadName(uint32_t offset) const {
        const uint16_t length = Load16(At(offset, 2));
        const uint8_t* text = At(offset + 2, 2u * length);
        std::vector<uint16_t> name(length);
        for (size_t i = 0; i < length; ++i) name[i] = Load16(text + 2 * i);
        return name;
    }

    const PeImage& image_;
    uint32_t rootRva_;
    std::set<uint32_t> visited_;
};

// The entry with integer id `id` in `node`, added in id order when missing.
ResourceEntry& FindOrAddId(ResourceNode& node, uint32_t id) {
    auto it = node.entries.begin();
    while (it != node.entries.end() && (it->named || it->id < id)) ++it;
    if (it != node.entries.end() && it->id == id) return *it;
    ResourceEntry entry;
    entry.id = id;
    return *node.entries.insert(it, std::move(entry));
}

ResourceNode& DirectoryOf(ResourceEntry& entry) {
    if (!entry.directory) {
        if (entry.data) throw StubError("malformed resource directory");
        entry.directory = std::make_unique<ResourceNode>();
    }
    return *entry.directory;
}

void AddPayload(ResourceNode& root, uint16_t id, const std::vector<uint8_t>& payload) {
    ResourceNode& names = DirectoryOf(FindOrAddId(root, kRtRcData));
    ResourceNode& languages = DirectoryOf(FindOrAddId(names, id));
    languages.entries.clear();
    ResourceEntry language;  // neutral: found whatever the user's language
    language.data = payload.data();
    language.size = static_cast<uint32_t>(payload.size());
    language.isPayload = true;
    languages.entries.push_back(std::move(language));
}

ResourceEntry MadeLeaf(uint32_t language, std::vector<uint8_t> bytes) {
    ResourceEntry leaf;
    leaf.id = language;
    leaf.owned = std::move(bytes);
    leaf.data = leaf.owned.data();
    leaf.size = static_cast<uint32_t>(leaf.owned.size());
    return leaf;
}

// The language of a named resource's first leaf, or `fallback`.
uint32_t FirstLanguage(const ResourceEntry& name, uint32_t fallback) {
    if (name.directory)
        for (const ResourceEntry& language : name.directory->entries)
            if (!language.named && !language.directory) return language.id;
    return fallback;
}

// The icon ids an icon group's data refers to.
std::set<uint32_t> IconsOfGroup(const ResourceEntry& group) {
    std::set<uint32_t> ids;
    if (!group.directory) return ids;
    for (const ResourceEntry& leaf : group.directory->entries) {
        if (leaf.directory || leaf.size < kIconGroupHeaderSize) continue;
        const size_t count = Load16(leaf.data + 4);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = kIconGroupHeaderSize + i * kIconGroupEntrySize;
            if (at + kIconGroupEntrySize > leaf.size) break;
            ids.insert(Load16(leaf.data + at + 12));
        }
    }
    return ids;
}

// An icon group (GRPICONDIR) naming the images by their resource ids.
std::vector<uint8_t> IconGroupData(const std::vector<IconImage>& images, uint32_t firstId) {
    std::vector<uint8_t> group(kIconGroupHeaderSize + images.size() * kIconGroupEntrySize, 0);
    Put16(group, 2, 1);
    Put16(group, 4, static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        const size_t at = kIconGroupHeaderSize + i * kIconGroupEntrySize;
        group[at] = image.width;
        group[at + 1] = image.height;
        group[at + 2] = image.colourCount;
        group[at + 3] = image.reserved;
        Put16(group, at + 4, image.planes);
        Put16(group, at + 6, image.bitCount);
        Put32(group, at + 8, static_cast<uint32_t>(image.data.size()));
        Put16(group, at + 12, static_cast<uint16_t>(firstId + i));
    }
    return group;
}

void ReplaceMainIcon(ResourceNode& root, const std::vector<IconImage>& images) {
    FindOrAddId(root, kRtIcon);
    FindOrAddId(root, kRtGroupIcon);
    ResourceNode& icons = DirectoryOf(FindOrAddId(root, kRtIcon));
    ResourceNode& groups = DirectoryOf(FindOrAddId(root, kRtGroupIcon));
    if (groups.entries.empty()) FindOrAddId(groups, 1);
    ResourceEntry& main = groups.entries.front();
    const uint32_t language = FirstLanguage(main, 0);

    // The old images go, except those another group shows too.
    std::set<uint32_t> unused = IconsOfGroup(main);
    for (size_t i = 1; i < groups.entries.size(); ++i)
        for (uint32_t id : IconsOfGroup(groups.entries[i])) unused.erase(id);
    icons.entries.erase(std::remove_if(icons.entries.begin(), icons.entries.end(),
                                       [&](const ResourceEntry& e) { return !e.named && unused.count(e.id); }),
                        icons.entries.end());

    uint32_t firstId = 1;
    for (const ResourceEntry& icon : icons.entries)
        if (!icon.named) firstId = std::max(firstId, icon.id + 1);
    if (firstId + images.size() > 0x10000) throw StubError("no free icon ids left");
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
void ReplaceVersionInfo(ResourceNode& root, const std::vector<uint8_t>& versionInfo) {
    ResourceNode& names = DirectoryOf(FindOrAddId(root, kRtVersion));
    const uint32_t language = names.entries.empty() ? kEnglishUs : FirstLanguage(names.entries.front(), kEnglishUs);
    names.entries.clear();
    DirectoryOf(FindOrAddId(names, kVersionInfoId)).entries.push_back(MadeLeaf(language, versionInfo));
}

// Section contents in the order resource compilers use: directory tables
// breadth first, name strings, data entries, then the data itself, with the
// payload last so that it can be written straight from its own buffer.
class ResourceSectionWriter {
public:
    ResourceSectionWriter(const ResourceNode& root, uint32_t sectionRva) : sectionRva_(sectionRva) {
        std::vector<const ResourceNode*> queue{&root};
        for (size_t i = 0; i < queue.size(); ++i) {
            nodeOffsets_[queue[i]] = size_;
            size_ += 16 + 8 * queue[i]->entries.size();
            for (const ResourceEntry& entry : queue[i]->entries) {
                if (entry.directory) queue.push_back(entry.directory.get());
                else leaves_.push_back(&entry);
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
            size_ += 16;
        }
        for (const ResourceEntry* leaf : leaves_) {
            if (leaf->isPayload) continue;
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

    std::vector<uint8_t> Head() const {
        std::vector<uint8_t> head(static_cast<size_t>(size_), 0);
        for (const ResourceNode* node : nodes_) {
            const size_t at = nodeOffsets_.at(node);
            Put32(head, at, node->characteristics);
            Put32(head, at + 4, 0);  // no time stamp: identical input, identical output
            Put16(head, at + 8, node->majorVersion);
            Put16(head, at + 10, node->minorVersion);
            const auto named = std::count_if(node->entries.begin(), node->entries.end(),
                                             [](const ResourceEntry& e) { return e.named; });
            Put16(head, at + 12, static_cast<uint16_t>(named));
            Put16(head, at + 14, static_cast<uint16_t>(node->entries.size() - named));
            size_t entryAt = at + 16;
            for (const ResourceEntry& entry : node->entries) {
                Put32(head, entryAt, entry.named ? kSubdirectoryFlag | Offset(nameOffsets_, &entry) : entry.id);
                Put32(head, entryAt + 4, entry.directory
                                              ? kSubdirectoryFlag | Offset<ResourceNode>(nodeOffsets_, entry.directory.get())
                                              : Offset(leafOffsets_, &entry));
                entryAt += 8;
                if (entry.named) {
                    const size_t nameAt = nameOffsets_.at(&entry);
                    Put16(head, nameAt, static_cast<uint16_t>(entry.name.size()));
                    for (size_t i = 0; i < entry.name.size(); ++i) Put16(head, nameAt + 2 + 2 * i, entry.name[i]);
                }
            }
        }
        for (const ResourceEntry* leaf : leaves_) {
            const size_t at = leafOffsets_.at(leaf);
            Put32(head, at, Rva(dataOffsets_.at(leaf)));
            Put32(head, at + 4, leaf->size);
            Put32(head, at + 8, leaf->codePage);
            if (!leaf->isPayload && leaf->size)
                std::copy(leaf->data, leaf->data + leaf->size, head.begin() + dataOffsets_.at(leaf));
        }
        return head;
    }

private:
    static uint64_t Align(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

    template <typename Key>
    static uint32_t Offset(const std::map<const Key*, uint64_t>& offsets, const Key* key) {
        return static_cast<uint32_t>(offsets.at(key));
    }

    uint32_t Rva(uint64_t offset) const {
        if (sectionRva_ + offset > UINT32_MAX) throw StubError("the image would reach 4 GiB");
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
    void Add(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            sum_ += length_ % 2 ? uint64_t{data[i]} << 8 : data[i];
            ++length_;
        }
    }
    void AddZeros(size_t count) { length_ += count; }
    uint32_t Finish() const {
        uint64_t sum = sum_;
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<uint32_t>(sum + length_);
    }

private:
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
};

// True when `section` holds the base relocations alone. Their entries name
// pages of the other sections, never their own place, so the section can
// move to a later address.
bool HoldsRelocationsOnly(const PeImage& image, const Section& section) {
    if (image.DirectoryRva(kRelocationDirectory) != section.virtualAddress) return false;
    for (size_t i = 0; i < image.DirectoryCount(); ++i) {
        if (i == kRelocationDirectory || i == kSecurityDirectory) continue;
        const uint32_t rva = image.DirectoryRva(i);
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.Span()) return false;
    }
    return true;
}

// Whether the resource section can be rebuilt where it is: it holds the
// resource tree alone and only base relocations follow it, in the image and
// in the file. Those go to `moved`, to be placed behind the new resources.
bool CanReplaceInPlace(const PeImage& image, const Section* resources, std::vector<const Section*>& moved) {
    std::vector<const Section*> following;
    if (!resources || image.DirectoryRva(kResourceDirectory) != resources->virtualAddress) return false;
    for (const Section& s : image.Sections()) {
        if (&s == resources) continue;
        const bool after = s.virtualAddress > resources->virtualAddress;
        const bool laterInFile = s.rawSize && s.rawPointer > resources->rawPointer;
        if (after && HoldsRelocationsOnly(image, s) && (!s.rawSize || laterInFile)) {
            following.push_back(&s);
            continue;
        }
        if (after || laterInFile) return false;
    }
    if (resources->rawPointer % image.FileAlignment() || resources->rawPointer < image.SizeOfHeaders()) return false;
    for (size_t i = 0; i < image.DirectoryCount(); ++i) {
        if (i == kResourceDirectory || i == kSecurityDirectory) continue;
        const uint32_t rva = image.DirectoryRva(i);
        if (rva >= resources->virtualAddress && rva - resources->virtualAddress < resources->Span()) return false;
    }
    moved = following;
    return true;
}

const Section* SectionHolding(const PeImage& image, uint32_t rva) {
    for (const Section& s : image.Sections())
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.Span()) return &s;
    return nullptr;
}

// A piece of the output file: bytes to copy, or zeros.
struct Piece {
    const uint8_t* data;
    size_t size;
};

}  // namespace

bool CarriesSignature(const std::vector<uint8_t>& stub) {
    const PeImage image(stub);
    return image.DirectoryRva(kSecurityDirectory) != 0 || image.DirectorySize(kSecurityDirectory) != 0;
}

bool ReadResource(const std::vector<uint8_t>& image, uint32_t type, uint32_t id, std::vector<uint8_t>& bytes) {
    const PeImage pe(image);
    const uint32_t rootRva = pe.DirectoryRva(kResourceDirectory);
    if (!rootRva) return false;
    const std::unique_ptr<ResourceNode> root = ResourceReader(pe, rootRva).ReadDirectory(0, 0);
    auto findId = [](const ResourceNode& node, uint32_t wanted) -> const ResourceEntry* {
        for (const ResourceEntry& entry : node.entries)
            if (!entry.named && entry.id == wanted && entry.directory) return &entry;
        return nullptr;
    };
    const ResourceEntry* ofType = findId(*root, type);
    const ResourceEntry* named = ofType ? findId(*ofType->directory, id) : nullptr;
    if (!named) return false;
    for (const ResourceEntry& language : named->directory->entries) {
        if (language.directory) continue;
        bytes.assign(language.data, language.data + language.size);
        return true;
    }
    return false;
}

void WriteStubWithResource(const std::vector<uint8_t>& stub, uint16_t id, const std::vector<uint8_t>& payload,
                           const StubChanges& changes, std::ostream& out) {
    const PeImage image(stub);
    if (CarriesSignature(stub)) throw StubError("the executable is signed, and any change would break its signature");

    ResourceNode root;
    const uint32_t rootRva = image.DirectoryRva(kResourceDirectory);
    if (image.DirectoryCount() <= kResourceDirectory) throw StubError("no resource directory entry");
    if (rootRva) root = std::move(*ResourceReader(image, rootRva).ReadDirectory(0, 0));
    AddPayload(root, id, payload);
    if (!changes.mainIcon.empty()) ReplaceMainIcon(root, changes.mainIcon);
    if (!changes.versionInfo.empty()) ReplaceVersionInfo(root, changes.versionInfo);

    const Section* oldResources = rootRva ? SectionHolding(image, rootRva) : nullptr;
    std::vector<const Section*> moved;
    const bool inPlace = CanReplaceInPlace(image, oldResources, moved);
    const size_t overlayStart = image.OverlayStart();

    uint32_t sectionRva;
    size_t sectionFileOffset;
    size_t headerAt;
    uint32_t oldRawSize = 0;
    if (inPlace) {
        sectionRva = oldResources->virtualAddress;
        sectionFileOffset = oldResources->rawPointer;
        headerAt = oldResources->headerOffset;
        oldRawSize = oldResources->rawSize;
    } else {
        headerAt = image.SectionTableEnd();
        const size_t roomEnd = std::min<size_t>(image.SizeOfHeaders(), stub.size());
        bool room = headerAt + kSectionHeaderSize <= roomEnd;
        for (const Section& s : image.Sections())
            if (s.rawSize && s.rawPointer < headerAt + kSectionHeaderSize) room = false;
        if (room)
            room = std::all_of(stub.begin() + headerAt, stub.begin() + headerAt + kSectionHeaderSize,
                               [](uint8_t b) { return b == 0; });
        if (!room) throw StubError("no room for another section header");
        sectionRva = AlignUp(image.ImageEnd(), image.SectionAlignment());
        sectionFileOffset = AlignUp(overlayStart, image.FileAlignment());
    }

    const ResourceSectionWriter writer(root, sectionRva);
    const std::vector<uint8_t> head = writer.Head();
    if (writer.TotalSize() > UINT32_MAX) throw StubError("the image would reach 4 GiB");
    const auto virtualSize = static_cast<uint32_t>(writer.TotalSize());
    const uint32_t rawSize = AlignUp(virtualSize, image.FileAlignment());

    std::vector<uint8_t> prefix(stub.begin(), stub.begin() + std::min(sectionFileOffset, overlayStart));
    prefix.resize(sectionFileOffset, 0);

    const size_t coff = image.Coff();
    const size_t optional = image.Optional();
    if (!inPlace) {
        Put16(prefix, coff + 2, static_cast<uint16_t>(image.Sections().size() + 1));
        const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
        std::copy(name, name + 8, prefix.begin() + headerAt);
        Put32(prefix, headerAt + 24, 0);
        Put32(prefix, headerAt + 28, 0);
        Put32(prefix, headerAt + 32, 0);
        Put32(prefix, headerAt + 36, kResourceSectionFlags);
    }
    Put32(prefix, headerAt + 8, virtualSize);
    Put32(prefix, headerAt + 12, sectionRva);
    Put32(prefix, headerAt + 16, rawSize);
    Put32(prefix, headerAt + 20, static_cast<uint32_t>(sectionFileOffset));

    const size_t resourceEntry = image.DirectoryOffset(kResourceDirectory);
    Put32(prefix, resourceEntry, sectionRva);
    Put32(prefix, resourceEntry + 4, virtualSize);

    std::vector<Piece> pieces{{prefix.data(), prefix.size()},
                              {head.data(), head.size()},
                              {payload.data(), payload.size()},
                              {nullptr, rawSize - virtualSize}};

    // The relocations follow the grown resources, in the image and the file.
    uint64_t imageEnd = AlignUp(uint64_t{sectionRva} + std::max(virtualSize, rawSize), image.SectionAlignment());
    uint64_t fileEnd = sectionFileOffset + uint64_t{rawSize};
    for (const Section* s : moved) {
        const uint32_t newRva = static_cast<uint32_t>(imageEnd);
        const uint32_t newRawSize = s->rawSize ? AlignUp(s->rawSize, image.FileAlignment()) : 0;
        if (fileEnd + newRawSize > UINT32_MAX) throw StubError("the image would reach 4 GiB");
        Put32(prefix, s->headerOffset + 12, newRva);
        Put32(prefix, s->headerOffset + 16, newRawSize);
        Put32(prefix, s->headerOffset + 20, s->rawSize ? static_cast<uint32_t>(fileEnd) : 0);
        const size_t relocations = image.DirectoryOffset(kRelocationDirectory);
        Put32(prefix, relocations, newRva + (image.DirectoryRva(kRelocationDirectory) - s->virtualAddress));
        pieces.push_back({stub.data() + s->rawPointer, s->rawSize});
        pieces.push_back({nullptr, newRawSize - s->rawSize});
        imageEnd = AlignUp(imageEnd + s->Span(), image.SectionAlignment());
        fileEnd += newRawSize;
    }
    for (const Section& s : image.Sections())
        if (!inPlace || &s != oldResources)
            if (std::find(moved.begin(), moved.end(), &s) == moved.end())
                imageEnd = std::max<uint64_t>(imageEnd, uint64_t{s.virtualAddress} + s.Span());
    Put32(prefix, optional + 56, AlignUp(imageEnd, image.SectionAlignment()));
    const uint32_t initializedData = image.Get32(optional + 8);
    Put32(prefix, optional + 8, initializedData - oldRawSize + rawSize);

    const size_t newOverlayStart = static_cast<size_t>(fileEnd);
    const uint32_t symbols = image.Get32(coff + 8);
    if (symbols && symbols >= overlayStart) {
        const uint64_t shifted = uint64_t{symbols} - overlayStart + newOverlayStart;
        if (shifted > UINT32_MAX) throw StubError("the image would reach 4 GiB");
        Put32(prefix, coff + 8, static_cast<uint32_t>(shifted));
    }
    pieces.push_back({stub.data() + overlayStart, stub.size() - overlayStart});

    const size_t checksumAt = optional + 64;
    Put32(prefix, checksumAt, 0);
    PeChecksum checksum;
    for (const Piece& piece : pieces) {
        if (piece.data) checksum.Add(piece.data, piece.size);
        else checksum.AddZeros(piece.size);
    }
    Put32(prefix, checksumAt, checksum.Finish());

    const std::vector<char> zeros(image.FileAlignment(), 0);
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

}  // namespace pack
