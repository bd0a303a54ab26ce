#include "engine/installfolder.h"

#include "core/comptr.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "core/xfile.h"
#include "engine/existingversion.h"
#include "engine/shellintegration.h"
#include "engine/uninstallregistration.h"
#include "payload/installsource.h"
#include "process/commandline.h"
#include "script/pathmacros.h"
#include "script/scriptreader.h"
#include "scriptsections.h"
#include "settings/installsettings.h"

#include <shlobj.h>

namespace {

const WCHAR CaptionFormat[] = L"%s Installer";
const WCHAR WindowsVersionFormat[] = L"This install requires Windows %s or above.";
const WCHAR SixtyFourBit[] = L"64 bit";
const WCHAR UnusableProjectNameFormat[] =
    L"This installation cannot be registered: its project name \"%s\" cannot name a file or a registry key. "
    L"Nothing has been installed.";
const WCHAR NoInstallFolderText[] = L"This installation names no folder to install into. Nothing has been installed.";
const WCHAR ChooserTitle[] = L"Select Installation Folder";
constexpr int32_t Requires64BitWindows = 4;

// A folder from the script, a remembered value or a shortcut: it becomes
// the folder text, and the command line may still override it.
void TakeFolder(InstallFolderPage& wizard, const XString& folder)
{
    Settings().installFolder = folder;
    wizard.folderText = folder;
    ApplyFolderOverride(wizard);
}

void AddItemSize(const XString& itemName)
{
    InstallSettings& settings = Settings();
    ArchiveEntry entry {};
    if (settings.installSource && settings.installSource->archive
        && settings.installSource->archive->FindItem(itemName, &entry))
        settings.totalSize += entry.uncompressedSize;
}

// The folder remembered for the machine. The user's own copy of the value
// is never read: any process of the user may change it, and the install
// would follow it with administrator rights, also in a silent run where
// nobody sees the folder. An install for the user alone, which has only
// the user's rights, remembers and reads it there.
bool RememberedFolder(InstallFolderPage& wizard, const XString& valueName)
{
    if (valueName.IsEmpty())
        return false;
    XString folder = RegReadString(ScopeRoot(), SavedPathKey, valueName);
    if (folder.IsEmpty())
        return false;
    TakeFolder(wizard, folder);
    return true;
}

// Only a shortcut that lies where only administrators write (the Start menu
// of all users, say) is followed: one on the user's desktop, or in any
// folder of the user's, says whatever the user's processes make it say.
bool FolderOfShortcut(InstallFolderPage& wizard, const XString& shortcutFile)
{
    XString file(shortcutFile);
    ExpandMacros(file);
    if (!PathExists(file))
        return false;
    if (!LiesWhereOnlyAdministratorsWrite(file)) {
        LogEvent(L"Did not take the install folder from the shortcut %s: it lies where users can write", file.Text());
        return false;
    }
    XString target;
    if (!ResolveShortcut(file, target) || target.IsEmpty())
        return false;
    TakeFolder(wizard, target.GetFolder());
    return true;
}

bool IsProgram(const XString& path)
{
    return path.GetExtension().Compare(L".exe", true) == 0;
}

// Walks the script; false when the Windows version requirement failed.
bool ReadScript(InstallFolderPage& wizard, XStringList& destinations, bool& folderFound)
{
    InstallSettings& settings = Settings();
    if (!settings.installSource)
        return true;
    XString path = settings.installSource->TempFolderPath();
    path += L"setup.dat";
    ScriptReader script(path);
    XString line;
    XString firstProgram;
    while (script.NextLine(line)) {
        if (IsHeader(line, SectionProjectName)) {
            settings.projectName = script.ReadValue();
            settings.messageCaption.Format(CaptionFormat, settings.projectName.Text());
        } else if (IsHeader(line, SectionProgramVersion)) {
            settings.programVersion = script.ReadValue();
        } else if (IsHeader(line, SectionInstallTo)) {
            TakeFolder(wizard, script.ReadValue());
        } else if (IsHeader(line, SectionUninstallSettings)) {
            settings.publisher = script.ReadValue();
        } else if (IsHeader(line, SectionSaveInstallPath)) {
            settings.savedPath = true;
            settings.savedPathValueName = script.ReadValue();
            if (RememberedFolder(wizard, settings.savedPathValueName))
                folderFound = true;
        } else if (IsHeader(line, SectionLocateInstall)) {
            if (FolderOfShortcut(wizard, script.ReadValue()))
                folderFound = true;
        } else if (IsHeader(line, SectionCopyFile)) {
            XString values[2];
            script.ReadValues(values, 2);
            AddItemSize(values[0]);
            destinations.AddString(values[1]);
            if (IsProgram(values[1]) && firstProgram.IsEmpty())
                firstProgram = values[1];
        } else if (IsHeader(line, SectionCreateIcon)) {
            const XString target = script.ReadValue();
            if (IsProgram(target) && settings.displayIcon.IsEmpty())
                settings.displayIcon = target;
        } else if (IsHeader(line, SectionAboutLink)) {
            settings.aboutLink = script.ReadValue();
        } else if (IsHeader(line, SectionHelpLink)) {
            settings.helpLink = script.ReadValue();
        } else if (IsHeader(line, SectionNoUnInstall)) {
            settings.uninstallerWanted = false;
        } else if (IsHeader(line, SectionNoOfferUninstallOld)) {
            settings.offerUninstallOld = false;
        } else if (IsHeader(line, SectionWindowsVersion)) {
            if (!CheckWindowsVersion(static_cast<int32_t>(script.ReadValue().ToInt64())))
                return false;
        }
    }
    if (settings.displayIcon.IsEmpty())
        settings.displayIcon = firstProgram;
    return true;
}

ScopesAllowed ScopesNamed(const XString& value)
{
    if (value.Compare(L"user", true) == 0)
        return ScopesAllowed::User;
    if (value.Compare(L"either", true) == 0)
        return ScopesAllowed::Either;
    return ScopesAllowed::Machine;
}

// A reinstall goes where the earlier installation went, as its uninstall
// record says.
void FolderOfEarlierInstallation(InstallFolderPage& wizard)
{
    XString command = ExistingUninstallCommand();
    if (command.IsEmpty())
        return;
    ScriptReader record(RecordPathFromCommand(command));
    XString line;
    while (record.NextLine(line)) {
        if (IsHeader(line, SectionInstallTo))
            TakeFolder(wizard, record.ReadValue());
    }
}

// Told as an error (logged alone in a silent run); the wizard closes
// without installing.
void EndWithMessage(InstallFolderPage& wizard, const XString& text)
{
    ShowMessage(nullptr, text, MessageCaption(), MB_OK | MB_ICONERROR | MB_TOPMOST);
    wizard.EndWizard(text);
}

bool IsProgramExtension(const XString& extension)
{
    return extension.Compare(L".exe", true) == 0 || extension.Compare(L".dll", true) == 0;
}

} // namespace

ScriptScope ReadScriptScope()
{
    ScriptScope scope;
    const InstallSource* source = Settings().installSource;
    if (!source)
        return scope;
    XString path = source->TempFolderPath();
    path += L"setup.dat";
    ScriptReader script(path);
    XString line;
    while (script.NextLine(line)) {
        if (IsHeader(line, SectionInstallFor))
            scope.allowed = ScopesNamed(script.ReadValue());
        else if (IsHeader(line, SectionProjectName))
            scope.projectName = script.ReadValue();
    }
    // The questions asked before the wizard opens carry its caption.
    Settings().messageCaption.Format(CaptionFormat, scope.projectName.Text());
    return scope;
}

void ReadInstallSettings(InstallFolderPage& wizard)
{
    InstallSettings& settings = Settings();
    XStringList destinations;
    bool folderFound = false;
    const bool versionMet = ReadScript(wizard, destinations, folderFound);
    if (!versionMet)
        wizard.EndWizard(XString::Formatted(WindowsVersionFormat, SixtyFourBit));
    // The name becomes the record's file name and the Uninstall subkey.
    if (versionMet && settings.uninstallerWanted && !IsUsableProjectName(settings.projectName)) {
        EndWithMessage(wizard, XString::Formatted(UnusableProjectNameFormat, settings.projectName.Text()));
        return;
    }
    settings.totalSize /= 1024;
    if (!folderFound)
        FolderOfEarlierInstallation(wizard);
    if (settings.wow64 && AllProgramsHave64BitTwins(destinations))
        settings.mode64Bit = true;
    ApplyInstallFolder(wizard);
    // Relative paths would land wherever the installer happens to run.
    if (versionMet && settings.installFolder.IsEmpty())
        EndWithMessage(wizard, XString(NoInstallFolderText));
}

void ApplyFolderOverride(InstallFolderPage& wizard)
{
    // An empty override ("--installto" last, with nothing after it) keeps
    // the folder: an empty install folder would place files relative to
    // wherever the installer happens to run.
    XString commandLineFolder = CommandLineInstallFolder(GetCommandLineW());
    if (!commandLineFolder.IsEmpty())
        wizard.folderText = commandLineFolder;
    Settings().installFolder = wizard.folderText;
}

bool CheckWindowsVersion(int32_t number)
{
    if (number != Requires64BitWindows)
        return true;
    if (Settings().wow64) {
        Settings().mode64Bit = true;
        return true;
    }
    XString text = XString::Formatted(WindowsVersionFormat, SixtyFourBit);
    ShowMessage(nullptr, text, MessageCaption(), MB_OK | MB_ICONERROR | MB_TOPMOST);
    return false;
}

void ApplyInstallFolder(InstallFolderPage& wizard)
{
    XString& folder = Settings().installFolder;
    ExpandMacros(folder);
    wizard.ShowInstallFolder(folder);
    int64_t megabytes = 0;
    if (FreeSpaceMb(folder, megabytes))
        wizard.freeSpaceMb = megabytes;
    wizard.RedrawPage();
}

void ChooseInstallFolder(InstallFolderPage& wizard)
{
    WCHAR displayName[MAX_PATH] = {};
    BROWSEINFOW browse {};
    browse.hwndOwner = wizard.PageWindow();
    browse.pszDisplayName = displayName;
    browse.lpszTitle = ChooserTitle;
    browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (!chosen)
        return;
    WCHAR path[MAX_PATH] = {};
    BOOL isFolder = SHGetPathFromIDListW(chosen, path);
    ComPointer<IMalloc> allocator;
    if (SUCCEEDED(SHGetMalloc(reinterpret_cast<IMalloc**>(allocator.Receive()))))
        allocator->Free(chosen);
    // "Computer" or a library has no path on disk to install into.
    if (!isFolder || path[0] == 0)
        return;
    Settings().installFolder = ChosenInstallFolder(XString(path), wizard.folderText);
    ApplyInstallFolder(wizard);
}

XString ChosenInstallFolder(const XString& chosenPath, const XString& folderText)
{
    XString folder(chosenPath);
    folder.EnsureTrailingBackslash();
    XString stripped(folderText);
    stripped.StripTrailingBackslashes();
    // The application's own folder follows the last separator: a backslash,
    // or the end of a folder macro, which brings its own ("<Program
    // Files>Zelto Hello\").
    int separator = 0;
    for (int i = 1; i <= stripped.Length(); ++i) {
        if (stripped.CharAt(i) == L'\\' || stripped.CharAt(i) == L'>')
            separator = i;
    }
    XString last = stripped.MidFrom(separator + 1);
    if (separator != 0 && !last.IsEmpty() && last.CharAt(1) != L'<') {
        folder += last;
        folder += L"\\";
    }
    return folder;
}

bool AllProgramsHave64BitTwins(const XStringList& destinations)
{
    const XString win64(Win64Decoration);
    const XString unicode(UnicodeDecoration);
    for (int i = 0; i < destinations.Count(); ++i) {
        XString plain(*destinations.Get(i));
        plain.Replace(win64, L"", false);
        plain.Replace(unicode, L"", false);
        XString extension = plain.GetExtension();
        if (!IsProgramExtension(extension))
            continue;
        XString twin = plain.StripExtension();
        twin += win64;
        twin += extension;
        if (!destinations.Contains(twin, true))
            return false;
    }
    return true;
}

bool FreeSpaceMb(const XString& folder, int64_t& megabytes)
{
    WCHAR root[] = L"c:\\";
    root[0] = folder.IsEmpty() ? L'\0' : folder.CharAt(1);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return false;
    megabytes = static_cast<int64_t>(uint64_t(sectorsPerCluster) * bytesPerSector * freeClusters / 1024 / 1024);
    return true;
}
