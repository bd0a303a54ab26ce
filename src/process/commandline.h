// The installer's command line, split into arguments as the system splits
// it for any program (CommandLineToArgvW's rules). A switch is a whole
// argument, matched case-sensitively: text inside another argument's value
// (a quoted path with " --silent" in it, say) is never a switch.
// "--installto" and "--uninstall=" take the rest of the line from the
// argument they start.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"

// Names and values of the dashed switches, in command-line order.
struct SwitchList {
    XStringList names;
    XStringList values;

    void Clear();
    int Count() const { return names.Count(); }
    // Index of the first switch named "IsElevated" in any letter case, or -1.
    int IndexOfIsElevated() const;
};

// The arguments after the program, as CommandLineToArgvW gives them; each
// one's Tag is the index in the line at which it starts.
void SplitArguments(const WCHAR* commandLine, XStringList& arguments);

// Every argument after the program that starts with one or two dashes:
// its name up to "=", its value after it.
void ParseSwitches(const WCHAR* commandLine, SwitchList& switches);

// The elevated copy's hand-back path becomes the "IsElevated" value (empty
// without the switch); true when the switch is there.
bool TakeOverHandBackPath(const SwitchList& switches);

inline constexpr WCHAR SilentSwitch[] = L"--silent";
inline constexpr WCHAR ExitCodeSwitch[] = L"--exitcode";
inline constexpr WCHAR PassiveSwitch[] = L"--passive";

// Whether an argument after the program is exactly `argument`.
bool HasArgument(const WCHAR* commandLine, const WCHAR* argument);

// Sets the silent flag for "<Silent>" or "--silent", clears the
// auto-reboot flag for "--noautoreboot" and notes "--exitcode".
void ApplyCommandLineFlags(const WCHAR* commandLine);

// "--exitcode": the run ends with the code of its outcome instead of 0.
bool WantsExitCode(const WCHAR* commandLine);

// Uninstall mode: an argument starts with "<uninstall>" or "--uninstall=".
bool IsUninstallCommandLine(const WCHAR* commandLine);
// The uninstall record path in an uninstall command line (the uninstaller's
// own, or an "UninstallString"): the value after the argument
// "<uninstall>", or after "--uninstall=" when that gives nothing. A quoted
// value ends at its closing quote, and switches may follow it; an unquoted
// one is the rest of the line (a trailing double quote removed).
XString RecordPathFromCommand(const WCHAR* commandLine);

// The install folder given on the command line, empty when none is: the
// value after an argument that starts with "--installto" (an "=" dropped;
// quoted or not, as for the record path above), else the rest of the line
// after "<installto>".
XString CommandLineInstallFolder(const WCHAR* commandLine);

// The install log's path: the rest of the first argument that starts with
// "--log=" (quote it when the path has spaces); empty without it.
XString LogPathFromCommand(const WCHAR* commandLine);

// The running executable's path, for relaunching it.
XString OwnExecutablePath();
// The command line without the program path, trimmed of spaces.
XString OwnArguments(const WCHAR* commandLine);

// Whether this process can write to the program folder, which the
// installer takes as having administrator rights.
bool HasAdministratorRights();
