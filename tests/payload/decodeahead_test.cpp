// Decoding ahead on a second thread: the memory it holds together with the
// install thread, and what it leaves to the install when memory runs short.
#include "payload/payloadarchive.h"

#include "core/containers.h"
#include "msgbox.h"
#include "payload/decodeahead.h"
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

// What unpacking may hold at once, whatever the items: the decoding
// thread's window and the install thread's (for an item out of turn), each
// no larger than the coder's dictionary; the bytes waiting in the queue;
// the block the decoding thread fills and the one the install writes.
constexpr uint64_t UnpackingBound =
    2 * uint64_t {archive::StreamDictionarySize} + DecodeAhead::QueueBudget + 2 * DecodeAhead::BlockSize;

class DecodingAhead : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetUnpackingMemoryCeiling(0);
        EXPECT_EQ(TempLeftovers(), std::vector<std::wstring>());
    }

    std::wstring CarrierPath() const { return scratch / L"carrier.exe"; }

    ScratchFolder scratch;
};

// Items several times larger than the bound come out whole through it,
// with an item asked for out of turn (a registry value read from an item,
// say) unpacked by the install thread while the second thread decodes the
// planned ones, and a planned item the install passes over let go.
TEST_F(DecodingAhead, ItemsOfAnySizeUnpackWithinTheBoundOfTheWindowsAndTheQueue)
{
    const uint32_t large = 80 * MiB;
    static_assert(80 * MiB > UnpackingBound, "the items must be larger than the bound");
    const TestItem noise = Noise("blob.bin", 4 * MiB, 5);
    const TestItem text = {"small.txt", std::string(70000, 'z')};
    Bytes bytes = MakeArchive({{"setup.dat", "script"}, noise, text, Zeros("first.bin", large),
        Zeros("passed.bin", large), Zeros("second.bin", large)});
    PayloadModule module(CarrierPath(), &bytes);
    BoxAnswerer user({});
    {
        PayloadArchive archive(module.Handle());
        ResetUnpackingMemoryPeak();
        DecodeAheadInOrder(archive, {L"first.bin", L"small.txt", L"passed.bin", L"second.bin"});
        EXPECT_TRUE(archive.ExtractItem(L"blob.bin", (scratch / L"blob.bin").c_str()));
        EXPECT_TRUE(archive.PlaceNewFile(L"first.bin", (scratch / L"first.bin").c_str()));
        EXPECT_TRUE(archive.ExtractItem(L"small.txt", (scratch / L"small.txt").c_str()));
        EXPECT_TRUE(archive.ExtractItem(L"second.bin", (scratch / L"second.bin").c_str()));
        archive.StopDecodingAhead();
    }
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
    EXPECT_TRUE(ReadBytes(scratch / L"blob.bin") == noise.content) << "blob.bin differs";
    EXPECT_TRUE(ReadBytes(scratch / L"small.txt") == text.content) << "small.txt differs";
    EXPECT_TRUE(HoldsZeros(scratch / L"first.bin", large)) << "first.bin differs";
    EXPECT_TRUE(HoldsZeros(scratch / L"second.bin", large)) << "second.bin differs";
    EXPECT_FALSE(FileExists(scratch / L"passed.bin"));
    EXPECT_LE(UnpackingMemoryPeak(), UnpackingBound)
        << "unpacking held " << InMiB(UnpackingMemoryPeak()) << " MiB at once, beyond its bound of "
        << InMiB(UnpackingBound) << " MiB";
    EXPECT_EQ(UnpackingMemoryHeld(), 0u) << "memory still held once the archive is gone";
}

// Where memory holds one decoder's window but not a block besides, the
// second thread gives up before it has handed anything over, frees its
// window, and the install thread unpacks each item itself in its turn.
TEST_F(DecodingAhead, ItemsThatFindNoMemoryAheadAreUnpackedInTheirTurn)
{
    const uint32_t size = 8 * MiB;
    Bytes bytes = MakeArchive({{"setup.dat", "script"}, Zeros("first.bin", size), Zeros("second.bin", size)});
    PayloadModule module(CarrierPath(), &bytes);
    BoxAnswerer user({});
    {
        PayloadArchive archive(module.Handle());
        SetUnpackingMemoryCeiling(size + DecodeAhead::BlockSize / 2);
        DecodeAheadInOrder(archive, {L"first.bin", L"second.bin"});
        EXPECT_TRUE(archive.ExtractItem(L"first.bin", (scratch / L"first.bin").c_str()));
        EXPECT_TRUE(archive.ExtractItem(L"second.bin", (scratch / L"second.bin").c_str()))
            << "the item that found no memory ahead was not unpacked in its turn";
        archive.StopDecodingAhead();
    }
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
    EXPECT_TRUE(HoldsZeros(scratch / L"first.bin", size)) << "first.bin differs";
    EXPECT_TRUE(HoldsZeros(scratch / L"second.bin", size)) << "second.bin differs";
}

} // namespace
