// Decoding ahead on a second thread: the memory it holds together with the
// install thread, and what it leaves to the install when memory runs short.
#include "payload/payloadarchive.h"

#include "core/containers.h"
#include "msgbox.h"
#include "payload/unpacking.h"
#include "payloadkit.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t MiB = 1u << 20;

double InMiB(uint64_t bytes)
{
    return static_cast<double>(bytes) / MiB;
}

// Whether the file holds exactly `size` zero bytes; read in blocks, since
// the items may be as large as the installer allows.
bool HoldsZeros(const std::wstring& path, uint64_t size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> block(4 * MiB);
    uint64_t total = 0;
    bool zeros = true;
    DWORD got = 0;
    while (zeros && ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got && zeros; ++i)
            zeros = block[i] == 0;
        total += got;
    }
    CloseHandle(file);
    return zeros && total == size;
}

void DecodeAheadInOrder(PayloadArchive& archive, const std::vector<const wchar_t*>& names)
{
    XStringList plan;
    for (const wchar_t* name : names)
        plan.AddString(name);
    archive.StartDecodingAhead(plan);
}

class DecodingAhead : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetUnpackingMemoryCeiling(0);
        EXPECT_EQ(TempLeftovers(), std::vector<std::wstring>());
    }

    std::wstring CarrierPath() const { return scratch / L"carrier.exe"; }

    // Two items of `size` zero bytes, decoded ahead in their order, where
    // memory holds the first item's bytes and half the second's, as a
    // 32-bit process's address space holds little more than one item of
    // the largest size beside the archive: the second cannot be decoded
    // ahead while the first waits to be placed, yet fits once it is.
    void UnpackTwoWhereOnlyOneFitsAtOnce(uint32_t size)
    {
        Bytes bytes = MakeArchive({{"setup.dat", "script"}, Zeros("first.bin", size), Zeros("second.bin", size)});
        const uint64_t first = UnpackingCostOf(bytes, "first.bin");
        const uint64_t second = UnpackingCostOf(bytes, "second.bin");
        const uint64_t bound = 2 * LargestUnpackingCost(bytes);
        PayloadModule module(CarrierPath(), &bytes);
        BoxAnswerer user({});
        {
            PayloadArchive archive(module.Handle());
            SetUnpackingMemoryCeiling(first + second / 2);
            ResetUnpackingMemoryPeak();
            DecodeAheadInOrder(archive, {L"first.bin", L"second.bin"});
            // Held by the second thread before the install asks for it, so
            // the second item is tried ahead while the first is in memory.
            ASSERT_TRUE(WaitUntilUnpackingHolds(first)) << "the first item was never decoded ahead";
            EXPECT_TRUE(archive.ExtractItem(L"first.bin", (scratch / L"first.bin").c_str()));
            EXPECT_TRUE(archive.ExtractItem(L"second.bin", (scratch / L"second.bin").c_str()))
                << "the item that found no memory ahead was not unpacked in its turn";
            archive.StopDecodingAhead();
        }
        EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
        EXPECT_TRUE(HoldsZeros(scratch / L"first.bin", size)) << "first.bin differs";
        EXPECT_TRUE(HoldsZeros(scratch / L"second.bin", size)) << "second.bin differs";
        EXPECT_LE(UnpackingMemoryPeak(), bound)
            << "unpacking held " << InMiB(UnpackingMemoryPeak())
            << " MiB at once, beyond twice the largest item: " << InMiB(bound) << " MiB";
    }

    ScratchFolder scratch;
};

// An item the install asks for out of turn (a registry value read from an
// item, say) is unpacked by the install thread itself while the second
// thread decodes the planned ones. The noise decodes far more slowly than
// the zeros, so the second thread is through both planned items long
// before the install thread is through the noise: had it not counted the
// noise, three items would be in memory at once.
TEST_F(DecodingAhead, AnItemUnpackedOutOfTurnCountsAgainstTheMemoryTheItemsHoldTogether)
{
    const TestItem noise = Noise("blob.bin", 4 * MiB, 5);
    Bytes bytes =
        MakeArchive({{"setup.dat", "script"}, noise, Zeros("first.bin", 8 * MiB), Zeros("second.bin", 8 * MiB)});
    const uint64_t bound = 2 * LargestUnpackingCost(bytes);
    ASSERT_GT(UnpackingCostOf(bytes, "blob.bin") + UnpackingCostOf(bytes, "first.bin")
            + UnpackingCostOf(bytes, "second.bin"),
        bound)
        << "the three items must not fit within the bound together";
    PayloadModule module(CarrierPath(), &bytes);
    BoxAnswerer user({});
    {
        PayloadArchive archive(module.Handle());
        ResetUnpackingMemoryPeak();
        DecodeAheadInOrder(archive, {L"first.bin", L"second.bin"});
        EXPECT_TRUE(archive.ExtractItem(L"blob.bin", (scratch / L"blob.bin").c_str()));
        EXPECT_TRUE(archive.ExtractItem(L"first.bin", (scratch / L"first.bin").c_str()));
        EXPECT_TRUE(archive.ExtractItem(L"second.bin", (scratch / L"second.bin").c_str()));
        archive.StopDecodingAhead();
    }
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
    EXPECT_TRUE(ReadBytes(scratch / L"blob.bin") == noise.content) << "blob.bin differs";
    EXPECT_TRUE(HoldsZeros(scratch / L"first.bin", 8 * MiB)) << "first.bin differs";
    EXPECT_TRUE(HoldsZeros(scratch / L"second.bin", 8 * MiB)) << "second.bin differs";
    EXPECT_LE(UnpackingMemoryPeak(), bound)
        << "unpacking held " << InMiB(UnpackingMemoryPeak())
        << " MiB at once, beyond twice the largest item: " << InMiB(bound) << " MiB";
}

TEST_F(DecodingAhead, AnItemThatFindsNoMemoryAheadIsUnpackedInItsTurn)
{
    UnpackTwoWhereOnlyOneFitsAtOnce(8 * MiB);
}

// The same with two items of the largest size the packer allows.
class DecodingAheadLargest : public DecodingAhead { };

TEST_F(DecodingAheadLargest, AnItemOfTheLargestSizeThatFindsNoMemoryAheadIsUnpackedInItsTurn)
{
    UnpackTwoWhereOnlyOneFitsAtOnce(archive::MaxItemSize);
}

} // namespace
