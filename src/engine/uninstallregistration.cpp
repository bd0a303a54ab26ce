#include "engine/uninstallregistration.h"

#include "changes/journal.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "core/tempnames.h"
#include "core/xfile.h"
#include "payload/installsource.h"
#include "process/handback.h"
#include "script/pathmacros.h"
#include "scriptsections.h"
#include "settings/installsettings.h"

#include <cwchar>

namespace {

// The user's copy of the remembered folder is the user's own value: the
// user's process writes it, with the user's rights (a value this process
// wrote into the user's hive could be bent elsewhere by a link the user
// planted there). Only the machine's copy is ever read.
void RememberFolderForTheUser(const XString& folder, const XString& valueName)
{
    XStringList block;
    block.AddString(HandBackString);
    block.AddString(valueName);
    block.AddString(SavedPathKey);
    block.AddString(folder);
    if (WriteHandBackFile(block))
        LogEvent(HandedBackValueFormat, SavedPathKey, valueName.Text());
}

const WCHAR RecordFormat[] = L"%sZeltoUninstall-%s.dat";
const WCHAR UninstallCommandFormat[] = L"\"%s\" --uninstall=\"%s\"";
const WCHAR RefusedNameCharacters[] = L"\\/:*?\"<>|";
constexpr WCHAR FirstPrintable = L' ';

bool IsInstallToHeader(const XString& line)
{
    return line.Compare(XString(SectionInstallTo.header), false) == 0;
}

// The setup script line by line, in the ANSI code page with CR LF after
// every line; the value of each "[Install To]" becomes the install folder.
void WriteRecord(const XString& scriptPath, const XString& recordPath)
{
    XFile script(scriptPath);
    script.Open(GENERIC_READ, OPEN_EXISTING, false);
    if (!script.IsOpen())
        return;
    XFile record(recordPath);
    record.Open(GENERIC_WRITE, CREATE_ALWAYS, false);
    if (!record.IsOpen())
        return;
    XString line;
    XString installFolder = Settings().installFolder;
    while (script.ReadLine(line, false)) {
        record.WriteLine(line.ToNarrow(), true);
        if (IsInstallToHeader(line)) {
            script.ReadLine(line, false);
            record.WriteLine(installFolder.ToNarrow(), true);
        }
    }
}

void WriteDword(DWORD value, const WCHAR* name, const XString& key)
{
    WriteMachineValue(ScopeRoot(), key, name, REG_DWORD, &value, sizeof value);
}

void WriteString(const XString& text, const WCHAR* name, const XString& key)
{
    WriteMachineString(ScopeRoot(), key, name, text);
}

void WriteUninstallKey(const XString& uninstaller, const XString& recordPath)
{
    const InstallSettings& settings = Settings();
    XString key = UninstallKeyPath(settings.projectName);
    WriteString(settings.projectName, L"DisplayName", key);
    if (!settings.publisher.IsEmpty())
        WriteString(settings.publisher, L"Publisher", key);
    if (!settings.programVersion.IsEmpty())
        WriteString(settings.programVersion, L"DisplayVersion", key);
    WriteString(settings.installFolder, L"InstallLocation", key);
    // The application's own icon in Apps & features, where the script names
    // its program.
    XString icon = settings.displayIcon.IsEmpty() ? uninstaller : settings.displayIcon;
    ExpandMacros(icon);
    WriteString(icon, L"DisplayIcon", key);
    if (!settings.aboutLink.IsEmpty())
        WriteString(settings.aboutLink, L"URLInfoAbout", key);
    if (!settings.helpLink.IsEmpty())
        WriteString(settings.helpLink, L"HelpLink", key);
    WriteDword(1, L"NoModify", key);
    WriteDword(1, L"NoRepair", key);
    WriteDword(static_cast<DWORD>(settings.totalSize), L"EstimatedSize", key);
    XString command = XString::Formatted(UninstallCommandFormat, uninstaller.Text(), recordPath.Text());
    WriteString(command, UninstallStringValue, key);
    // What management tools run to remove it without a window.
    command += L" --silent --exitcode";
    WriteString(command, L"QuietUninstallString", key);
    SYSTEMTIME today {};
    GetLocalTime(&today);
    WriteString(XString::Formatted(L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay), L"InstallDate", key);
    WriteString(settings.installFolder, L"InstallTo", key);
}

} // namespace

XString UninstallerFolder()
{
    XString folder(UninstallerFolderMacro);
    ExpandMacros(folder);
    folder.EnsureTrailingBackslash();
    return folder;
}

XString UninstallerFolderOfMode(bool mode64Bit)
{
    InstallSettings& settings = Settings();
    const bool ownMode = settings.mode64Bit;
    settings.mode64Bit = mode64Bit;
    XString folder = UninstallerFolder();
    settings.mode64Bit = ownMode;
    return folder;
}

bool IsUsableProjectName(const XString& projectName)
{
    if (projectName.IsEmpty() || projectName.Compare(L".", false) == 0 || projectName.Compare(L"..", false) == 0)
        return false;
    for (int i = 1; i <= projectName.Length(); ++i) {
        const WCHAR c = projectName.CharAt(i);
        if (c < FirstPrintable || c == 0x7F || wcschr(RefusedNameCharacters, c))
            return false;
    }
    return true;
}

XString UninstallRecordPathFor(const XString& projectName)
{
    if (!IsUsableProjectName(projectName))
        return XString();
    return XString::Formatted(RecordFormat, UninstallerFolder().Text(), projectName.Text());
}

XString UninstallKeyPath(const XString& projectName)
{
    if (!IsUsableProjectName(projectName))
        return XString();
    return XString::Formatted(L"%s\\%s", UninstallKeyParent, projectName.Text());
}

namespace {

void AppendFoundBefore(const XString& recordPath, const XString& path)
{
    XFile record(recordPath);
    record.Open(GENERIC_WRITE, OPEN_EXISTING, false);
    if (!record.IsOpen())
        return;
    record.Seek(static_cast<int64_t>(record.Size()), false);
    record.WriteLine(XString(FoundBeforeHeader).ToNarrow(), true);
    XString line = path;
    record.WriteLine(line.ToNarrow(), true);
}

bool IsCopyFileHeader(const XString& line)
{
    return line.Compare(XString(SectionCopyFile.header), false) == 0;
}

} // namespace

namespace {

// The files one record lists as placed by its install: its "[CopyFile]"
// destinations with the folder it was installed to, less the files it
// found before it.
void AddFilesPlacedBy(const XString& recordPath, const XString& projectName, XStringList& files)
{
    XFile record(recordPath);
    record.Open(GENERIC_READ, OPEN_EXISTING, false);
    if (!record.IsOpen())
        return;
    const XString folder = RegReadString(ScopeRoot(), UninstallKeyPath(projectName), L"InstallTo");
    if (folder.IsEmpty())
        return;
    InstallSettings& settings = Settings();
    const XString ownFolder = settings.installFolder;
    settings.installFolder = folder;
    XStringList placed;
    XStringList foundBefore;
    XString line;
    while (record.ReadLine(line, false)) {
        const bool copied = IsCopyFileHeader(line);
        if (!copied && line.Compare(XString(FoundBeforeHeader), false) != 0)
            continue;
        if (copied)
            record.ReadLine(line, false);
        XString destination;
        record.ReadLine(destination, false);
        ExpandMacros(destination);
        destination.Replace(XString(Win64Decoration), L"", false);
        destination.Replace(XString(UnicodeDecoration), L"", false);
        (copied ? placed : foundBefore).AddString(destination);
    }
    settings.installFolder = ownFolder;
    for (int i = 0; i < placed.Count(); ++i) {
        if (!foundBefore.Contains(*placed.Get(i), true))
            files.AddString(*placed.Get(i));
    }
}

} // namespace

void FilesOfInstalledApplications(XStringList& files)
{
    files.DeleteAll();
    const XString folder = UninstallerFolder();
    FileFinder finder(folder, UninstallRecordMask);
    while (finder.Next()) {
        XString title = finder.Path().GetFileTitle();
        const int dash = title.FindChar(L'-', 1);
        AddFilesPlacedBy(finder.Path(), dash > 0 ? title.MidFrom(dash + 1) : title, files);
    }
}

void NoteFileFoundBefore(const XString& path)
{
    InstallSettings& settings = Settings();
    if (settings.filesFoundBefore.Contains(path, true))
        return;
    settings.filesFoundBefore.AddString(path);
    LogEvent(L"Noted file %s: it was there before the install, so the uninstall leaves it", path.Text());
    if (settings.registeredOnce)
        AppendFoundBefore(UninstallRecordPathFor(settings.projectName), path);
}

void RegisterUninstaller()
{
    InstallSettings& settings = Settings();
    if (!settings.uninstallerWanted || settings.registeredOnce || !IsUsableProjectName(settings.projectName))
        return;
    settings.registeredOnce = true;

    // The runtime alone, from the payload or from the program's own file
    // as held since the start, never again by its path, which lies where
    // the user's processes can write.
    XString ownCopy;
    MakeTempFile(ownCopy, "Ins");
    WriteRuntimeImage(ownCopy);

    XString folder = UninstallerFolder();
    JournalFoldersToBeMade(folder);
    CreateFolderTree(folder);
    XString uninstaller = folder;
    uninstaller += UninstallerName;
    // The shared uninstaller of other applications is in use while one of
    // them uninstalls: then it stays, as the same program.
    if (JournalFileChange(uninstaller) == ERROR_SUCCESS)
        CopyFileW(ownCopy, uninstaller, FALSE);

    XString recordPath = UninstallRecordPathFor(settings.projectName);
    JournalFileChange(recordPath);
    if (settings.installSource) {
        XString script = settings.installSource->TempFolderPath();
        script += L"setup.dat";
        WriteRecord(script, recordPath);
        for (int i = 0; i < settings.filesFoundBefore.Count(); ++i)
            AppendFoundBefore(recordPath, *settings.filesFoundBefore.Get(i));
    }
    WriteUninstallKey(uninstaller, recordPath);
    LogEvent(L"Registered the uninstaller %s with the record %s", uninstaller.Text(), recordPath.Text());
    if (settings.savedPath && !settings.savedPathValueName.IsEmpty()) {
        WriteMachineString(ScopeRoot(), SavedPathKey, settings.savedPathValueName, settings.installFolder);
        RememberFolderForTheUser(settings.installFolder, settings.savedPathValueName);
    }
    ReleaseTempFile(ownCopy);
}
