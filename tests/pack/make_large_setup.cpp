// make_large_setup STUB OUTPUT: a setup whose "setup.bmp" item is larger
// than a 32-bit process could ever hold in memory beside its image once
// more: 600 MiB of zero bytes, coded, so that the file is small and made in
// seconds while the installer has all of it to unpack.
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/pe_resources.h"

namespace {

constexpr uint32_t LargeItemSize = 600u << 20;

std::vector<uint8_t> LargeItemStream(uint32_t size)
{
    size_t produced = 0;
    pack::ByteSource zeros = [&](uint8_t* buffer, size_t capacity) {
        const size_t count = std::min<size_t>(capacity, size - produced);
        std::memset(buffer, 0, count);
        produced += count;
        return count;
    };
    return pack::CompressLzmaAlone(zeros, size, pack::SettingsForLevel(pack::FastestLevel));
}

pack::ArchiveItem SmallItem(const std::string& name, const std::string& text)
{
    pack::ArchiveItem item;
    item.name = name;
    item.stream = pack::CompressLzmaAlone(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    item.uncompressedSize = static_cast<uint32_t>(text.size());
    return item;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_large_setup STUB OUTPUT\n";
        return 2;
    }
    std::ifstream stubFile(argv[1], std::ios::binary);
    const std::vector<uint8_t> stub((std::istreambuf_iterator<char>(stubFile)), std::istreambuf_iterator<char>());
    if (!stubFile || stub.empty()) {
        std::cerr << "make_large_setup: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<pack::ArchiveItem> items;
    // Run silently by the test: nothing to install, nothing to register.
    items.push_back(SmallItem("setup.dat", "[Project Name]\r\nLarge Item\r\n[NoUnInstall]\r\n"));
    pack::ArchiveItem large;
    large.name = "setup.bmp";
    large.uncompressedSize = LargeItemSize;
    large.stream = LargeItemStream(LargeItemSize);
    items.push_back(std::move(large));

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    pack::WriteStubWithResource(stub, archive::PayloadResourceId, pack::BuildArchive(items), {}, out);
    out.close();
    if (!out) {
        std::cerr << "make_large_setup: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
