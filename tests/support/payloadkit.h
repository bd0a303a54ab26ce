// Payload archives for the tests: built with the packer's writer, damaged
// on purpose, and carried as resource 24356 by a copy of a small stub
// program, or by a copy of the installer runtime itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct TestItem {
    std::string name;
    std::string content;
    // An empty file may be stored as an empty stream or as a coded one.
    bool codeEmpty = false;
    // Noise: coded with the settings for data that does not compress.
    bool incompressible = false;
    // Instead of `content`: this many zero bytes, coded fast.
    uint32_t zeros = 0;
    // The stored stream padded with zeros to this length, as long as an
    // item that does not compress would store; the decoder stops once the
    // item is complete.
    uint32_t streamLength = 0;
    // Stored as it is, as the packer stores what coding would not shrink.
    bool stored = false;
};

Bytes MakeArchive(const std::vector<TestItem>& items);
TestItem Zeros(const std::string& name, uint32_t size, uint32_t streamLength = 0);
TestItem Noise(const std::string& name, size_t size, uint32_t seed);
TestItem Stored(const std::string& name, const std::string& content);
// Random bytes, as many as `size`, the same for the same seed.
std::string RandomContent(size_t size, uint32_t seed);

// What decoding an item holds in memory: its stream and its bytes.
uint64_t UnpackingCostOf(const Bytes& archive, const std::string& name);
uint64_t LargestUnpackingCost(const Bytes& archive);

// Waits until unpacking holds at least `bytes` in memory at once: a thread
// has got that far into its items. False when that has not happened
// within `limitMs`.
bool WaitUntilUnpackingHolds(uint64_t bytes, DWORD limitMs = 60000);

// Where things sit in an archive whose layout is intact.
uint32_t U32At(const Bytes& bytes, size_t at);
void PutU32(Bytes& bytes, size_t at, uint32_t value);
size_t TrailerAt(const Bytes& bytes);
size_t DirectoryAt(const Bytes& bytes);

struct EntryView {
    size_t at; // position of the entry in the archive
    uint32_t offset;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t entrySum;
    std::string name;
};
std::vector<EntryView> Entries(const Bytes& bytes);
EntryView EntryNamed(const Bytes& bytes, const std::string& name);
// Whether the entry's stream is a stored item's.
bool IsStoredEntry(const Bytes& archive, const EntryView& entry);

// Makes the trailer sum and the file checksum fit the bytes again, so the
// reader gets past them to whatever was damaged.
void ResealTrailer(Bytes& bytes);
// The same for one entry's stream sum; the entry is looked up afresh.
void ResealEntry(Bytes& bytes, size_t entryAt);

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
