/*
 * Answers whether a file exports a given name: the file is wrapped in a source that reads bytes at
 * offsets, and pe::ExportsByName reads it through that.
 */
#include "pe_exports.h"

#include <cstdint>
#include <fstream>

#include "peexports.h"

namespace pack {

namespace {

// The file as the export reader reads it: bytes at an offset.
class FileSource {
public:
    explicit FileSource(const std::filesystem::path& path)
        : in_(path, std::ios::binary)
    {
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        // Size is 0 when the file fails to open, tellg reports -1, or the file is empty.
        size_ = in_ && end > 0 ? static_cast<uint64_t>(end) : 0;
    }

    uint64_t Size() const { return size_; }

    bool ReadAt(uint64_t at, void* bytes, uint32_t count)
    {
        // A failed or short earlier read leaves the stream failed, and seekg would then do
        // nothing.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(static_cast<char*>(bytes), static_cast<std::streamsize>(count));
        return static_cast<bool>(in_);
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

} // namespace

bool ExportsByName(const std::filesystem::path& file, const std::string& name)
{
    FileSource source(file);
    return pe::ExportsByName(source, name.c_str());
}

} // namespace pack
