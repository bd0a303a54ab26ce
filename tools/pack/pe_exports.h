// What a Windows DLL exports by name, read from its file as the loader
// would find it. Reads only the headers and the export tables, on any host.
#pragma once

#include <filesystem>
#include <string>

namespace pack {

// True when GetProcAddress would find `name` in the PE file (32- or
// 64-bit): the name in the export name table (searched as the loader
// searches it, by halves), its ordinal within the function table and a
// function address there. A file that is not a PE image, or that is cut
// short or inconsistent anywhere the loader looks, or that cannot be read,
// exports nothing: every read is checked against the end of the file.
bool ExportsByName(const std::filesystem::path& file, const std::string& name);

} // namespace pack
