// The install log a management tool asks for with "--log=FILE": one UTF-8
// line per event, with the local time to the millisecond and the process
// id, appended by every process of the run (the user's process and its
// elevated copy write to the same file).
#pragma once

#include "core/xstring.h"

#include <windows.h>

// Opens (or creates) the log for appending, shared with the other process
// of the run. False when it cannot be written; the run goes on without it.
bool OpenInstallLog(const XString& path);
bool InstallLogOpen();

// One line: the event, formatted as XString::Format formats. Nothing
// happens without an open log.
void LogEvent(const WCHAR* format, ...);

// MessageBoxW, with the text shown and the answer given written to the log.
int ShowMessage(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);

// The reason a run stops: shown as an error, or in a silent run, where
// nothing may wait for a click, written to the log alone ("Stopped: ...").
void ReportStop(const WCHAR* text, const WCHAR* caption, bool silent);
