// The installer's two processes: the user's process (the parent) starts a
// copy of itself with administrator rights and, while the copy runs,
// carries out what the copy hands back to be done as the user: values
// under HKEY_CURRENT_USER and programs run with the user's rights.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"

#include <windows.h>

// The focus window hides this long after the copy has started.
constexpr DWORD FocusWindowShownMs = 5000;

// Said by setup and the uninstaller of an install for one user when they
// were started with the rights the consent prompt gives, which they refuse.
inline constexpr WCHAR ForOneUserRaisedMessage[] =
    L"This application is installed for one user: start this program without administrator rights (not with "
    L"\"Run as administrator\").\r\n\r\nNothing has been changed.";

// Windows XP and Server 2003: their elevation dialog lets the user pick
// another account instead of asking for consent.
bool OffersAccountChoice();
// `--IsElevated="<hand-back path>" <the parent's own arguments>`: the copy
// gets every switch of the parent, "--silent" included.
XString InstallerRelaunchParameters(const XString& handBackPath, const WCHAR* commandLine);

// Starts `program` with `parameters`, with the consent prompt ("runas")
// unless this process has administrator rights already, and waits for it,
// replaying the hand-back file once a second and hiding the focus window
// (if any) after five seconds; the thread's window messages are answered
// all the while, also while a handed-back program is waited for. False
// when the copy could not be started (the user declined, say); nothing is
// shown then. `exitCode` gets the copy's exit code.
bool RelaunchElevated(const XString& program, const XString& parameters, const XString& handBackPath, HWND focusWindow,
    DWORD& exitCode);

// The parent's part of one hand-back block: "[run]" runs the program as
// the user (waited for when line 4 is a number other than 0); the two
// "[setreg_hkcu_...]" blocks write the value under HKEY_CURRENT_USER.
void CarryOutHandBackBlock(const XStringList& block);

// The parent, once the install source is prepared: shows `focusWindow`'s
// notice where Windows lets the user pick another account, relaunches,
// replays a last time and deletes the hand-back file. Returns the copy's
// exit code, or ExitFailed when it could not be started. `moreSwitches`
// (" --force32bit", say) are added to the copy's command line.
DWORD RunElevatedCopy(HWND focusWindow, const WCHAR* moreSwitches = L"");
