// Payload archives for the tests: built with the packer's writer, damaged
// on purpose, and carried as resource 24356 by a copy of a small stub
// program, or by a copy of the installer runtime itself.
#pragma once

#include "archivekit.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Waits until unpacking holds at least `bytes` in memory at once: a thread
// has got that far into its items. False when that has not happened
// within `limitMs`.
bool WaitUntilUnpackingHolds(uint64_t bytes, DWORD limitMs = 60000);

std::wstring TempFolder();
// Whatever is in the temporary folder apart from the tests' scratch
// folders: the archive copies, raw copies and install folders that must
// not outlive the code that made them.
std::vector<std::wstring> TempLeftovers();

// The names of the files created in a folder (not below it), as Windows
// reports them, from the construction on until a marker file of its own.
class CreatedNames {
public:
    explicit CreatedNames(const std::wstring& folder);
    ~CreatedNames();
    CreatedNames(const CreatedNames&) = delete;
    CreatedNames& operator=(const CreatedNames&) = delete;

    bool Watching() const { return watching_; }
    // Creates the marker and reads the folder's changes until it appears;
    // the names created before it, in their order.
    std::vector<std::wstring> UntilMarker();

private:
    bool Watch();

    std::wstring folder_;
    HANDLE directory_;
    HANDLE event_;
    OVERLAPPED overlapped_ {};
    alignas(DWORD) uint8_t buffer_[65536];
    bool watching_ = false;
};

// Writes the archive into an executable as its payload resource.
void EmbedPayload(const std::wstring& exe, const Bytes& archive);
// The payload an executable carries; empty when it carries none.
Bytes PayloadOfSetup(const std::wstring& setup);

// A copy of the stub program carrying an archive (or none), loaded as a
// resource module the way the reader sees its own executable.
class PayloadModule {
public:
    PayloadModule(const std::wstring& path, const Bytes* archive);
    ~PayloadModule();
    PayloadModule(const PayloadModule&) = delete;
    PayloadModule& operator=(const PayloadModule&) = delete;

    HMODULE Handle() const { return module_; }

private:
    std::wstring path_;
    HMODULE module_ = nullptr;
};
