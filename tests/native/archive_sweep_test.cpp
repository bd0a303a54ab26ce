// Thousands of randomly damaged archives, coded and stored items alike,
// through the runtime's own reading of the trailer, the directory and the
// item streams, natively. Whatever the damage: no fault, every round
// quick, nothing unpacked beyond what its header announces, and an item
// the damage did not touch still unpacks to its bytes. (The Wine sweep in
// tests/payload runs fewer rounds through the files and message boxes.)
#include "archivekit.h"
#include "itemunpacking.h"

#include "payload/archivereading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>

namespace {

const int Rounds = 30000;
// Each round is a few kilobytes; far beyond what one needs, even with
// sanitizers.
const auto RoundTimeLimit = std::chrono::milliseconds(2000);
// The sweep archive's items are small; a damaged header may announce up to
// 4 GiB, which the installer could not hold either.
const uint32_t LargestUnpacked = 1u << 20;

bool SameEntry(const ArchiveEntry& a, const EntryView& b)
{
    return a.offset == b.offset && a.compressedSize == b.compressedSize && a.uncompressedSize == b.uncompressedSize
        && a.entrySum == b.entrySum && std::string(a.name) == b.name;
}

bool StreamUntouched(const Bytes& damaged, const Bytes& intact, const EntryView& entry)
{
    return static_cast<uint64_t>(entry.offset) + entry.compressedSize <= damaged.size()
        && std::memcmp(damaged.data() + entry.offset, intact.data() + entry.offset, entry.compressedSize) == 0;
}

const char* StateName(archive::ArchiveState state)
{
    switch (state) {
    case archive::ArchiveState::NoPayload:
        return "no payload";
    case archive::ArchiveState::Corrupted:
        return "corrupted";
    case archive::ArchiveState::Listed:
        return "listed";
    }
    return "?";
}

TEST(ArchiveBytes, TheIntactSweepArchiveListsAndUnpacksEveryItem)
{
    const Bytes intact = SweepArchive();
    const std::vector<TestItem> items = SweepItems();
    ArchiveListing listing = ListArchive(intact.data(), intact.size());
    ASSERT_EQ(listing.state, archive::ArchiveState::Listed);
    ASSERT_EQ(listing.entries.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(std::string(listing.entries[i].name), items[i].name);
        UnpackedItem item = UnpackItem(intact.data(), intact.size(), listing.entries[i], LargestUnpacked);
        EXPECT_EQ(item.fate, ItemFate::Unpacked) << items[i].name;
        EXPECT_EQ(item.stored, items[i].stored) << items[i].name;
        EXPECT_EQ(item.bytes, items[i].content) << items[i].name;
    }
}

TEST(ArchiveBytes, RandomlyDamagedArchivesReadSafelyAndKeepWhatTheDamageMissed)
{
    const Bytes intact = SweepArchive();
    const std::vector<TestItem> items = SweepItems();
    const std::vector<EntryView> intactEntries = Entries(intact);
    const Damager damager(intact);
    std::mt19937 random(20240611);
    std::map<std::string, int> states;
    std::map<ItemFate, int> fates;
    int untouchedChecked = 0;
    auto slowest = std::chrono::steady_clock::duration::zero();
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < Rounds; ++round) {
        Bytes bytes = intact;
        damager.Apply(bytes, random);
        const auto roundStart = std::chrono::steady_clock::now();
        ArchiveListing listing = ListArchive(bytes.data(), bytes.size());
        ++states[StateName(listing.state)];
        if (listing.state == archive::ArchiveState::Listed) {
            ASSERT_LE(listing.entries.size(), listing.entryCount) << "round " << round;
        }
        for (const ArchiveEntry& entry : listing.entries) {
            ASSERT_LT(std::strlen(entry.name), sizeof entry.name) << "round " << round;
            UnpackedItem item = UnpackItem(bytes.data(), bytes.size(), entry, LargestUnpacked);
            ++fates[item.fate];
            if (item.fate == ItemFate::Unpacked && !item.stored && entry.compressedSize > 0) {
                archive::StreamHeader header =
                    archive::ReadStreamHeader(bytes.data() + entry.offset, entry.compressedSize);
                ASSERT_LE(item.bytes.size(), header.unpackedSize) << "round " << round << ", item " << entry.name;
            }
            for (size_t i = 0; i < intactEntries.size(); ++i) {
                if (SameEntry(entry, intactEntries[i]) && StreamUntouched(bytes, intact, intactEntries[i])) {
                    ++untouchedChecked;
                    ASSERT_EQ(item.fate, ItemFate::Unpacked) << "round " << round << ", untouched item " << entry.name;
                    ASSERT_EQ(item.bytes, items[i].content) << "round " << round << ", untouched item " << entry.name;
                }
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - roundStart;
        slowest = std::max(slowest, elapsed);
        ASSERT_LT(elapsed, RoundTimeLimit) << "round " << round;
    }
    // The damage must reach every stage: the trailer, the checksum, the
    // directory, the sums, the headers, the coded data.
    EXPECT_GT(states["no payload"], 0);
    EXPECT_GT(states["corrupted"], 0);
    EXPECT_GT(states["listed"], 0);
    EXPECT_GT(fates[ItemFate::PassedOver], 0);
    EXPECT_GT(fates[ItemFate::Unpacked], 0);
    EXPECT_GT(fates[ItemFate::Unreadable], 0);
    EXPECT_GT(untouchedChecked, 0);
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << Rounds << " damaged archives in " << total.count() << " ms: " << states["no payload"]
              << " without payload, " << states["corrupted"] << " corrupted, " << states["listed"] << " listed; items "
              << fates[ItemFate::Unpacked] << " unpacked, " << fates[ItemFate::Unreadable] << " unreadable, "
              << fates[ItemFate::PassedOver] << " passed over, " << fates[ItemFate::TooLarge] << " too large; "
              << untouchedChecked << " untouched items checked; slowest round "
              << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() << " us\n";
}

} // namespace
