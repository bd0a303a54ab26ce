// The messages of a run: shown and logged, or in a silent run only logged
// and answered as the step's safe way out.
#include "core/installlog.h"

#include "msgbox.h"
#include "testfiles.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>

TEST(UnattendedMessages, AreAnsweredWithTheWayOutEachBoxOffers)
{
    struct Case {
        const char* buttons;
        UINT type;
        int answer;
    };
    const Case cases[] = {
        {"OK", MB_OK | MB_ICONERROR, IDOK},
        {"OK, Cancel", MB_OKCANCEL, IDCANCEL},
        {"Retry, Cancel", MB_RETRYCANCEL | MB_ICONERROR | MB_DEFBUTTON2, IDCANCEL},
        {"Yes, No", MB_YESNO | MB_ICONQUESTION, IDNO},
        {"Yes, No, Cancel", MB_YESNOCANCEL, IDCANCEL},
        {"Abort, Retry, Ignore", MB_ABORTRETRYIGNORE, IDABORT},
        {"Cancel, Try Again, Continue", MB_CANCELTRYCONTINUE, IDCANCEL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnattendedAnswer(c.type), c.answer) << c.buttons;
}

// Nothing is shown (an unscripted box would be reported by the answerer);
// the log says what was not shown and how it was taken.
TEST(UnattendedMessages, ShowNoBoxAndAreWrittenToTheLog)
{
    ScratchFolder scratch;
    const std::wstring log = scratch / L"run.log";
    ASSERT_TRUE(OpenInstallLog(XString(log.c_str())));
    BoxAnswerer user({});
    SetUnattended(true);
    const int answer = ShowMessage(nullptr, L"Cannot install 'x'\r\nsecond line", L"Setup", MB_RETRYCANCEL);
    SetUnattended(false);
    EXPECT_EQ(user.Finish(), std::vector<ShownBox>());
    EXPECT_EQ(answer, IDCANCEL);
    const std::string logged = ReadBytes(log);
    EXPECT_NE(
        logged.find("] Message \"Cannot install 'x' / second line\" not shown in a silent run; taken as Cancel\r\n"),
        std::string::npos)
        << logged;
}
