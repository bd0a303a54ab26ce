// The user's process while its elevated copy installs: it has the focus
// window, a top-level window like any other, so it answers what other
// programs send every window (a changed setting, as installers and
// control panels broadcast it) at once, while the copy works and while a
// program it runs for the copy is waited for, not once the install ends.
#include "wizardkit.h"

#include "msgbox.h"
#include "text.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

const std::wstring TestRoot = L"C:\\Zelto Users Process Tests\\";
constexpr DWORD InstallPatienceMs = 90000;
// What a window has to answer in: short beside an install step that takes
// as long as the test wants, generous for the emulated 32-bit platform.
constexpr DWORD AnswerMs = 3000;

// A step of the install that runs the gate program: it tells that it
// runs, and ends when the test releases it (or the test lets go of it).
class Gate {
public:
    explicit Gate(const std::wstring& name)
        : openedName_(L"ZeltoTestGateOpened-" + name + L"-" + std::to_wstring(GetCurrentProcessId()))
        , releaseName_(L"ZeltoTestGateRelease-" + name + L"-" + std::to_wstring(GetCurrentProcessId()))
        , opened_(CreateEventW(nullptr, TRUE, FALSE, openedName_.c_str()))
        , release_(CreateEventW(nullptr, TRUE, FALSE, releaseName_.c_str()))
    {
    }
    ~Gate()
    {
        Release();
        CloseHandle(opened_);
        CloseHandle(release_);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    std::string Arguments() const { return Narrow(openedName_ + L" " + releaseName_); }
    bool WaitUntilOpened(DWORD patienceMs) const { return WaitForSingleObject(opened_, patienceMs) == WAIT_OBJECT_0; }
    void Release() const { SetEvent(release_); }

private:
    std::wstring openedName_;
    std::wstring releaseName_;
    HANDLE opened_;
    HANDLE release_;
};

struct WindowSearch {
    DWORD process;
    HWND found;
};

BOOL CALLBACK TakeDialogOf(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<WindowSearch*>(data);
    if (ProcessOf(window) == search->process && WindowClass(window) == L"#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The focus window: the user's process's one dialog, shown or (five
// seconds after the copy started) hidden.
HWND FocusWindowOf(DWORD process)
{
    WindowSearch search {process, nullptr};
    EnumWindows(TakeDialogOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The processes that started a running program of this file name.
std::vector<DWORD> StartersOf(const wchar_t* program)
{
    std::vector<DWORD> starters;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return starters;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, program) == 0)
            starters.push_back(entry.th32ParentProcessID);
    }
    CloseHandle(snapshot);
    return starters;
}

// The first step runs before any file is placed, so in the elevated copy,
// which waits for it; the second runs after, so it is handed back to the
// user's process, which runs it and waits for it while the copy waits for
// the user's process.
TEST(UsersProcess, AnswersMessagesWhileTheCopyWorksAndWhileItRunsAProgramForIt)
{
    const std::wstring folder = TestRoot + L"Answering\\";
    InstallTraces traces(L"Zelto Answering", folder);
    Gate inCopy(L"copy");
    Gate asUser(L"user");
    SetupProject project(ScriptHead("Zelto Answering", folder) + "[RunAndWaitFile]\n" + Narrow(ProgramFolder())
        + "gate.exe\n" + inCopy.Arguments()
        + "\n\n"
          "[CopyFile]\ngate.exe\n<Destination>gate.exe\n"
          "[RunAndWaitFile]\n<Destination>gate.exe\n"
        + asUser.Arguments() + "\n\n");
    project.AddProgram(L"gate.exe", L"gate.exe");
    const std::wstring setupExe = project.Pack();
    ASSERT_FALSE(setupExe.empty());

    InstallerRun setup(setupExe, L"--silent");
    ASSERT_TRUE(setup.Started());
    const DWORD copy = WaitForElevatedCopy(setup.Id());
    ASSERT_NE(copy, 0u) << "no elevated copy started";
    const struct {
        const char* step;
        const Gate& gate;
        DWORD starter;
    } steps[] = {
        {"while the copy runs a program and waits for it", inCopy, copy},
        {"while the user's process runs a program for the copy and waits for it", asUser, setup.Id()},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(s.gate.WaitUntilOpened(InstallPatienceMs)) << s.step << ": the program never ran";
        EXPECT_EQ(StartersOf(L"gate.exe"), std::vector<DWORD> {s.starter}) << s.step << ": started by another process";
        HWND focus = FocusWindowOf(setup.Id());
        ASSERT_TRUE(focus) << s.step << ": the user's process has no focus window";

        DWORD_PTR answer = 0;
        EXPECT_TRUE(SendMessageTimeoutW(focus, WM_NULL, 0, 0, SMTO_NORMAL, AnswerMs, &answer))
            << s.step << ": the focus window did not answer within " << AnswerMs << " ms";
        // Sent to every top-level window, a broadcast returns once each has
        // answered or its time is up.
        const DWORD start = GetTickCount();
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_NORMAL,
            AnswerMs, &answer);
        const DWORD took = GetTickCount() - start;
        EXPECT_LT(took, AnswerMs) << s.step << ": a changed setting sent to every window took " << took
                                  << " ms: a window did not answer";
        s.gate.Release();
    }
    EXPECT_EQ(setup.ExitCode(InstallPatienceMs), 0u) << "the install did not end";
    EXPECT_TRUE(FileExists(folder + L"gate.exe"));
    EXPECT_TRUE(traces.Registered());
}

} // namespace
