// Randomly damaged archives through the runtime's reader in one process,
// with coded and stored items: whatever the damage, the reader must come
// back, show only its own messages, and leave no temporary file behind.
// The bytes themselves are swept by the thousand natively (tests/native);
// these rounds are the Windows side of the same damage: the files, the
// message boxes, the temporary copies.
#include "payload/payloadarchive.h"

#include "msgbox.h"
#include "payloadkit.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

const int Rounds = 200;
// Far beyond anything these small archives need, even under emulation.
const DWORD RoundTimeLimitMs = 20000;

bool IsOwnMessage(const ShownBox& box, const std::wstring& destination)
{
    std::wstring uncompressing = L"Error whilst uncompressing '" + destination + L"', unable to ";
    return box.caption == L"Setup" && (box.text == CorruptedInstallMessage || box.text.rfind(uncompressing, 0) == 0);
}

TEST(PayloadArchiveSweep, RandomlyDamagedArchivesNeitherCrashNorHangNorLeaveFiles)
{
    ScratchFolder scratch;
    const Bytes intact = SweepArchive();
    const Damager damager(intact);
    const std::wstring carrier = scratch / L"carrier.exe";
    const std::wstring destination = scratch / L"out.bin";
    WCHAR currentFolder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, currentFolder);
    const std::vector<std::wstring> currentBefore = FolderEntries(std::wstring(currentFolder) + L"\\");

    std::mt19937 random(20240611);
    BoxDismisser dismisser;
    int itemsSeen = 0;
    int extracted = 0;
    DWORD slowest = 0;
    for (int round = 0; round < Rounds; ++round) {
        Bytes bytes = intact;
        damager.Apply(bytes, random);
        DWORD start = GetTickCount();
        {
            PayloadModule module(carrier, &bytes);
            PayloadArchive archive(module.Handle());
            // One past the end as well: that name is empty.
            for (int i = 0; i <= archive.ItemCount(); ++i) {
                XString name = archive.ItemName(i);
                ArchiveEntry entry;
                archive.FindItem(name, &entry);
                if (archive.ExtractItem(name, destination.c_str()))
                    ++extracted;
                DeleteFileW(destination.c_str());
            }
            itemsSeen += archive.ItemCount();
        }
        DWORD elapsed = GetTickCount() - start;
        slowest = std::max(slowest, elapsed);
        ASSERT_LT(elapsed, RoundTimeLimitMs) << "round " << round;
        ASSERT_EQ(TempLeftovers(), std::vector<std::wstring>()) << "round " << round;
        ASSERT_EQ(FolderEntries(scratch.Path()), std::vector<std::wstring>()) << "round " << round;
    }
    const std::vector<ShownBox>& boxes = dismisser.Seen();
    for (const ShownBox& box : boxes)
        EXPECT_TRUE(IsOwnMessage(box, destination))
            << "caption [" << Narrow(box.caption) << "] text [" << Narrow(box.text) << "] (" << box.text.size()
            << " units), destination [" << Narrow(destination) << "]";
    EXPECT_EQ(FolderEntries(std::wstring(currentFolder) + L"\\"), currentBefore);
    // The damage must reach every stage: opening, listing, extracting.
    EXPECT_GT(itemsSeen, 0);
    EXPECT_GT(extracted, 0);
    EXPECT_GT(boxes.size(), 0u);
    std::cout << Rounds << " damaged archives: " << itemsSeen << " items listed, " << extracted << " extracted, "
              << boxes.size() << " messages, slowest round " << slowest << " ms\n";
}

} // namespace
