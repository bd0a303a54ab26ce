/*
 * Keeps the one process-wide InstallSettings and turns how a run ended into an exit code.
 * Settings() builds the record on its first call, and the reference at namespace scope forces that
 * call during static initialisation. A RunOutcome starts Incomplete: Complete(bool) only raises
 * Incomplete to Completed, and Fail wins over both. ExitCode ranks a rollback that needs a restart
 * first, then failure, then incomplete, then a pending restart, and finally a restart Windows
 * started.
 */
#include "settings/installsettings.h"

#include "core/installlog.h"

// The arrays hold the items as raw pointers the settings own, so each item is deleted before the
// arrays are emptied.
InstallSettings::~InstallSettings()
{
    for (int i = 0; i < optionalShortcuts.Count(); ++i)
        delete &OptionalShortcut(i);
    for (int i = 0; i < optionalPrograms.Count(); ++i)
        delete &OptionalProgram(i);
    optionalShortcuts.Clear();
    optionalPrograms.Clear();
}

OptionalProgramItem* InstallSettings::AddOptionalProgram()
{
    return static_cast<OptionalProgramItem*>(optionalPrograms.Add(new OptionalProgramItem()));
}

OptionalShortcutItem* InstallSettings::AddOptionalShortcut()
{
    return static_cast<OptionalShortcutItem*>(optionalShortcuts.Add(new OptionalShortcutItem()));
}

OptionalProgramItem& InstallSettings::OptionalProgram(int i) const
{
    return *static_cast<OptionalProgramItem*>(optionalPrograms[i]);
}

OptionalShortcutItem& InstallSettings::OptionalShortcut(int i) const
{
    return *static_cast<OptionalShortcutItem*>(optionalShortcuts[i]);
}

// Built on first use, so that a message box shown while another file is
// initialised still finds its caption, and forced below so that the record
// exists before the entry point runs; released after everything made later.
InstallSettings& Settings()
{
    static InstallSettings settings;
    return settings;
}

RunOutcome RunOutcome::Complete()
{
    RunOutcome outcome;
    outcome.end_ = Completed;
    return outcome;
}

RunOutcome RunOutcome::Failure(const XString& reason)
{
    RunOutcome outcome;
    outcome.Fail(reason);
    return outcome;
}

RunOutcome RunOutcome::FromExitCode(DWORD exitCode)
{
    switch (exitCode) {
    case ExitCompleted:
        return Complete();
    case ExitRestartRequired: {
        RunOutcome outcome = Complete();
        outcome.restartPending_ = true;
        return outcome;
    }
    // A cancelled run comes back Incomplete, so its ExitCode is again ExitCancelled.
    case ExitCancelled:
        return RunOutcome();
    case ExitRestartToRollBack: {
        RunOutcome outcome = Failure(XString());
        outcome.rollBackAtRestart_ = true;
        return outcome;
    }
    // Any code not listed, ExitFailed (1603) among them, becomes a failure with no reason.
    default:
        return Failure(XString());
    }
}

void RunOutcome::Complete(bool reachedEnd)
{
    // A Failed outcome stays Failed, and Complete(false) changes nothing.
    if (reachedEnd && end_ == Incomplete)
        end_ = Completed;
}

void RunOutcome::Fail(const XString& reason)
{
    // Fail("a") then Fail("b") keeps "a"; Fail("") then Fail("b") gives "b".
    if (end_ != Failed || reason_.IsEmpty())
        reason_ = reason;
    end_ = Failed;
}

DWORD RunOutcome::ExitCode() const
{
    // A failed run that needs a restart to roll back gives 3017 rather than 1603; a completed one
    // goes on to the checks below.
    if (rollBackAtRestart_ && end_ != Completed)
        return ExitRestartToRollBack;
    if (end_ == Failed)
        return ExitFailed;
    if (end_ == Incomplete)
        return ExitCancelled;
    if (restartPending_)
        return ExitRestartRequired;
    // Reached only for a Completed run with no restart left pending.
    return Settings().restartStarted ? ExitRestartStarted : ExitCompleted;
}

DWORD ReportRunOutcome(const RunOutcome& outcome)
{
    // Only a failure that gives a reason is logged; the exit code is returned either way.
    if (outcome.Result() == RunOutcome::Failed && !outcome.Reason().IsEmpty())
        LogEvent(L"Not complete: %s", outcome.Reason().Text());
    return outcome.ExitCode();
}

HKEY ScopeRoot()
{
    return Settings().perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

bool RestartPending()
{
    return Settings().restartNeeded && !Settings().restartStarted;
}

const XString& MessageCaption()
{
    return Settings().messageCaption;
}

namespace {

[[maybe_unused]] InstallSettings& createdBeforeEntry = Settings();

} // namespace
