// Payload archives for the tests, on any host: built with the packer's
// writer, looked into where an intact layout puts things, and damaged on
// purpose with their sums made to fit again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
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

// A few bytes of filler: setup lines and runs of one byte, the same for the
// same seed.
std::string Filler(size_t size, uint32_t seed);

// The small archive of every kind of item that the damage sweeps start
// from: coded, empty, stored, in a subfolder.
std::vector<TestItem> SweepItems();
Bytes SweepArchive();

// One random kind of damage at a time to an archive: bytes flipped
// anywhere or in one item, the archive cut short, the trailer's or one
// entry's fields made huge or random; mostly with the sums made to fit
// again so that the damage reaches the later stages.
class Damager {
public:
    explicit Damager(const Bytes& intact);
    void Apply(Bytes& bytes, std::mt19937& random) const;

private:
    void ResealAll(Bytes& bytes) const;

    std::vector<EntryView> entries_;
};
