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
// In an unattended run no box is shown: the message is logged and answered
// as the button that ends a step safely would be (see UnattendedAnswer).
int ShowMessage(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);

// A box in answer to the user's own click (Cancel on a visible wizard):
// someone is there to answer it, also in a silent run.
int AskUser(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);

// A silent run has nobody to click: from now on ShowMessage shows nothing.
void SetUnattended(bool unattended);
bool Unattended();

// The answer an unattended message gets: Cancel where it is offered, else
// No, Abort, or OK. A question whose answers are Retry and Cancel ends the
// step as the user's Cancel would, instead of waiting for good.
int UnattendedAnswer(UINT type);

// The reason a run stops: shown as an error, or in a silent run, where
// nothing may wait for a click, written to the log alone ("Stopped: ...").
void ReportStop(const WCHAR* text, const WCHAR* caption, bool silent);
