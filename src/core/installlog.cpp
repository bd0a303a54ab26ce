/*
 * Keeps one process-wide log handle open for appending and writes each event as a single
 * timestamped UTF-8 line. It also routes message boxes through the log: ShowMessage either asks
 * through AskUser, or, once SetUnattended(true) has been called, answers at once without showing
 * anything. Until OpenInstallLog succeeds, LogEvent drops every event.
 */
#include "core/installlog.h"

#include <cstdarg>
#include <memory>

namespace {

// The log's handle, closed when the process ends.
class LogFile {
public:
    ~LogFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }

    bool Open(const XString& path)
    {
        // Appending writes land at the end of the file whoever else appends,
        // so whole lines from both processes never mix.
        handle_ = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
    }

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    void WriteLine(const XString& event)
    {
        // One event, one line, whatever a command line or a path held.
        XString text(event);
        text.Replace(L"\r", L" ", false);
        text.Replace(L"\n", L" ", false);
        SYSTEMTIME now;
        GetLocalTime(&now);
        // The process id in brackets tells lines of the user's process from those of its elevated
        // copy.
        XString line = XString::Formatted(L"%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] %s\r\n", now.wYear, now.wMonth,
            now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId(), text.Text());
        // The first call only sizes the UTF-8 text; passing line.Length() instead of -1 keeps the
        // terminator out, so no zero byte reaches the file.
        const int size = WideCharToMultiByte(CP_UTF8, 0, line, line.Length(), nullptr, 0, nullptr, nullptr);
        // A failed conversion drops the line without a trace.
        if (size <= 0)
            return;
        std::unique_ptr<char[]> bytes(new char[size]);
        WideCharToMultiByte(CP_UTF8, 0, line, line.Length(), bytes.get(), size, nullptr, nullptr);
        DWORD written = 0;
        // One WriteFile per line keeps each line a single append; a write error is ignored.
        WriteFile(handle_, bytes.get(), static_cast<DWORD>(size), &written, nullptr);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Destroyed at process exit, which closes the handle.
LogFile theLog;
bool unattendedRun = false;

const WCHAR* AnswerName(int answer)
{
    switch (answer) {
    case IDOK:
        return L"OK";
    case IDCANCEL:
        return L"Cancel";
    case IDYES:
        return L"Yes";
    case IDNO:
        return L"No";
    case IDRETRY:
        return L"Retry";
    case IDABORT:
        return L"Abort";
    case IDIGNORE:
        return L"Ignore";
    default:
        // Zero, which MessageBoxW returns on failure, and any other code are logged as "none".
        return L"none";
    }
}

// A message's lines as one line of the log.
XString OneLine(const WCHAR* text)
{
    XString line(text ? text : L"");
    // Only "\r\n" pairs become " / "; a lone '\r' or '\n' is turned into a space later by
    // WriteLine.
    line.Replace(L"\r\n", L" / ", false);
    return line;
}

} // namespace

bool OpenInstallLog(const XString& path)
{
    return theLog.Open(path);
}

bool InstallLogOpen()
{
    return theLog.IsOpen();
}

void LogEvent(const WCHAR* format, ...)
{
    if (!theLog.IsOpen())
        return;
    va_list args;
    va_start(args, format);
    XString text;
    text.FormatArgs(format, args);
    va_end(args);
    theLog.WriteLine(text);
}

void SetUnattended(bool unattended)
{
    unattendedRun = unattended;
}

bool Unattended()
{
    return unattendedRun;
}

int UnattendedAnswer(UINT type)
{
    // Only the button-set bits count, so icon and default-button flags make no difference:
    // MB_YESNO | MB_ICONQUESTION gives IDNO.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNOCANCEL:
    case MB_CANCELTRYCONTINUE:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        // MB_OK, and any button set not listed above, gets IDOK.
        return IDOK;
    }
}

int ShowMessage(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type)
{
    if (unattendedRun) {
        const int answer = UnattendedAnswer(type);
        LogEvent(L"Message \"%s\" not shown in a silent run; taken as %s", OneLine(text).Text(), AnswerName(answer));
        return answer;
    }
    return AskUser(owner, text, caption, type);
}

int AskUser(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type)
{
    // The answer is logged after the box closes, so the line's time is when the user answered.
    const int answer = MessageBoxW(owner, text, caption, type);
    LogEvent(L"Message \"%s\" answered %s", OneLine(text).Text(), AnswerName(answer));
    return answer;
}

void ReportStop(const WCHAR* text, const WCHAR* caption, bool silent)
{
    if (silent)
        LogEvent(L"Stopped: %s", OneLine(text).Text());
    else
        ShowMessage(nullptr, text, caption, MB_OK | MB_ICONERROR);
}
