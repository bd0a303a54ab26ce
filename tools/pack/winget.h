// A winget manifest for a setup the packer wrote: the multi-file form
// (version, installer and default-locale manifests) of manifest version
// 1.10.0, from the project's script and the setup's SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

namespace pack {

struct WingetOptions {
    std::filesystem::path folder; // where the manifests go
    std::string id; // PackageIdentifier; empty: <Publisher>.<Project>, spaces removed
    std::string url; // InstallerUrl; empty: a placeholder the vendor replaces
};

// Writes "<id>.yaml", "<id>.installer.yaml" and "<id>.locale.en-US.yaml"
// into options.folder for `setup`, made from the project folder `project`,
// and names them on `summary` (unless quiet). Throws PackError when the
// script lacks what winget needs (a version, a publisher or an id, an
// Uninstall entry) or a value breaks the manifest's rules.
void WriteWingetManifests(const std::filesystem::path& project, const std::filesystem::path& setup,
    const WingetOptions& options, bool quiet, std::ostream& summary);

// The same checks alone, made before the setup is written: a script that
// lacks what winget needs leaves no setup either.
void CheckWingetFacts(const std::filesystem::path& project, const WingetOptions& options);

// The SHA-256 of a file's bytes, in capital hexadecimal digits.
std::string Sha256OfFile(const std::filesystem::path& file);

} // namespace pack
