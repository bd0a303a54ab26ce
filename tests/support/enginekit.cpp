/*
 * Builds install sources from test archives, runs engine work on a worker thread while the calling
 * thread replays the hand-back file, and reads or clears the per-user marker counts. TestPayload
 * publishes its source in the global install settings for its lifetime and withdraws it only while
 * it is still the one published. RunReplayingHandBack polls every 50 ms and collects blocks on the
 * calling thread in the order they arrive.
 */
#include "enginekit.h"

#include "process.h"
#include "process/handback.h"
#include "settings/installsettings.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

const wchar_t MarkersKey[] = L"Software\\ZeltoTest\\Markers";

} // namespace

std::wstring Program(const wchar_t* name)
{
    return ProgramFolder() + name;
}

TestPayload::TestPayload(const std::vector<TestItem>& items, const std::wstring& where)
    : TestPayload(MakeArchive(items), where)
{
}

// module_ receives a pointer to archive_, so archive_ must be built first; the member order in the
// header keeps that.
TestPayload::TestPayload(Bytes archive, const std::wstring& where)
    : archive_(std::move(archive))
    , module_(where + L"carrier.exe", &archive_)
{
    bool failed = true;
    source_.Prepare(failed, module_.Handle());
    // prepared_ is the inverse of what Prepare leaves in `failed`.
    prepared_ = !failed;
    // The source is published whether or not preparation succeeded; Prepared() tells the two cases
    // apart.
    Settings().installSource = &source_;
}

TestPayload::~TestPayload()
{
    // Cleared only while it still points here, so a TestPayload that published later keeps its own
    // source.
    if (Settings().installSource == &source_)
        Settings().installSource = nullptr;
    source_.Release();
}

std::vector<Block> RunReplayingHandBack(const std::function<void()>& work,
    const std::function<void(const Block&)>& onBlock, DWORD patienceMs)
{
    std::vector<Block> blocks;
    // Manual reset and initially unset: once the worker sets it, every later wait returns at once,
    // including the one in the timeout branch.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        work();
        SetEvent(done);
    });
    const XString handBack = Settings().handBackPath;
    bool finished = false;
    for (DWORD start = GetTickCount(); !finished;) {
        // The 50 ms wait is also the polling interval. The replay below still runs in the turn
        // that saw the work end, so blocks written just before the end are collected.
        finished = WaitForSingleObject(done, 50) == WAIT_OBJECT_0;
        if (!handBack.IsEmpty() && FileExists(handBack.Text())) {
            ReplayHandBackFile(handBack, [&](const XStringList& lines) {
                Block block;
                for (int i = 0; i < lines.Count(); ++i)
                    block.push_back(lines.Get(i)->Text());
                if (onBlock)
                    onBlock(block);
                blocks.push_back(block);
            });
        }
        // The unsigned subtraction stays right across a tick-counter wrap: a start of 0xFFFFFFF0
        // and a current tick of 0x10 give 0x20.
        if (!finished && GetTickCount() - start > patienceMs) {
            ADD_FAILURE() << "the engine did not return within " << patienceMs << " ms";
            // Nobody is left to wait for: let a waiting writer go, and the
            // thread end as it can.
            if (!handBack.IsEmpty())
                DeleteFileW(handBack.Text());
            WaitForSingleObject(done, patienceMs);
            // After the break, worker.join() still waits for `work` to return.
            break;
        }
    }
    worker.join();
    CloseHandle(done);
    return blocks;
}

DWORD MarkerCount(const std::wstring& valueName)
{
    DWORD count = 0;
    DWORD size = sizeof count;
    // Any error, such as a missing key or value, reads as a count of 0.
    if (RegGetValueW(HKEY_CURRENT_USER, MarkersKey, valueName.c_str(), RRF_RT_REG_DWORD, nullptr, &count, &size))
        return 0;
    return count;
}

void ClearMarkers()
{
    DeleteRegistryKey(HKEY_CURRENT_USER, MarkersKey);
}

std::wstring ProgramFilesFolder()
{
    wchar_t folder[MAX_PATH] = {};
    // A missing variable gives a length of 0, so the path becomes a lone backslash.
    DWORD length = GetEnvironmentVariableW(L"ProgramFiles", folder, MAX_PATH);
    std::wstring path(folder, length);
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path;
}
