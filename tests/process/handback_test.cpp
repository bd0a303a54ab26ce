// The hand-back file between real processes: this test program plays the
// non-elevated parent, and copies of itself started with a helper switch
// play the elevated copy that writes the blocks.
#include "process/handback.h"

#include "core/sysquery.h"
#include "core/xfile.h"
#include "process.h"
#include "settings/installsettings.h"
#include "settingsscope.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <functional>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Generous: every exchange takes half a second, and more under emulation.
constexpr DWORD ChildPatienceMs = 30000;

using Block = std::vector<std::wstring>;

bool WaitFor(const std::function<bool()>& done, DWORD patienceMs = ChildPatienceMs)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < patienceMs; Sleep(20)) {
        if (done())
            return true;
    }
    return false;
}

bool WaitForFile(const std::wstring& path, DWORD patienceMs = ChildPatienceMs)
{
    return WaitFor([&] { return FileExists(path); }, patienceMs);
}

std::vector<Block> Replay(const std::wstring& path)
{
    std::vector<Block> blocks;
    ReplayHandBackFile(XString(path.c_str()), [&](const XStringList& lines) {
        Block block;
        for (int i = 0; i < lines.Count(); ++i)
            block.push_back(lines.Get(i)->Text());
        blocks.push_back(block);
    });
    return blocks;
}

std::string Utf16(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

class HandBackTest : public ::testing::Test {
protected:
    std::wstring HandBackPath() const { return scratch / L"handback.tmp"; }
    // The writer marks its return with this file.
    std::wstring ReturnedMark() const { return scratch / L"returned"; }

    ScratchFolder scratch;
};

TEST_F(HandBackTest, EachBlockTypeArrivesUnchangedAndTheWriterReturnsOnlyOnceTheFileIsGone)
{
    const std::vector<Block> blocks = {
        {L"[run]", L"C:\\Program Files\\Zelto\\app.exe", L"--first-run <Destination>", L"1"},
        {L"[setreg_hkcu_dword]", L"Launches", L"Software\\Zelto\\App", L"-1"},
        {L"[setreg_hkcu_string]", L"Language", L"Software\\Zelto\\App", L""},
        {L"[setreg_hkcu_string]", L"Greeting", L"Software\\Zelto\\App", L"Hello, w\u00f6rld"},
        {L"[setreg_hkcu_binary]", L"Layout", L"Software\\Zelto\\App", L"00FF7F80"},
    };
    for (const Block& block : blocks) {
        DeleteFileW(ReturnedMark().c_str());
        std::wstring arguments = L"--write-handback " + Quoted(HandBackPath()) + L" " + Quoted(ReturnedMark());
        for (const std::wstring& line : block)
            arguments += L" " + Quoted(line);
        ChildProcess writer(OwnProgramPath(), arguments);
        ASSERT_TRUE(writer.Started());
        ASSERT_TRUE(WaitForFile(HandBackPath())) << "no hand-back file for " << Narrow(block[0]);
        // The writer keeps waiting while the file is there.
        EXPECT_FALSE(writer.HasEnded(1000)) << Narrow(block[0]) << ": the writer returned before the parent read";
        EXPECT_FALSE(FileExists(ReturnedMark()));

        std::vector<Block> carried = Replay(HandBackPath());
        EXPECT_EQ(carried, std::vector<Block> {block}) << Narrow(block[0]);
        EXPECT_FALSE(FileExists(HandBackPath())) << "the parent deletes the file";
        EXPECT_TRUE(writer.HasEnded(ChildPatienceMs)) << Narrow(block[0]) << ": the writer did not return";
        EXPECT_TRUE(FileExists(ReturnedMark()));
    }
}

// A binary value travels as two hexadecimal digits a byte; a data line
// that is not that writes nothing.
TEST(HandBackBinary, BytesTravelAsHexadecimalDigits)
{
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF};
    const XString hex = HexOfBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_STREQ(hex.Text(), L"00017F80ABFF");
    auto asVector = [](const XBuffer& buffer) {
        return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Size());
    };
    XBuffer back;
    EXPECT_TRUE(BytesOfHex(hex, back));
    EXPECT_EQ(asVector(back), bytes);
    EXPECT_TRUE(BytesOfHex(XString(L"abff"), back)) << "lower-case digits";
    EXPECT_EQ(asVector(back), (std::vector<uint8_t> {0xAB, 0xFF}));
    EXPECT_TRUE(BytesOfHex(XString(L""), back));
    EXPECT_EQ(back.Size(), 0u);
    for (const wchar_t* bad : {L"0", L"0G", L"00 11", L"-1"})
        EXPECT_FALSE(BytesOfHex(XString(bad), back)) << Narrow(bad);
}

TEST_F(HandBackTest, WriterGivesUpWhenTheProcessThatStartedItEnds)
{
    // The middle process starts the writer and then only waits, as a
    // non-elevated parent would that is stopped before it reads.
    ChildProcess parent(OwnProgramPath(), L"--start-writer " + Quoted(HandBackPath()) + L" " + Quoted(ReturnedMark()));
    ASSERT_TRUE(parent.Started());
    ASSERT_TRUE(WaitForFile(HandBackPath())) << "the writer wrote nothing";
    Sleep(500);
    EXPECT_FALSE(FileExists(ReturnedMark())) << "the writer returned while its parent lived";
    parent.Kill();
    EXPECT_TRUE(WaitForFile(ReturnedMark())) << "the writer kept waiting for a parent that is gone";
    EXPECT_FALSE(FileExists(HandBackPath())) << "nobody is left to read the file, so the writer removes it";
}

// The hand-back file lives in the user's temporary folder, where any
// process of the user may plant a link before the elevated copy writes or
// deletes. The copy never writes through one, and never deletes through
// one once the parent has ended.
class HandBackLinks : public HandBackTest {
protected:
    std::wstring Victim() const { return scratch / L"victim\\"; }
    std::wstring Linked() const { return scratch / L"linked\\"; }

    // A file of someone else's that the copy's rights could reach.
    void MakeVictim(const std::wstring& name)
    {
        ASSERT_TRUE(CreateDirectoryW(Victim().c_str(), nullptr));
        WriteBytes(Victim() + name, "precious");
    }

    void StartWriter(const std::wstring& path)
    {
        writer_ = std::make_unique<ChildProcess>(OwnProgramPath(),
            L"--write-handback " + Quoted(path) + L" " + Quoted(ReturnedMark())
                + L" \"[setreg_hkcu_dword]\" Count Software\\Zelto 1");
        ASSERT_TRUE(writer_->Started());
    }

    std::unique_ptr<ChildProcess> writer_;
};

TEST_F(HandBackLinks, TheCopyNeverWritesThroughALinkAtThePathOrOnItsWay)
{
    MakeVictim(L"handback.tmp");
    const struct {
        const char* name;
        std::wstring link;
        std::wstring target;
        std::wstring path;
    } cases[] = {
        {"a link to a file at the path", HandBackPath(), Victim() + L"handback.tmp", HandBackPath()},
        {"a link to a folder on the way", scratch / L"linked", scratch / L"victim", Linked() + L"handback.tmp"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(PlantSymbolicLink(c.link, c.target)) << c.name << ": no link could be planted";
        DeleteFileW(ReturnedMark().c_str());
        StartWriter(c.path);
        EXPECT_TRUE(WaitForFile(ReturnedMark())) << c.name << ": the writer never gave up";
        EXPECT_EQ(ReadBytes(Victim() + L"handback.tmp"), "precious") << c.name << ": written through the link";
        EXPECT_EQ(FolderEntries(Victim()), std::vector<std::wstring> {L"handback.tmp"}) << c.name;
        RemoveSymbolicLink(c.link);
    }
}

TEST_F(HandBackLinks, OnceTheParentHasEndedTheCopyDeletesNothingThroughALink)
{
    MakeVictim(L"handback.tmp");
    const std::wstring folder = scratch / L"handback";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring path = folder + L"\\handback.tmp";
    ChildProcess parent(OwnProgramPath(), L"--start-writer " + Quoted(path) + L" " + Quoted(ReturnedMark()));
    ASSERT_TRUE(parent.Started());
    ASSERT_TRUE(WaitForFile(path)) << "the writer wrote nothing";
    // The folder the copy deletes in is swapped for a link to another that
    // holds a file of the same name.
    // A folder moves once no file in it is open: the writer may still be
    // closing the one it wrote.
    ASSERT_TRUE(WaitFor([&] { return MoveFileW(folder.c_str(), (folder + L"-moved").c_str()) != FALSE; }))
        << "the folder could not be moved: " << GetLastError();
    ASSERT_TRUE(PlantSymbolicLink(folder, scratch / L"victim"));
    parent.Kill();
    EXPECT_TRUE(WaitForFile(ReturnedMark())) << "the writer kept waiting for a parent that is gone";
    EXPECT_EQ(ReadBytes(Victim() + L"handback.tmp"), "precious") << "deleted through the link";
    RemoveSymbolicLink(folder);
}

TEST_F(HandBackTest, FileIsReadBlockByBlockInOrderWithOrWithoutAByteOrderMark)
{
    struct FileCase {
        const char* name;
        std::wstring text;
        std::vector<Block> blocks;
    };
    const Block dword = {L"[setreg_hkcu_dword]", L"Count", L"Software\\Zelto", L"7"};
    const Block run = {L"[run]", L"C:\\app.exe", L"", L"0"};
    const FileCase cases[] = {
        {"two blocks", L"[setreg_hkcu_dword]\r\nCount\r\nSoftware\\Zelto\r\n7\r\n[run]\r\nC:\\app.exe\r\n\r\n0\r\n",
            {dword, run}},
        {"byte-order mark", L"\ufeff[run]\r\nC:\\app.exe\r\n\r\n0\r\n", {run}},
        {"LF and CR line ends", L"[run]\nC:\\app.exe\r\r0\n", {run}},
        {"stray lines skipped, headers only whole and exact",
            L"noise\r\n[RUN]\r\n [run]\r\n[setreg_hkcu_dword]\r\nCount\r\nSoftware\\Zelto\r\n7\r\ntrailing\r\n",
            {dword}},
        {"header lines inside a block are its data", L"[run]\r\n[run]\r\nC:\\app.exe\r\n0\r\n",
            {{L"[run]", L"[run]", L"C:\\app.exe", L"0"}}},
        {"block cut short by the end of the file",
            L"[setreg_hkcu_dword]\r\nCount\r\nSoftware\\Zelto\r\n7\r\n[run]\r\nC:\\app.exe\r\n", {dword}},
        {"empty file", L"", {}},
    };
    for (const FileCase& c : cases) {
        WriteBytes(HandBackPath(), Utf16(c.text));
        EXPECT_EQ(Replay(HandBackPath()), c.blocks) << c.name;
        EXPECT_FALSE(FileExists(HandBackPath())) << c.name << ": the file stays";
    }
    EXPECT_EQ(Replay(HandBackPath()), std::vector<Block> {}) << "no file, no blocks";
}

DWORD WINAPI WriteStringBlock(void*)
{
    XStringList lines;
    for (const wchar_t* line : {L"[setreg_hkcu_string]", L"Name", L"Software\\Zelto", L"Value"})
        lines.AddString(line);
    WriteHandBackFile(lines);
    return 0;
}

TEST_F(HandBackTest, WrittenFileIsUtf16WithoutByteOrderMarkAndEveryLineEndsInCrLf)
{
    // A writer without a parent to watch, stopped by deleting the file.
    SettingsScope restore;
    Settings().handBackPath.Assign(HandBackPath().c_str());
    std::wstring copy = scratch / L"copy.tmp";
    HANDLE thread = CreateThread(nullptr, 0, WriteStringBlock, nullptr, 0, nullptr);
    ASSERT_TRUE(thread);
    // The file appears before its last line is in it, and the writer
    // holds it for itself until then.
    const std::string expected = Utf16(L"[setreg_hkcu_string]\r\nName\r\nSoftware\\Zelto\r\nValue\r\n");
    std::string bytes;
    WaitFor([&] {
        try {
            bytes = ReadBytes(HandBackPath());
        } catch (const std::runtime_error&) {
            return false;
        }
        return bytes == expected;
    });
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(WaitForSingleObject(thread, 600), static_cast<DWORD>(WAIT_TIMEOUT)) << "returned before the file went";
    DeleteFileW(HandBackPath().c_str());
    EXPECT_EQ(WaitForSingleObject(thread, ChildPatienceMs), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(thread);
}

} // namespace

// The user's process of an install and its elevated copy are the same
// program; the process whose rights open the install log is the one that
// started them both (a management tool, the shell, or a process of the
// user's with a command line of its own), not the user's process.
TEST(StarterProcess, IsTheFirstProcessUpTheLineThatIsNotThisProgram)
{
    ScratchFolder scratch;
    const std::wstring setupExe = scratch / L"setup.exe";
    ASSERT_TRUE(CopyFileW(OwnProgramPath().c_str(), setupExe.c_str(), FALSE));
    const std::wstring report = scratch / L"starter.txt";
    ChildProcess usersProcess(setupExe, L"--start-copy " + Quoted(report));
    ASSERT_TRUE(usersProcess.Started());
    EXPECT_EQ(usersProcess.ExitCode(ChildPatienceMs), 0u);
    EXPECT_EQ(ReadBytes(report), std::to_string(GetCurrentProcessId())) << "the starter is another process";
}

// Helper roles, chosen by the first argument:
//   --write-handback PATH MARK LINE...  the elevated copy: writes the lines
//                                       as one block, then creates MARK
//   --start-writer PATH MARK            a parent that starts such a writer
//                                       and waits until it is stopped
//   --start-copy REPORT                 the user's process of an install:
//                                       starts a copy of its own program
//                                       with --report-starter REPORT
//   --report-starter REPORT             writes the id of its starter
int main(int argc, char** argv)
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count >= 4 && std::wcscmp(args[1], L"--write-handback") == 0) {
        RememberParentProcess();
        Settings().handBackPath.Assign(args[2]);
        XStringList lines;
        for (int i = 4; i < count; ++i)
            lines.AddString(args[i]);
        WriteHandBackFile(lines);
        WriteBytes(args[3], "returned");
        return 0;
    }
    if (count == 3 && std::wcscmp(args[1], L"--start-copy") == 0) {
        ChildProcess copy(OwnProgramPath(), L"--report-starter " + Quoted(args[2]));
        return static_cast<int>(copy.ExitCode(ChildPatienceMs));
    }
    if (count == 3 && std::wcscmp(args[1], L"--report-starter") == 0) {
        HANDLE starter = OpenStarterProcess();
        WriteBytes(args[2], starter ? std::to_string(GetProcessId(starter)) : "none");
        return 0;
    }
    if (count == 4 && std::wcscmp(args[1], L"--start-writer") == 0) {
        ChildProcess writer(OwnProgramPath(),
            L"--write-handback " + Quoted(args[2]) + L" " + Quoted(args[3])
                + L" \"[setreg_hkcu_dword]\" Count Software\\Zelto 1");
        // The writer must outlive this process, which its destructor would end.
        Sleep(INFINITE);
    }
    LocalFree(args);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
