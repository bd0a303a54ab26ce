#include "engine/existingversion.h"

#include "core/installlog.h"
#include "core/registry.h"
#include "core/xfile.h"
#include "engine/runprogram.h"
#include "engine/uninstallregistration.h"
#include "process/commandline.h"
#include "scriptsections.h"
#include "settings/installsettings.h"

namespace {

const WCHAR DetectedFormat[] = L"Setup has detected an existing version of %s.\r\n\r\n";
const WCHAR Question[] = L"Uninstall existing before installing new? (Cancel to exit, leaving existing version).";
constexpr DWORD AfterUninstallMs = 4000;
const WCHAR RemovingText[] = L"Removing the existing version";

EarlierVersionRemoval earlierVersionRemoval = nullptr;

XString QuestionText(const XString& existingVersion)
{
    const InstallSettings& settings = Settings();
    XString text = XString::Formatted(DetectedFormat, settings.projectName.Text());
    if (!settings.programVersion.IsEmpty()) {
        text += L"  Installing Version: ";
        text += settings.programVersion;
        text += L"\r\n  Existing Version: ";
        text += existingVersion;
        text += L"\r\n\r\n";
    }
    text += Question;
    return text;
}

// The program a command line starts: its first token, quoted or not.
XString ProgramOfCommand(const XString& command)
{
    if (command.CharAt(1) == L'"') {
        const int close = command.FindChar(L'"', 2);
        return close > 2 ? command.Mid(2, close - 1) : XString();
    }
    const int space = command.FindChar(L' ', 1);
    return space > 0 ? command.Left(space - 1) : command;
}

bool IsOwnUninstaller(const XString& program)
{
    XString own32 = UninstallerFolderOfMode(false);
    own32 += UninstallerName;
    XString own64 = UninstallerFolderOfMode(true);
    own64 += UninstallerName;
    return program.Compare(own32, true) == 0 || program.Compare(own64, true) == 0;
}

// The earlier version goes: through this install's own uninstall where its
// uninstaller is ours, else by its uninstaller, which this install cannot
// undo. False when the install is to end.
bool RemoveEarlierVersion(const XString& command, HWND owner)
{
    const XString recordPath = RecordPathFromCommand(command);
    if (earlierVersionRemoval && !recordPath.IsEmpty() && IsOwnUninstaller(ProgramOfCommand(command))) {
        {
            ProgressState& progress = Settings().progress;
            XMutexLock hold(progress.mutex);
            progress.statusText.Assign(RemovingText);
            progress.changed = true;
        }
        RunOutcome outcome;
        if (earlierVersionRemoval(recordPath, owner, outcome)) {
            if (outcome.Result() != RunOutcome::Completed)
                LogEvent(L"The existing version was not uninstalled; the install goes on");
            return !Settings().cancelled;
        }
    }
    LogEvent(L"Running the existing version's uninstaller %s: what it removes is not undone if this install does "
             L"not complete",
        command.Text());
    LaunchProcess(command, true);
    Sleep(AfterUninstallMs);
    return !Settings().cancelled;
}

} // namespace

void SetEarlierVersionRemoval(EarlierVersionRemoval removal)
{
    earlierVersionRemoval = removal;
}

XString ExistingUninstallCommand()
{
    if (!IsUsableProjectName(Settings().projectName))
        return XString();
    return RegReadString(ScopeRoot(), UninstallKeyPath(Settings().projectName), UninstallStringValue);
}

XString ReadRecordVersion(const XString& recordPath)
{
    XFile record(recordPath);
    record.Open(GENERIC_READ, OPEN_EXISTING, false);
    const XString header(SectionProgramVersion.header);
    XString line;
    while (record.IsOpen() && record.ReadLine(line, false)) {
        if (line.Compare(header, false) == 0) {
            record.ReadLine(line, false);
            return line;
        }
    }
    return XString(UnknownVersion);
}

bool ExistingVersionStep(HWND owner)
{
    XString command = ExistingUninstallCommand();
    if (command.IsEmpty())
        return true;
    XString existing = ReadRecordVersion(RecordPathFromCommand(command));
    int answer = ShowMessage(owner, QuestionText(existing), MessageCaption(), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) {
        Settings().cancelled = true;
        return false;
    }
    if (answer == IDYES)
        return RemoveEarlierVersion(command, owner);
    return true;
}
