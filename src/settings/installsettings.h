// The process-wide install settings: the values every part of the installer
// shares for the length of one run, from every thread. Only the progress
// state has a lock; the rest is written by one thread at a time.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"
#include "core/xthread.h"

#include <cstdint>

class InstallSource;

// A "[CreateIcon]" entry offered on the finish page; texts unexpanded.
struct OptionalShortcutItem {
    bool ticked = false;
    XString shortcutFile;
    XString target;
    XString arguments;
    XString label;
};

// A "[RunFile]" or "[RunAndWaitFile]" entry offered on the finish page.
struct OptionalProgramItem {
    bool ticked = false;
    XString program;
    XString arguments;
    bool wait = false;
    XString label;
};

// Written by the install and uninstall tasks, read by the windows' timers;
// every field is touched only while the mutex is held.
struct ProgressState {
    XMutex mutex;
    XString statusText;
    int32_t position = 0;
    int32_t maximum = 0;
    bool changed = false;

    // position × 100 / maximum, 0 without a maximum: what a bar of 0 to 100 shows.
    int Percent() const { return maximum > 0 ? static_cast<int>(int64_t(position) * 100 / maximum) : 0; }
};

// Members are declared, and so created and released, in the order the
// installer's start-up relies on.
struct InstallSettings {
    InstallSettings() = default;
    ~InstallSettings();
    InstallSettings(const InstallSettings&) = delete;
    InstallSettings& operator=(const InstallSettings&) = delete;

    XStringList dllRegistrations;
    ProgressState progress;
    XPtrArray optionalPrograms; // of OptionalProgramItem, owned
    XPtrArray optionalShortcuts; // of OptionalShortcutItem, owned
    XString installFolder;
    XString projectName {L"Setup"};
    XString messageCaption {L"Setup"};
    XString programVersion;
    XString publisher;
    // For the Uninstall entry: the application's program, as the script
    // names it (the first shortcut's target, else the first program
    // placed), and the web pages of "[URLInfoAbout]" and "[HelpLink]".
    XString displayIcon;
    XString aboutLink;
    XString helpLink;
    XString savedPathValueName;
    XString handBackPath;
    XString uninstallRecordPath;

    // The install is for the user who runs it alone ("[Install For]"):
    // it runs in the user's process with the user's rights, into the
    // user's folders, and writes under HKEY_CURRENT_USER what an install
    // for the machine writes under HKEY_LOCAL_MACHINE.
    bool perUser = false;
    bool savedPath = false;
    bool uninstallerWanted = true;
    bool offerUninstallOld = true;
    bool mode64Bit = false;
    bool wow64 = false;
    bool silent = false;
    // "--passive": a silent run whose pages never wait for a click, the
    // progress page shown (management tools' "silent with progress").
    bool passive = false;
    bool autoReboot = true;
    // "--exitcode": a management tool reads the outcome from the exit code.
    bool exitCodeWanted = false;
    bool cancelled = false;
    bool restartNeeded = false;
    // Files the install replaced that stood there before it and were not
    // the project's own: noted in the uninstall record, left at uninstall.
    XStringList filesFoundBefore;
    // Files in use the uninstall left in place: they lie where users can
    // write, where no deletion is queued for the next restart. The first
    // one's path.
    int32_t filesLeftInUse = 0;
    XString fileLeftInUse;
    // The install ended early and its changes were undone; what could not
    // be (a program the script ran, a file in use), one line each.
    bool rollingBack = false;
    bool rolledBack = false;
    XStringList changesKept;
    // For the tests that make an install fail at each change in turn: the
    // change of this number fails (0: none).
    int32_t faultAtChange = 0;
    // Windows took the request to restart.
    bool restartStarted = false;
    bool registeredOnce = false;
    uint64_t totalSize = 0;
    InstallSource* installSource = nullptr;
    int32_t finishCounter = 0;

    OptionalProgramItem* AddOptionalProgram();
    OptionalShortcutItem* AddOptionalShortcut();
    OptionalProgramItem& OptionalProgram(int i) const;
    OptionalShortcutItem& OptionalShortcut(int i) const;
};

// The one instance, created during static initialisation.
InstallSettings& Settings();

// Where the installer's own registrations go (the Uninstall entry, App
// Paths, the remembered folder) and the script's "HKLM" rows: the
// machine's hive, or the user's in an install for the user alone.
HKEY ScopeRoot();

// The exit codes "--exitcode" asks for: those Windows Installer made
// common, which management tools act on.
inline constexpr DWORD ExitCompleted = 0;
inline constexpr DWORD ExitRestartRequired = 3010;
// Complete, and Windows took the run's request to restart: management
// tools know the machine is going down.
inline constexpr DWORD ExitRestartStarted = 1641;
inline constexpr DWORD ExitCancelled = 1602;
inline constexpr DWORD ExitFailed = 1603;
// The run did not complete, and a restart finishes undoing it (a file to
// put back was in use): Windows' "a system restart is required to roll
// back changes made", never read as success as 3010 would be.
inline constexpr DWORD ExitRestartToRollBack = 3017;
// Another install or uninstall ran on the machine and did not end in
// time: Windows Installer's "another installation is in progress", which
// management tools retry later.
inline constexpr DWORD ExitAnotherRunInProgress = 1618;

// How a run ended, as a value: the install, the uninstall and the container
// each return one to the entry, which logs it and makes the exit code of it.
// A run that never said it reached its end is incomplete, so no path can
// report success by forgetting to say otherwise.
class RunOutcome {
public:
    enum End { Incomplete, Completed, Failed };

    static RunOutcome Complete();
    static RunOutcome Failure(const XString& reason);
    // An outcome another process of the run gave as its exit code.
    static RunOutcome FromExitCode(DWORD exitCode);

    // The run reached its end, unless it failed on the way.
    void Complete(bool reachedEnd);
    // The first reason is kept: later failures often follow from it.
    void Fail(const XString& reason);
    // The restart the run needs and Windows was not asked for (or refused).
    void NeedRestart(bool pending) { restartPending_ = pending; }
    // The run was rolled back, and the restart finishes putting back a
    // file that was in use.
    void NeedRestartToRollBack() { rollBackAtRestart_ = true; }

    End Result() const { return end_; }
    const XString& Reason() const { return reason_; }
    // A run that did not complete and needs a restart to finish its
    // rollback (not any failed run with a restart pending: one that went
    // on past a file left in use is an error), then an error, then a run that did not reach its end
    // (cancelled, or a question answered No), then a restart still needed,
    // else completed.
    DWORD ExitCode() const;

private:
    End end_ = Incomplete;
    bool restartPending_ = false;
    bool rollBackAtRestart_ = false;
    XString reason_;
};

// Writes why the run failed to the log, when it says; returns its exit code.
DWORD ReportRunOutcome(const RunOutcome& outcome);

// The restart a run leaves pending: needed, and not taken by Windows.
bool RestartPending();

// The caption of every message box the installer shows (XFile's own boxes
// aside). "Setup" until the setup script names the project.
const XString& MessageCaption();
