// "--exitcode" as a management tool uses it: setup.exe started with the
// switch, and the exit code of the process the tool started read back.
#include "wizardkit.h"

#include "inuse.h"
#include "msgbox.h"
#include "text.h"
#include "uidriver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::wstring TestRoot = L"C:\\Zelto Exit Code Tests\\";
constexpr DWORD InstallPatienceMs = 90000;
constexpr WORD PayloadResourceId = 24356;

std::string N(const std::wstring& text)
{
    return Narrow(text);
}

uint32_t U32(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The archive checksum: whole 32-bit words, then the bytes left over, in
// blocks of 64 KiB; never 0.
uint32_t ArchiveChecksum(const std::vector<uint8_t>& archive, size_t covered)
{
    uint32_t sum = 0;
    for (size_t block = 0; block < covered; block += 65536) {
        const size_t end = std::min(covered, block + 65536);
        size_t i = block;
        for (; i + 4 <= end; i += 4)
            sum += U32(archive, i);
        for (; i < end; ++i)
            sum += archive[i];
    }
    return sum ? sum : 1;
}

// A copy of the setup whose item `name` fails its own check while the
// archive as a whole stays sound: the item's byte sum in the directory is
// off by one and the archive checksum is made again, so the install
// starts and meets the damage when it unpacks the item.
std::wstring WithDamagedItem(const std::wstring& setupExe, const std::string& name)
{
    std::vector<uint8_t> archive;
    HMODULE module = LoadLibraryExW(setupExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(PayloadResourceId), MAKEINTRESOURCEW(10)) : nullptr;
    if (!found)
        return L"";
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    archive.assign(data, data + SizeofResource(module, found));
    FreeLibrary(module);

    const size_t trailer = archive.size() - 24;
    size_t at = U32(archive, trailer + 8);
    bool damaged = false;
    for (uint32_t i = 0, count = U32(archive, trailer + 12); i < count && at + 17 < trailer; ++i) {
        const uint8_t length = archive[at + 16];
        if (std::string(archive.begin() + at + 17, archive.begin() + at + 16 + length) == name) {
            Put32(archive, at + 12, U32(archive, at + 12) + 1);
            damaged = true;
        }
        at += 17 + length;
    }
    if (!damaged)
        return L"";
    Put32(archive, trailer, ArchiveChecksum(archive, trailer));

    const std::wstring copy = setupExe.substr(0, setupExe.rfind(L'\\') + 1) + L"damaged-setup.exe";
    CopyFileW(setupExe.c_str(), copy.c_str(), FALSE);
    HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
    if (!update || !UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(PayloadResourceId),
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), archive.data(), static_cast<DWORD>(archive.size()))
        || !EndUpdateResourceW(update, FALSE))
        return L"";
    return copy;
}

bool Is64BitWindows()
{
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    return wow64 != FALSE;
}

struct SilentCase {
    const char* name;
    std::string sections; // after the project name and folder
    Runtime runtime;
    bool damageTheFile;   // the item busy.txt fails its check
    bool holdTheFile;     // busy.txt is in use in the install folder
    std::wstring arguments;
    DWORD expected;
    size_t boxes;         // message boxes the copy shows (answered OK)
};

} // namespace

// Silent runs, each ending in one outcome, read as a management tool
// reads them. Without the switch a run ends with 0, as before. With it, a
// silent install that ends incomplete closes its page by itself.
TEST(ExitCode, SilentRunsEndWithTheCodeOfTheirOutcome)
{
    const bool sixtyFour = Is64BitWindows();
    const std::string copyBusy = "[CopyFile]\nbusy.txt\n<Destination>busy.txt\n";
    const SilentCase cases[] = {
        {"installed", copyBusy, Runtime::Product, false, false, L"--silent --exitcode", 0, 0},
        {"a restart needed, --noautoreboot", copyBusy, Runtime::Product, false, true,
         L"--silent --noautoreboot --exitcode", 3010, 0},
        {"a restart needed and asked of Windows", copyBusy, Runtime::ObservingRestarts, false, true,
         L"--silent --exitcode", 0, 0},
        {"a damaged payload item", copyBusy, Runtime::Product, true, false, L"--silent --exitcode", 1603, 1},
        {"a restart needed, without --exitcode", copyBusy, Runtime::Product, false, true, L"--silent --noautoreboot", 0,
         0},
        {"64-bit Windows required", "[Windows Version]\n4\n" + copyBusy, Runtime::Product, false, false,
         L"--silent --exitcode", sixtyFour ? 0u : 1603u, sixtyFour ? 0u : 1u},
    };
    ScratchFolder scratch;
    SetEnvironmentVariableW(RestartLogVariable, (scratch / L"restarts.txt").c_str());
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = TestRoot + L"Silent\\";
        InstallTraces traces(L"Zelto Exit Code", folder);
        SetupProject project("[Project Name]\nZelto Exit Code\n[NoOfferUninstallOld]\n[Install To]\n" + N(folder) + "\n"
            + c.sections);
        project.AddFile(L"busy.txt", "The new version\r\n");
        std::wstring setupExe = project.Pack(c.runtime);
        ASSERT_FALSE(setupExe.empty());
        if (c.damageTheFile) {
            setupExe = WithDamagedItem(setupExe, "busy.txt");
            ASSERT_FALSE(setupExe.empty()) << "could not damage the item";
        }
        CreateDirectoryW(TestRoot.c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteBytes(folder + L"busy.txt", "The old version\r\n");
        std::unique_ptr<FileHolder> holder;
        if (c.holdTheFile) {
            holder = std::make_unique<FileHolder>(folder + L"busy.txt");
            ASSERT_TRUE(holder->Holding());
        }

        InstallerRun setup(setupExe, c.arguments);
        BoxSweeper parentBoxes(setup.Id());
        const DWORD copy = WaitForElevatedCopy(setup.Id());
        BoxSweeper boxes(copy);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), c.expected);
        const std::vector<ShownBox> shown = boxes.Finish();
        EXPECT_EQ(shown.size(), c.boxes) << (shown.empty() ? "" : N(shown[0].text));
        const std::vector<ShownBox> parentShown = parentBoxes.Finish();
        EXPECT_TRUE(parentShown.empty()) << "the user's process showed " << N(parentShown[0].text);
        holder.reset();
        ForgetPendingRenamesUnder(folder);
    }
    SetEnvironmentVariableW(RestartLogVariable, nullptr);
    RemoveDirectoryW(TestRoot.c_str());
}

// An interactive run the user cancels: on the ready page, and with
// "Cancel Install?" answered Yes while the install runs.
TEST(ExitCode, AnInstallTheUserCancelsEndsWith1602)
{
    const std::wstring folder = TestRoot + L"Cancel\\";
    InstallTraces traces(L"Zelto Exit Cancel", folder);
    ScratchFolder records;
    SetupProject project("[Project Name]\nZelto Exit Cancel\n[Install To]\n" + N(folder) + "\n"
                         "[RunAndWaitFile]\n" + N(ProgramFolder()) + "quiet-recorder.exe\n--record=" + N(records.Path())
                         + "slow.txt --delay=8000\n\n"
                         "[CopyFile]\nreadme.txt\n<Destination>readme.txt\n");
    project.AddFile(L"readme.txt", "Read me\r\n");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    {
        InstallerRun setup(setupExe, L"--exitcode");
        HWND wizard = WaitForWizard(L"Zelto Exit Cancel Installer");
        ASSERT_TRUE(wizard);
        ClickControl(wizard, 1003);
        EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 1602u) << "Cancel on the ready page";
    }

    InstallerRun setup(setupExe, L"--exitcode");
    HWND wizard = WaitForWizard(L"Zelto Exit Cancel Installer");
    ASSERT_TRUE(wizard);
    const DWORD copy = ProcessOf(wizard);
    ClickControl(wizard, 1002);
    ASSERT_TRUE(WaitForPage(wizard, Page::Installing));
    ClickControl(wizard, 1003);
    HWND box = nullptr;
    ASSERT_TRUE(ui::WaitUntil([&] { return (box = FindMessageBox(copy)) != nullptr; })) << "no question";
    EXPECT_EQ(Inspect(box).text, L"Cancel Install?");
    ClickBoxButton(box, IDYES);
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 1602u) << "\"Cancel Install?\" answered Yes";
    EXPECT_FALSE(FileExists(folder + L"readme.txt"));
}
