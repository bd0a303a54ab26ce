/*
 * Splits a command line into arguments the way a program receives them, and tags each argument
 * with its offset in the raw line. Switch parsing and marker lookups are built on top of that
 * split. Marker lookups go back to the raw line through the tag, so a value there can run past the
 * end of its argument. The remaining functions apply the silent, reboot and exit-code flags to
 * Settings(), recover the program's own path and arguments, and test for administrator rights by
 * creating a file.
 */
#include "process/commandline.h"

#include "core/installlog.h"
#include "core/xfile.h"
#include "script/pathmacros.h"
#include "settings/installsettings.h"

#include <cwchar>

namespace {

constexpr int ExecutablePathUnits = 1000;
const WCHAR AdministratorProbe[] = L"<Program Files>\\ZeltoInstaller.TMP";

XString Slice(const WCHAR* from, const WCHAR* to)
{
    XString text;
    text.Assign(from, static_cast<int>(to - from) + 1);
    return text;
}

const WCHAR* Find(const WCHAR* from, WCHAR c)
{
    return std::wcschr(from, c);
}

bool IsBlank(WCHAR c)
{
    return c == L' ' || c == L'\t';
}

bool StartsWith(const WCHAR* text, const WCHAR* prefix, bool ignoreCase = false)
{
    const size_t length = std::wcslen(prefix);
    return (ignoreCase ? _wcsnicmp(text, prefix, length) : std::wcsncmp(text, prefix, length)) == 0;
}

// The program's path: up to the closing quote when it starts with one, else
// up to the first blank; quotes and backslashes mean nothing else there.
const WCHAR* PastProgram(const WCHAR* line)
{
    // With no closing quote, the whole line counts as the program, so no arguments follow.
    if (*line == L'"') {
        const WCHAR* closing = Find(line + 1, L'"');
        return closing ? closing + 1 : line + std::wcslen(line);
    }
    while (*line && !IsBlank(*line))
        ++line;
    return line;
}

// One argument from `at` on, as the program receives it: blanks end it
// outside quotes; 2n backslashes before a quote give n and the quote opens
// or closes a quoted part, 2n + 1 give n and a quote; "" inside a quoted
// part gives a quote; other backslashes stay. `at` moves past it.
XString NextArgument(const WCHAR*& at, XBuffer& scratch)
{
    // The scratch buffer is sized to the whole line, and no argument is longer than the line, so
    // every argument fits.
    WCHAR* out = reinterpret_cast<WCHAR*>(scratch.Data());
    WCHAR* put = out;
    bool quoted = false;
    while (*at && (quoted || !IsBlank(*at))) {
        if (*at == L'\\') {
            const WCHAR* run = at;
            while (*at == L'\\')
                ++at;
            const ptrdiff_t count = at - run;
            if (*at != L'"') {
                for (ptrdiff_t i = 0; i < count; ++i)
                    *put++ = L'\\';
                // The character after the run is left in place; the next loop pass handles it, so
                // a blank still ends the argument.
                continue;
            }
            // For example, `a\\\"b` has three backslashes before a quote: one backslash is kept
            // and the quote becomes literal, giving `a\"b`.
            for (ptrdiff_t i = 0; i < count / 2; ++i)
                *put++ = L'\\';
            if (count % 2 == 1) {
                *put++ = L'"';
                ++at;
            }
        } else if (*at == L'"') {
            // A doubled quote inside a quoted part yields one quote, and the quoted part stays
            // open.
            if (quoted && at[1] == L'"') {
                *put++ = L'"';
                at += 2;
            } else {
                quoted = !quoted;
                ++at;
            }
        } else {
            *put++ = *at++;
        }
    }
    return Slice(out, put);
}

} // namespace

void SplitArguments(const WCHAR* line, XStringList& arguments)
{
    arguments.DeleteAll();
    XBuffer scratch;
    // If the buffer cannot be allocated, the list stays empty.
    if (!scratch.Resize(static_cast<uint32_t>((std::wcslen(line) + 1) * sizeof(WCHAR)), true))
        return;
    const WCHAR* at = PastProgram(line);
    for (;;) {
        while (IsBlank(*at))
            ++at;
        if (*at == 0)
            return;
        // The tag records where the argument starts in the raw line; RestAfterArgument uses it to
        // read the unsplit text.
        const int32_t start = static_cast<int32_t>(at - line);
        arguments.AddString(NextArgument(at, scratch), start);
    }
}

namespace {

// The line after `marker` where an argument starts with it (inside the
// argument's opening quote, if it has one), or null.
const WCHAR* RestAfterArgument(const WCHAR* line, const WCHAR* marker)
{
    XStringList arguments;
    SplitArguments(line, arguments);
    for (int i = 0; i < arguments.Count(); ++i) {
        // The rest of the raw line is returned, not only this argument: for `"--uninstall=C:\a
        // b"`, the rest is `C:\a b"`.
        const WCHAR* at = line + arguments.Get(i)->Tag;
        if (*at == L'"')
            ++at;
        if (StartsWith(at, marker))
            return at + std::wcslen(marker);
    }
    return nullptr;
}

void DropTrailing(XString& text, WCHAR c)
{
    // Positions count from 1 here: CharAt(Length()) is the last unit.
    if (!text.IsEmpty() && text.CharAt(text.Length()) == c)
        text.DropLast(1);
}

// A value that starts with a quote ends at its closing quote (a path holds
// none), and what follows it are switches ("--uninstall="..." --silent", as
// management tools append them); an unquoted one runs to the end of the
// line, spaces and all, as it always did.
XString ValueAt(const WCHAR* rest)
{
    if (*rest == L'"') {
        const WCHAR* closing = Find(rest + 1, L'"');
        return closing ? Slice(rest + 1, closing) : XString(rest + 1);
    }
    XString value(rest);
    // The unquoted branch drops one trailing quote, so `C:\a b"` from the example above becomes
    // `C:\a b`.
    DropTrailing(value, L'"');
    return value;
}

} // namespace

void SwitchList::Clear()
{
    names.DeleteAll();
    values.DeleteAll();
}

int SwitchList::IndexOfIsElevated() const
{
    for (int i = 0; i < names.Count(); ++i) {
        if (names.Get(i)->Compare(L"IsElevated", true) == 0)
            return i;
    }
    return -1;
}

void ParseSwitches(const WCHAR* line, SwitchList& switches)
{
    switches.Clear();
    XStringList arguments;
    SplitArguments(line, arguments);
    for (int i = 0; i < arguments.Count(); ++i) {
        const XString& argument = *arguments.Get(i);
        const WCHAR* name = argument.Text();
        if (*name != L'-')
            continue;
        // One or two leading dashes are dropped; an empty name, as in `--` or `-=x`, is skipped.
        name += name[1] == L'-' ? 2 : 1;
        const WCHAR* equals = Find(name, L'=');
        const WCHAR* nameEnd = equals ? equals : name + std::wcslen(name);
        if (nameEnd == name)
            continue;
        switches.names.AddString(Slice(name, nameEnd));
        // The value is everything after the first `=`; with no `=` it is empty, so names and
        // values stay aligned by index.
        switches.values.AddString(equals ? equals + 1 : L"");
    }
}

bool TakeOverHandBackPath(const SwitchList& switches)
{
    int index = switches.IndexOfIsElevated();
    // The path is cleared when the switch is absent, so an earlier value does not carry over.
    Settings().handBackPath.Assign(index >= 0 ? switches.values.Get(index)->Text() : L"");
    return index >= 0;
}

bool HasArgument(const WCHAR* commandLine, const WCHAR* argument)
{
    XStringList arguments;
    SplitArguments(commandLine, arguments);
    return arguments.Contains(argument, false);
}

void ApplyCommandLineFlags(const WCHAR* commandLine)
{
    // Passive implies silent, and also records passive.
    const bool passive = HasArgument(commandLine, PassiveSwitch);
    if (passive || HasArgument(commandLine, L"<Silent>") || HasArgument(commandLine, SilentSwitch)) {
        Settings().silent = true;
        Settings().passive = passive;
        SetUnattended(true);
    }
    if (HasArgument(commandLine, L"--noautoreboot"))
        Settings().autoReboot = false;
    if (WantsExitCode(commandLine))
        Settings().exitCodeWanted = true;
}

bool WantsExitCode(const WCHAR* commandLine)
{
    return HasArgument(commandLine, ExitCodeSwitch);
}

bool IsUninstallCommandLine(const WCHAR* commandLine)
{
    return RestAfterArgument(commandLine, L"<uninstall>") || RestAfterArgument(commandLine, L"--uninstall=");
}

XString RecordPathFromCommand(const WCHAR* commandLine)
{
    XString path;
    // `<uninstall>` takes precedence; `--uninstall=` is read only when that gives an empty path.
    if (const WCHAR* rest = RestAfterArgument(commandLine, L"<uninstall>"))
        path = ValueAt(rest);
    if (path.IsEmpty()) {
        if (const WCHAR* rest = RestAfterArgument(commandLine, L"--uninstall="))
            path = ValueAt(rest);
    }
    return path;
}

XString CommandLineInstallFolder(const WCHAR* commandLine)
{
    if (const WCHAR* rest = RestAfterArgument(commandLine, L"--installto"))
        return ValueAt(*rest == L'=' ? rest + 1 : rest);
    if (const WCHAR* rest = RestAfterArgument(commandLine, L"<installto>"))
        return XString(rest);
    return XString();
}

XString LogPathFromCommand(const WCHAR* commandLine)
{
    const WCHAR marker[] = L"--log=";
    XStringList arguments;
    SplitArguments(commandLine, arguments);
    for (int i = 0; i < arguments.Count(); ++i) {
        if (StartsWith(arguments.Get(i)->Text(), marker))
            return arguments.Get(i)->MidFrom(static_cast<int>(std::wcslen(marker)) + 1);
    }
    return XString();
}

XString OwnExecutablePath()
{
    WCHAR path[ExecutablePathUnits] = {};
    GetModuleFileNameW(nullptr, path, ExecutablePathUnits);
    if (path[0] != L'"')
        return XString(path);
    const WCHAR* closing = Find(path + 1, L'"');
    return closing ? Slice(path + 1, closing) : XString(path + 1);
}

XString OwnArguments(const WCHAR* commandLine)
{
    const WCHAR* rest = commandLine;
    if (*commandLine == L'"') {
        const WCHAR* closing = Find(commandLine + 1, L'"');
        if (closing)
            rest = closing + 1;
    } else if (*commandLine != 0) {
        // For an unquoted program, the search for a space starts after its first unit.
        const WCHAR* space = Find(commandLine + 1, L' ');
        if (space)
            rest = space + 1;
    }
    XString arguments(rest);
    // Trailing spaces are dropped here, then leading blanks by TrimLeft.
    while (!arguments.IsEmpty() && arguments.CharAt(arguments.Length()) == L' ')
        arguments.DropLast(1);
    arguments.TrimLeft();
    return arguments;
}

bool HasAdministratorRights()
{
    XString probe(AdministratorProbe);
    ExpandMacros(probe);
    bool writable = false;
    {
        XFile file(probe);
        // CREATE_ALWAYS creates or truncates the probe, so opening it shows the folder is
        // writable; the scope closes the file before DeleteFileW removes it.
        file.Open(GENERIC_WRITE, CREATE_ALWAYS, false);
        writable = file.IsOpen();
    }
    DeleteFileW(probe);
    return writable;
}
