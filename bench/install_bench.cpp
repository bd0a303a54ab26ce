// Time of a headless, silent install of a packed setup: the setup's
// payload is prepared as program entry prepares it, and RunInstall places
// every file in the install folder. Run several times with the install
// folder removed in between; the times go to standard output, one line
// each, for bench/install.sh to compare with NSIS.
//
// The working set is sampled while RunInstall runs, and printed with what
// the process held before it ("before": Wine's libraries and, where the
// 32-bit loader runs under emulation, the emulator's translated code, the
// runtime, the setup files) and the most unpacking may hold whatever the
// items ("unpacking bound": the decoders' two windows of the dictionary's
// size, the queue of decoded blocks, the block being filled and the one
// being written).
//
//     bench_install SETUP.EXE FOLDER RUNS
#include "core/xfile.h"
#include "engine/installsequence.h"
#include "payload/decodeahead.h"
#include "payload/installsource.h"
#include "payload/payloadarchive.h"
#include "settings/installsettings.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

double Now()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

const double Megabyte = 1024.0 * 1024.0;

PROCESS_MEMORY_COUNTERS MemoryCounters()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

// Samples the working set every few milliseconds until destroyed.
class WorkingSetSampler {
public:
    WorkingSetSampler()
        : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr))
    {
    }
    ~WorkingSetSampler()
    {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
    }
    WorkingSetSampler(const WorkingSetSampler&) = delete;
    WorkingSetSampler& operator=(const WorkingSetSampler&) = delete;

    double PeakMegabytes() const { return static_cast<double>(peak_) / Megabyte; }

private:
    static DWORD WINAPI Run(void* self)
    {
        auto* sampler = static_cast<WorkingSetSampler*>(self);
        do {
            SIZE_T now = MemoryCounters().WorkingSetSize;
            if (now > sampler->peak_)
                sampler->peak_ = now;
        } while (WaitForSingleObject(sampler->stop_, 2) == WAIT_TIMEOUT);
        return 0;
    }

    HANDLE stop_;
    HANDLE thread_;
    volatile SIZE_T peak_ = 0;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_install SETUP.EXE FOLDER RUNS\n");
        return 2;
    }
    HMODULE setup = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!setup) {
        std::fprintf(stderr, "bench_install: cannot load %ls\n", argv[1]);
        return 1;
    }
    XString folder(argv[2]);
    folder.EnsureTrailingBackslash();
    InstallSettings& settings = Settings();
    settings.silent = true;
    settings.installFolder = folder;
    settings.uninstallerWanted = false;

    // Read through the setup's file, as the elevated copy reads its own.
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    double started = Now();
    InstallSource source;
    bool failed = true;
    source.Prepare(failed, setup, file);
    if (failed) {
        std::fprintf(stderr, "bench_install: the setup's payload is damaged\n");
        return 1;
    }
    settings.installSource = &source;
    std::printf("prepare %.3f\n", Now() - started);
    std::printf("unpacking bound %.1f\n",
        (2.0 * archive::StreamDictionarySize + DecodeAhead::QueueBudget + 2.0 * DecodeAhead::BlockSize) / Megabyte);

    // What the process holds before the install: Wine's own libraries, the
    // runtime's, the setup files; the install's share is above it.
    std::printf("before %.1f\n", static_cast<double>(MemoryCounters().WorkingSetSize) / Megabyte);
    int runs = _wtoi(argv[3]);
    double peak = 0;
    for (int run = 0; run < runs; ++run) {
        RemoveFolderTree(folder);
        WorkingSetSampler sampler;
        started = Now();
        RunInstall(nullptr, nullptr);
        std::printf("install %.3f\n", Now() - started);
        std::fflush(stdout);
        if (sampler.PeakMegabytes() > peak)
            peak = sampler.PeakMegabytes();
    }
    std::printf("peak %.1f\n", peak);
    std::printf("process peak %.1f\n", static_cast<double>(MemoryCounters().PeakWorkingSetSize) / Megabyte);
    settings.installSource = nullptr;
    // The archive is read where the module holds it, until it is released.
    source.Release();
    FreeLibrary(setup);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    RemoveFolderTree(folder);
    return settings.cancelled ? 1 : 0;
}
