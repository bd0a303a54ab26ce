// Reading a vendor's .ico file into the images an icon group names.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "pe_resources.h"

namespace pack {

// The file is not an icon this code can use; the text says why.
class IconFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every image of the icon file, in its order, each with its bytes as they
// are (a DIB, or a PNG file as Windows Vista and later read it).
std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& bytes);

} // namespace pack
