// How a run's outcome becomes the exit code a management tool reads.
#include "settings/installsettings.h"

#include "text.h"

#include <gtest/gtest.h>

// The cases require these rules. An outcome never completed, or completed with false, is
// cancelled. Failure outranks a pending restart and a later Complete. A needed restart to roll
// back gives its own code, whether the run failed or was cancelled.
TEST(RunOutcome, EachEndGivesItsExitCodeAndARunThatNeverEndedIsIncomplete)
{
    RunOutcome restart = RunOutcome::Complete();
    restart.NeedRestart(true);
    RunOutcome failedWithRestart = RunOutcome::Failure(XString(L"a file left in use"));
    failedWithRestart.NeedRestart(true);
    RunOutcome completedThenFailed = RunOutcome::Complete();
    completedThenFailed.Fail(XString(L"a value never reached the user"));
    RunOutcome failedThenCompleted = RunOutcome::Failure(XString(L"first"));
    failedThenCompleted.Complete(true);
    RunOutcome notReached;
    notReached.Complete(false);
    RunOutcome rolledBackWithRestart = RunOutcome::Failure(XString(L"a destination it cannot use"));
    rolledBackWithRestart.NeedRestartToRollBack();
    RunOutcome cancelledWithRestart;
    cancelledWithRestart.NeedRestartToRollBack();
    struct Case {
        const char* name;
        RunOutcome outcome;
        DWORD exitCode;
    };
    const Case cases[] = {
        {"never said it ended", RunOutcome(), ExitCancelled},
        {"did not reach its end", notReached, ExitCancelled},
        {"completed", RunOutcome::Complete(), ExitCompleted},
        {"completed, a restart pending", restart, ExitRestartRequired},
        {"failed, a restart pending too", failedWithRestart, ExitFailed},
        {"completed, then a step failed", completedThenFailed, ExitFailed},
        {"failed, then reached its end", failedThenCompleted, ExitFailed},
        {"failed, its rollback waiting for a restart", rolledBackWithRestart, ExitRestartToRollBack},
        {"cancelled, its rollback waiting for a restart", cancelledWithRestart, ExitRestartToRollBack},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.outcome.ExitCode(), c.exitCode) << c.name;
}

// A later Fail does not replace the first reason. Each known exit code reads back as the same
// outcome, and an unknown code such as 5 reads back as a failure.
TEST(RunOutcome, TheFirstReasonIsKeptAndExitCodesReadBackAsOutcomes)
{
    RunOutcome outcome = RunOutcome::Failure(XString(L"readme.txt was left in use, not replaced"));
    outcome.Fail(XString(L"a later failure that followed from it"));
    EXPECT_STREQ(outcome.Reason().Text(), L"readme.txt was left in use, not replaced");

    for (DWORD code : {ExitCompleted, ExitRestartRequired, ExitCancelled, ExitFailed, ExitRestartToRollBack})
        EXPECT_EQ(RunOutcome::FromExitCode(code).ExitCode(), code) << "exit code " << code;
    EXPECT_EQ(RunOutcome::FromExitCode(5).ExitCode(), ExitFailed) << "an unknown code is a failure";
}

// Windows took the run's request to restart: a complete run says so with
// 1641; one that failed or was cancelled keeps its own code.
TEST(RunOutcome, ACompleteRunWhoseRestartWindowsTookEndsWith1641)
{
    // Settings() is shared and this test has no SettingsScope, so the flag is cleared again at the
    // end.
    Settings().restartStarted = true;
    EXPECT_EQ(RunOutcome::Complete().ExitCode(), ExitRestartStarted);
    EXPECT_EQ(RunOutcome::Failure(XString(L"a file left in use")).ExitCode(), ExitFailed);
    EXPECT_EQ(RunOutcome().ExitCode(), ExitCancelled);
    Settings().restartStarted = false;
}
