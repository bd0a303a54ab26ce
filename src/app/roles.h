// The install roles the runtime's entry hands over to, once neither the
// uninstaller nor a container setup took the run.
#pragma once

#include "core/xstring.h"
#include "process/commandline.h"

#include <windows.h>

// The elevated copy: the install wizard, run to its end. Returns the run's
// exit code.
DWORD RunInstallWizard();
// Who the run installs for: "[Install For]" of the script; with "either",
// "--scope=user" or "--scope=machine", else the scope of an installed
// copy, else the machine in a silent run or when the user can give
// administrator rights, else the user. Refused, with the reason, when the
// command line asks for a scope the script does not allow. A copy of the
// project installed for the other scope is offered for removal first;
// Cancel there ends the run (Cancelled), and a silent run that did not
// choose its scope stops there, said in the log (Stopped).
enum class RunScope { Machine, User, Refused, Cancelled, Stopped };
RunScope ChooseInstallScope(const SwitchList& switches, XString& refusal);
// An install for the user alone: the wizard in this process, with the
// user's rights; nothing asks for administrator rights. Returns the run's
// exit code.
DWORD RunForUserAlone();

// One install or uninstall at a time on the machine, as Windows Installer
// keeps it: a machine-wide lock held by the process the user or a tool
// started, for its whole run (its elevated copy and a container's inner
// installers run under it). TakeOneRun waits a short while for a run that
// holds it, and is false when that did not end; one that died leaves it
// to the next. LetOneRunGo gives it back.
bool TakeOneRun();
void LetOneRunGo();
inline constexpr WCHAR AnotherRunMessage[] =
    L"Another installation is in progress. Wait until it has finished, then try again.";

// The non-elevated parent: starts the elevated copy and carries out what
// it hands back until it ends. Returns the copy's exit code.
DWORD RelaunchElevatedAndReplay();
