// Container setups: the payload carries complete inner installers (each a
// setup.exe of this system) instead of application files. The elevated
// copy picks those that suit the machine (a 32-bit or a 64-bit build),
// shows the script's messages and runs the chosen ones one after another
// from its private folder, each waited for and itself an elevated copy;
// what they hand back for the user it passes on to the user's process.
// It shows no wizard.
#pragma once

#include "core/xstring.h"
#include "core/xthread.h"

// True when the setup script has "[InstallContainer]" and the inner
// installers have been run; false otherwise (also without a script).
// `exitCode` gets the first non-zero exit code of the inner installers
// (which get "--exitcode" when the container has it), ExitCancelled when
// a question was answered No or the run was stopped, else 0.
bool RunContainerMode(DWORD& exitCode);
// Whether the setup script has "[InstallContainer]".
bool IsContainerSetup();
// The worker routine of RunContainerMode.
void ContainerInstallRoutine(XEvent* stopEvent, void* unused);
// True when a "{force32bitinstallif}" message names a file that is in the
// folder an earlier installation remembered under that value name.
bool ForceThirtyTwoBit();

// Which inner installers run.
struct ContainerChoice {
    bool has64BitBuild = false;
    bool use32Bit = false;
    bool use64Bit = false;
    bool force32Bit = false;
};

// The choice for this archive and machine: the command line ("--force32bit"),
// the right Shift key, 64-bit Windows and the script's force message.
ContainerChoice ChooseBuild(bool has64BitBuild, const WCHAR* commandLine, bool rightShiftDown, bool wow64,
    bool forcedByScript);
// An item that is run: every item but the setup files ("setup.*").
bool IsInnerInstaller(const XString& itemName);
// Whether the choice runs this inner installer.
bool Runs(const ContainerChoice& choice, const XString& itemName);
