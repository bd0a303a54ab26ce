// The version information of a setup executable, from the vendor's small
// "key = value" text, as a VS_VERSIONINFO resource.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct VersionInfo {
    std::array<uint16_t, 4> fileVersion {};
    std::array<uint16_t, 4> productVersion {};
    // Name and UTF-8 value of each string, in the order they are written.
    std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionInfoMistake {
    size_t line; // 1-based; 0 for the file as a whole
    std::string text;
};

struct VersionInfoText {
    VersionInfo info;
    std::vector<VersionInfoMistake> mistakes; // when any, `info` is not to be used
};

// Reads the text. Keys (letter case does not matter): ProductName,
// CompanyName, FileDescription, LegalCopyright, FileVersion,
// ProductVersion, and the rarer Comments, LegalTrademarks, InternalName
// and OriginalFilename. What a missing key gets:
//   FileVersion / ProductVersion  the other one; both missing: 0.0.0.0
//   FileDescription               ProductName + " Setup", or "Setup"
//   OriginalFilename              `outputName`, the setup's file name
//   any other string              left out
// Blank lines and lines starting with '#' are passed over; a UTF-8 byte
// order mark is allowed; a string key with an empty value is left out.
VersionInfoText ParseVersionInfo(const std::vector<uint8_t>& text, const std::string& outputName);

// The VS_VERSIONINFO block: fixed part, the strings in one table for US
// English in Unicode (040904B0), and the matching translation.
std::vector<uint8_t> BuildVersionResource(const VersionInfo& info);

} // namespace pack
