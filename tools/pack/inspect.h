// zelto-pack --list and --extract: what a setup executable holds, and its
// items written out as the installer would unpack them.
#pragma once

#include <filesystem>
#include <ostream>

namespace pack {

// Lists the items of `setup` with the project, the runtime's version,
// the signature and every sum to `out`; problems go to `err`. Returns 0
// when everything holds, 1 when anything does not or the file cannot be
// read.
int ListSetup(const std::filesystem::path& setup, std::ostream& out, std::ostream& err);

// Writes every item of `setup` below `folder` (made when missing),
// backslashes in names as folders. Nothing is written when a sum fails or
// a name would leave the folder. Returns 0 when every item was written,
// else 1 with the reason on `err`.
int ExtractSetup(const std::filesystem::path& setup, const std::filesystem::path& folder, bool quiet, std::ostream& out,
    std::ostream& err);

} // namespace pack
