// zelto-pack: builds a setup executable from a project folder.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "inspect.h"
#include "packer.h"
#include "winget.h"

namespace fs = std::filesystem;

namespace {

// Printed by -h and --help, followed by the guides folder. Its exit statuses are those the code
// returns: 2 from UsageError, 0 or 1 from Run.
const char Usage[] = "usage: zelto-pack [OPTIONS] -o OUT.exe [--] PROJECT_DIR\n"
                     "       zelto-pack --check [--strict] [--icon FILE] [--version-info FILE] PROJECT_DIR\n"
                     "       zelto-pack --list SETUP.exe\n"
                     "       zelto-pack --extract SETUP.exe DIR\n"
                     "\n"
                     "Packs PROJECT_DIR into a copy of the setup runtime: setup.dat, the optional\n"
                     "setup.lic and setup.bmp, and every file the script names (a container: every\n"
                     "file); the other files are left out, named in a note. Files in subfolders are\n"
                     "named with backslashes, as the script names them (sub/tool.exe is the item\n"
                     "sub\\tool.exe). A symbolic link out of the folder is an error.\n"
                     "\n"
                     "  -o, --output FILE  the setup executable to write (also --output=FILE,\n"
                     "                     -oFILE)\n"
                     "  --stub FILE        the runtime to copy (default: zelto-setup.exe next to\n"
                     "                     zelto-pack, else in ../share/zelto-pack/ from it)\n"
                     "  --icon FILE.ico    the setup's icon, as Windows shows it for the file\n"
                     "  --version-info FILE\n"
                     "                     the setup's version information, from lines\n"
                     "                     \"Key = value\": ProductName, CompanyName,\n"
                     "                     FileDescription, LegalCopyright, FileVersion and\n"
                     "                     ProductVersion (four numbers, as in 1.2.0.0), ...\n"
                     "  --sign-command CMD run CMD on the uninstaller the setup carries, then on\n"
                     "                     the setup, {} in it standing for the file to sign:\n"
                     "                     --sign-command 'osslsigncode sign ... -in {} -out {}.s\n"
                     "                     && mv {}.s {}'\n"
                     "  --check            read the folder, the script and the files above,\n"
                     "                     report every mistake and write nothing\n"
                     "  --list SETUP.exe   list the items of a setup (size, stream size, coding),\n"
                     "                     its project and version, the runtime's version, whether\n"
                     "                     it is signed and whether every sum holds\n"
                     "  --extract SETUP.exe DIR\n"
                     "                     write every item of a setup below DIR, as the installer\n"
                     "                     unpacks it (backslashes in names become folders)\n"
                     "  -1 ... -9          compression: -1 fastest, -9 smallest (the default)\n"
                     "  --fast             the same as -1, for quick test builds\n"
                     "  --no-store         code every file with LZMA, even one that coding would\n"
                     "                     not make 2 % smaller (by default such files are stored)\n"
                     "  --strict           mistakes in the script are errors, not warnings\n"
                     "  --allow-script-errors\n"
                     "                     write the setup although setup.dat has mistakes that\n"
                     "                     break the install (they are then warnings); for\n"
                     "                     testing how the installer copes with such a script\n"
                     "  -j, --jobs N       compress at most N files at once (default: one per\n"
                     "                     processor core; also -jN)\n"
                     "  --winget DIR       also write a winget manifest for the setup into DIR\n"
                     "                     (version, installer and en-US locale files)\n"
                     "  --winget-id ID     its PackageIdentifier (default: Publisher.Project\n"
                     "                     from the script, spaces removed)\n"
                     "  --winget-url URL   its InstallerUrl, the setup's download address\n"
                     "  -q, --quiet        no progress bar and no summary\n"
                     "  -h, --help         this text\n"
                     "  --version          the packer's version\n"
                     "  --                 what follows is the project folder, even if it starts\n"
                     "                     with a dash\n"
                     "Short options may be bundled, as in -q9 or -qo OUT.exe.\n"
                     "\n"
                     "Messages name the file and line they are about, as compilers do:\n"
                     "  project/setup.dat:12: warning: ...\n"
                     "Exit status: 0 when the setup was written (or, with --check, nothing is\n"
                     "wrong), 1 when packing failed (or --check found an error, or with --strict\n"
                     "a warning), 2 for a mistake on the command line. --list and --extract exit\n"
                     "with 1 when the setup cannot be read, a sum does not hold or a name would\n"
                     "leave DIR.\n";

// Filled by ReadArguments from the arguments alone. ParseCommandLine then checks which task it
// makes and fills in the default stub, and Run copies the packing fields into PackOptions.
struct CommandLine {
    // The one positional argument: the project folder when packing or checking, the target folder
    // with --extract, and refused with --list.
    fs::path project;
    fs::path output;
    fs::path stub;
    fs::path icon;
    fs::path versionInfo;
    fs::path list; // --list: the setup to look into
    fs::path extract; // --extract: the setup to unpack into `project`
    // Set by -1 to -9 and by --fast; the last one given wins, as each simply overwrites it.
    int level = pack::StrongestLevel;
    bool check = false;
    bool strict = false;
    bool allowScriptErrors = false;
    bool quiet = false;
    // Cleared by --no-store and passed on as PackOptions::store.
    bool store = true;
    // ParseJobs never yields 0, so 0 here means -j was not given.
    unsigned jobs = 0;
    pack::WingetOptions winget; // --winget DIR, --winget-id, --winget-url
    std::string signCommand; // --sign-command
};

// Run shows the progress bar only when this holds for both stderr and stdout.
bool IsTerminal(FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// The folder of the running packer, where the runtime is installed beside it.
fs::path OwnFolder(const fs::path& argument0)
{
    // The error code keeps read_symlink and absolute from throwing; when reading the link fails,
    // the next source is tried.
    std::error_code ec;
#ifdef _WIN32
    // _wpgmptr is the full path of the running executable when the C runtime has set it.
    if (_wpgmptr)
        return fs::path(_wpgmptr).parent_path();
#else
    // /proc/self/exe links to the running executable, so this works however the packer was
    // started, through a symbolic link included.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self.parent_path();
#endif
    // Last resort: argv[0] made absolute against the current folder.
    return fs::absolute(argument0, ec).parent_path();
}

// The runtime the packer copies by default: beside the packer (a build
// folder, the Windows zip), else in the data folder of the prefix the
// packer is installed into (<prefix>/bin/zelto-pack and
// <prefix>/share/zelto-pack/zelto-setup.exe). When neither is there, the
// one beside, which the error then names.
fs::path DefaultStub(const fs::path& packerFolder)
{
    // Example: with the packer at /usr/bin/zelto-pack and no /usr/bin/zelto-setup.exe,
    // /usr/share/zelto-pack/zelto-setup.exe is returned if it exists. Otherwise
    // /usr/bin/zelto-setup.exe is returned, and a missing-file error names the path beside the
    // packer.
    const fs::path beside = packerFolder / "zelto-setup.exe";
    const fs::path installed = packerFolder.parent_path() / "share" / "zelto-pack" / "zelto-setup.exe";
    std::error_code ec;
    if (!fs::exists(beside, ec) && fs::exists(installed, ec))
        return installed;
    return beside;
}

// Where the guides are: installed with the packer (<prefix>/share/doc/
// zelto-pack), in docs beside it (the Windows zip), else where the Debian
// package puts them.
std::string GuidesFolder(const fs::path& packerFolder)
{
    // Each folder counts only if it holds packer.md, and they are tried in this order, so an
    // installed copy wins over a docs folder beside the packer.
    const fs::path besides[] = {packerFolder.parent_path() / "share" / "doc" / "zelto-pack", packerFolder / "docs"};
    std::error_code ec;
    // weakly_canonical resolves symbolic links and dot steps in the folder shown to the user.
    for (const fs::path& folder : besides)
        if (fs::exists(folder / "packer.md", ec))
            return fs::weakly_canonical(folder, ec).u8string();
    // Returned without checking when neither folder holds packer.md.
    return "/usr/share/doc/zelto-pack";
}

// Ends the process with status 2 at once, so callers need no error path. It runs while the
// arguments are parsed, before Run's try block.
[[noreturn]] void UsageError(const std::string& text)
{
    std::cerr << "zelto-pack: " << text << "\n"
              << "Try 'zelto-pack --help'.\n";
    std::exit(2);
}

unsigned ParseJobs(const std::string& count)
{
    // strtoul stops at the first non-digit, so *end catches trailing text such as "8x". The range
    // check rejects "0", and also a negative count, which strtoul wraps to a huge value.
    char* end = nullptr;
    const unsigned long jobs = std::strtoul(count.c_str(), &end, 10);
    if (count.empty() || *end || jobs == 0 || jobs > 1024)
        UsageError("--jobs needs a number from 1 to 1024");
    // At most 1024 here, so it fits in unsigned.
    return static_cast<unsigned>(jobs);
}

// An option as the user may write it, short ("-o"), long ("--output") or
// both. One that takes a value gets it attached ("-oFILE", "--output=FILE")
// or as the next argument ("-o FILE").
struct Option {
    // Null when the option has no short form; every entry below has a long one.
    const char* shortName;
    const char* longName;
    bool takesValue;
    // Receives the option's value, or an empty string for an option that takes none. It may end
    // the process through UsageError or exit.
    void (*apply)(CommandLine& line, const std::string& value);
};

// -1 to -9, the compression levels, are read apart.
const Option Options[] = {
    {"-h", "--help", false,
        [](CommandLine&, const std::string&) {
            // Handled while the arguments are read: the process exits with 0 at once, so later
            // arguments are never checked.
            std::cout << Usage << "\nThe guides: packer.md (this packer), setup-script.md (setup.dat) and more in\n"
                      << GuidesFolder(OwnFolder({})) << "; also man zelto-pack.\n";
            std::exit(0);
        }},
    {nullptr, "--version", false,
        [](CommandLine&, const std::string&) {
            // ZELTO_VERSION must expand to a string literal, since it is joined to the literals
            // around it.
            std::cout << "zelto-pack " ZELTO_VERSION "\n";
            std::exit(0);
        }},
    {"-o", "--output", true, [](CommandLine& line, const std::string& value) { line.output = fs::u8path(value); }},
    {nullptr, "--stub", true, [](CommandLine& line, const std::string& value) { line.stub = fs::u8path(value); }},
    {nullptr, "--icon", true, [](CommandLine& line, const std::string& value) { line.icon = fs::u8path(value); }},
    {nullptr, "--version-info", true,
        [](CommandLine& line, const std::string& value) { line.versionInfo = fs::u8path(value); }},
    {nullptr, "--sign-command", true,
        [](CommandLine& line, const std::string& value) {
            // Checked when the option is read, so a command without the placeholder is a usage
            // error with status 2.
            if (value.find("{}") == std::string::npos)
                UsageError("--sign-command needs {} where the path of the file to sign goes");
            line.signCommand = value;
        }},
    {nullptr, "--list", true, [](CommandLine& line, const std::string& value) { line.list = fs::u8path(value); }},
    {nullptr, "--extract", true, [](CommandLine& line, const std::string& value) { line.extract = fs::u8path(value); }},
    {nullptr, "--check", false, [](CommandLine& line, const std::string&) { line.check = true; }},
    {"-j", "--jobs", true, [](CommandLine& line, const std::string& value) { line.jobs = ParseJobs(value); }},
    {nullptr, "--fast", false, [](CommandLine& line, const std::string&) { line.level = pack::FastestLevel; }},
    {nullptr, "--no-store", false, [](CommandLine& line, const std::string&) { line.store = false; }},
    {nullptr, "--strict", false, [](CommandLine& line, const std::string&) { line.strict = true; }},
    {nullptr, "--allow-script-errors", false,
        [](CommandLine& line, const std::string&) { line.allowScriptErrors = true; }},
    {"-q", "--quiet", false, [](CommandLine& line, const std::string&) { line.quiet = true; }},
    {nullptr, "--winget", true,
        [](CommandLine& line, const std::string& value) { line.winget.folder = fs::u8path(value); }},
    {nullptr, "--winget-id", true, [](CommandLine& line, const std::string& value) { line.winget.id = value; }},
    {nullptr, "--winget-url", true, [](CommandLine& line, const std::string& value) { line.winget.url = value; }},
};

// A linear search by either spelling. It returns null for unknown names and for the level options,
// which ApplyOption handles before calling it.
const Option* FindOption(const std::string& name)
{
    for (const Option& option : Options)
        if ((option.shortName && name == option.shortName) || (option.longName && name == option.longName))
            return &option;
    return nullptr;
}

bool IsLevelOption(const std::string& name)
{
    // Only -1 to -9: "-0" is no level and ends as an unknown option.
    return name.size() == 2 && name[0] == '-' && name[1] >= '1' && name[1] <= '9';
}

// Short options that take a value end a bundle ("-qo OUT.exe", "-qoOUT.exe").
bool ShortOptionTakesValue(char option)
{
    // Builds the name "-c" for character c. A digit gives null, so in "-q9" the loop goes on past
    // the q to the 9.
    const Option* found = FindOption({'-', option});
    return found && found->takesValue;
}

// Applies one option, named as the user may write it ("-o", "--output").
// `hasValue`: a value came attached to a long option ("--name=value");
// `value` returns it, or the next argument.
void ApplyOption(CommandLine& line, const std::string& name, bool hasValue, const std::function<std::string()>& value)
{
    // Levels come first because they are not in the Options table; e.g. "-7" sets level 7 and
    // never calls the value callback.
    if (IsLevelOption(name)) {
        line.level = name[1] - '0';
        return;
    }
    const Option* option = FindOption(name);
    if (!option)
        UsageError("unknown option " + name);
    // Only long options pass hasValue, so a short flag's trailing characters are read as more
    // options instead of failing here.
    if (!option->takesValue && hasValue)
        UsageError("option " + name + " takes no value");
    // The value callback runs only for options that take a value, so a flag never consumes the
    // next argument.
    option->apply(line, option->takesValue ? value() : std::string());
}

// Hands an option the argument after it, or fails when there is none.
using NextArgument = std::function<std::string(const std::string& name)>;

// "--name=value" or "--name value".
void ApplyLongOption(CommandLine& line, const std::string& arg, const NextArgument& next)
{
    // Splits at the first '=': "--output=a=b.exe" gives the name "--output" and the value
    // "a=b.exe".
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const bool attached = equals != std::string::npos;
    // Without '=', next(name) takes the following argument, and UsageError fires when there is
    // none.
    ApplyOption(line, name, attached, [&] { return attached ? arg.substr(equals + 1) : next(name); });
}

// "-n value", "-nvalue" and bundled flags ("-q9").
void ApplyShortOptions(CommandLine& line, const std::string& arg, const NextArgument& next)
{
    // Example "-qo OUT.exe": q is applied as a flag; then o finds the rest empty and takes OUT.exe
    // through next. In "-qoOUT.exe", o takes the rest "OUT.exe" instead.
    for (size_t at = 1; at < arg.size(); ++at) {
        const std::string name = {'-', arg[at]};
        const std::string rest = arg.substr(at + 1);
        ApplyOption(line, name, false, [&] { return rest.empty() ? next(name) : rest; });
        // Stops after any option that takes a value, whether that value was the rest of this
        // argument or the next one, so the rest is never read as flags.
        if (ShortOptionTakesValue(arg[at]))
            break;
    }
}

void SetProject(CommandLine& line, const std::string& arg)
{
    // A second positional argument is a usage error, whatever the task.
    if (!line.project.empty())
        UsageError("more than one project folder given");
    line.project = fs::u8path(arg);
}

// The forms getopt reads, and "--" before the project folder.
CommandLine ReadArguments(const std::vector<std::string>& args)
{
    CommandLine line;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Captures i by reference: taking a value moves the loop past it, so in "-o OUT.exe"
        // OUT.exe is not read as the project.
        const NextArgument next = [&](const std::string& name) {
            if (i + 1 >= args.size())
                UsageError("option " + name + " needs a value");
            return args[++i];
        };
        // A lone "-", any argument without a leading dash, and everything after "--" are
        // positional.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
            SetProject(line, arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg[1] == '-')
            ApplyLongOption(line, arg, next);
        else
            ApplyShortOptions(line, arg, next);
    }
    return line;
}

// The arguments, checked to make one task: --list, --extract, or packing
// (or checking) a project.
CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line = ReadArguments(args);
    // --list and --extract return before the packing checks below, so packing options given with
    // them are accepted and ignored.
    if (!line.list.empty() && !line.extract.empty())
        UsageError("--list and --extract go alone");
    if (!line.list.empty()) {
        // --list takes its setup as its own value, so any positional argument is one too many.
        if (!line.project.empty())
            UsageError("--list takes one setup and nothing else");
        return line;
    }
    if (!line.extract.empty()) {
        if (line.project.empty())
            UsageError("--extract needs a folder to write to (--extract SETUP.exe DIR)");
        return line;
    }
    if (line.project.empty())
        UsageError("no project folder given");
    if (line.output.empty() && !line.check)
        UsageError("no output file given (-o OUT.exe)");
    // The winget id and URL need a folder to write to, and --check writes no setup for a manifest
    // to describe.
    if (line.winget.folder.empty() && (!line.winget.id.empty() || !line.winget.url.empty()))
        UsageError("--winget-id and --winget-url go with --winget DIR");
    if (!line.winget.folder.empty() && line.check)
        UsageError("--winget writes a manifest for the setup written; --check writes nothing");
    // The stub is looked up only for packing and checking, starting from the packer's own folder;
    // args[0] is the fallback OwnFolder uses.
    if (line.stub.empty())
        line.stub = DefaultStub(OwnFolder(fs::u8path(args[0])));
    return line;
}

int Run(const std::vector<std::string>& args)
{
    // ParseCommandLine exits the process on any usage error, so it stays outside the try block
    // below and returns only a complete task.
    const CommandLine line = ParseCommandLine(args);
    if (!line.list.empty())
        return pack::ListSetup(line.list, std::cout, std::cerr);
    if (!line.extract.empty())
        return pack::ExtractSetup(line.extract, line.project, line.quiet, std::cout, std::cerr);
    pack::PackOptions options;
    options.project = line.project;
    options.output = line.output;
    options.stub = line.stub;
    options.icon = line.icon;
    options.versionInfo = line.versionInfo;
    options.quiet = line.quiet;
    options.jobs = line.jobs;
    options.level = line.level;
    options.strict = line.strict;
    options.store = line.store;
    options.allowScriptErrors = line.allowScriptErrors;
    options.signCommand = line.signCommand;
    // The bar is drawn only when -q is absent and neither stream is redirected; sending either
    // output to a file turns it off.
    options.showProgress = !line.quiet && IsTerminal(stderr) && IsTerminal(stdout);
    try {
        // CheckProject writes its findings to the streams and yields only pass or fail, mapped to
        // exit statuses 0 and 1.
        if (line.check)
            return pack::CheckProject(options, std::cerr, std::cout) ? 0 : 1;
        // Runs before PackProject, so when it throws, no setup is written.
        if (!line.winget.folder.empty())
            pack::CheckWingetFacts(line.project, line.winget);
        pack::PackProject(options, std::cerr, std::cout);
        // Runs only after PackProject has returned, with the path of the setup it wrote.
        if (!line.winget.folder.empty())
            pack::WriteWingetManifests(line.project, line.output, line.winget, line.quiet, std::cout);
        return 0;
    } catch (const pack::PackError& e) {
        // A PackError that carries a location is prefixed with it in the compiler style the usage
        // text shows; any other error with the tool's name.
        std::cerr << (e.Location().empty() ? "zelto-pack" : e.Location()) << ": error: " << e.what() << "\n";
    } catch (const std::bad_alloc&) {
        std::cerr << "zelto-pack: error: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "zelto-pack: error: " << e.what() << "\n";
    }
    // Each caught failure ends here with status 1; exceptions not derived from std::exception are
    // not caught.
    return 1;
}

} // namespace

#ifdef _WIN32
// Wide arguments, so that folder names outside the ANSI code page survive.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    // Each wide argument becomes UTF-8 through fs::path, matching fs::u8path, through which the
    // parsers read every path back.
    for (int i = 0; i < argc; ++i)
        args.push_back(fs::path(argv[i]).u8string());
    return Run(args);
}
#else
int main(int argc, char** argv)
{
    // Each argument's bytes are kept as given; fs::u8path later reads them as UTF-8.
    return Run(std::vector<std::string>(argv, argv + argc));
}
#endif
