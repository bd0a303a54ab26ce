#include "engine/installsequence.h"

#include "changes/journal.h"
#include "core/installlog.h"
#include "core/registry.h"
#include "core/tempnames.h"
#include "core/xfile.h"
#include "engine/existingversion.h"
#include "engine/fileplacement.h"
#include "engine/runprogram.h"
#include "engine/shellintegration.h"
#include "engine/uninstallregistration.h"
#include "payload/installsource.h"
#include "process/handback.h"
#include "script/pathmacros.h"
#include "script/scriptreader.h"
#include "scriptsections.h"
#include "settings/installsettings.h"

#include <objbase.h>

#include <memory>

namespace {

const WCHAR OptionalMarker[] = L"Optional - ";
constexpr int OptionalMarkerLength = 11;
const WCHAR UnableToExtractFormat[] = L"Unable to extract '%s'";

struct MessageKind {
    const char* name;
    UINT icon;
};

const MessageKind MessageKinds[] = {
    {MessageWarning, MB_ICONWARNING},
    {MessageInformation, MB_ICONINFORMATION},
    {MessageQuestion, MB_ICONQUESTION},
    {MessageError, MB_ICONERROR},
};

} // namespace

UINT IconOfMessageKind(const XString& kind)
{
    for (const MessageKind& known : MessageKinds) {
        if (kind.Compare(XString(known.name), false) == 0)
            return known.icon;
    }
    return 0;
}

DWORD DwordOfScriptData(const XString& data)
{
    return static_cast<DWORD>(data.ToInt64());
}

XString DwordLogText(DWORD value)
{
    return XString::Formatted(L"%lu (0x%08lX)", value, value);
}

namespace {

bool IsOptional(const XString& description)
{
    return description.Find(OptionalMarker, 1) > 0;
}

XString OptionalLabel(const XString& description)
{
    return description.MidFrom(OptionalMarkerLength + 1);
}

// One run of the install sequence over the script.
class InstallRun {
public:
    InstallRun(XEvent* stopEvent, HWND owner, bool registerUninstaller)
        : stopEvent_(stopEvent)
        , owner_(owner)
        , registerUninstaller_(registerUninstaller)
    {
    }

    RunOutcome Run();

private:
    XString NextValue();
    void CountEntries();
    void DecodeAhead();
    void StopDecodingAhead();
    bool ActionPass();
    void JournalUpcomingPlacements();
    void RollBack();
    bool StopRequested() const;
    bool Act(const XString& line);
    void SetStatusFromNextLine();
    bool CopyFile();
    void CreateIcon();
    void RunFile(bool wait);
    bool Message();
    bool Registry();
    bool WriteBinary(HKEY root, const XString& key, const XString& name, const XString& item);
    static bool HandsBack(HKEY root);
    void HandBack(const WCHAR* header, const XString& name, const XString& key, const XString& data);

    XEvent* stopEvent_;
    HWND owner_;
    bool registerUninstaller_;
    XFile script_;
    XStringList destinations_;
    XStringList items_;
    XStringList filesOfInstalledApplications_;
    int entryCount_ = 0;
    int entryIndex_ = 0;
    RunOutcome outcome_;
};

XString InstallRun::NextValue()
{
    XString value;
    script_.ReadLine(value, false);
    return value;
}

RunOutcome InstallRun::Run()
{
    InstallSettings& settings = Settings();
    bool success = true;
    if (settings.installSource) {
        XString path = settings.installSource->TempFolderPath();
        path += L"setup.dat";
        script_.SetName(path);
        script_.Open(GENERIC_READ, OPEN_EXISTING, false);
    }
    // Nothing changes on the machine without its undo written first: the
    // earlier version's removal neither.
    if (script_.IsOpen() && !OpenJournal(GetTempFolder())) {
        outcome_.Fail(L"the install's journal could not be written");
        script_.Close();
        return outcome_;
    }
    if (settings.offerUninstallOld && !settings.silent && !ExistingVersionStep(owner_)) {
        RollBack();
        script_.Close();
        return outcome_;
    }
    LogEvent(L"Install folder: %s", settings.installFolder.Text());
    FilesOfInstalledApplications(filesOfInstalledApplications_);
    if (script_.IsOpen()) {
        FailAtChange(settings.faultAtChange);
        CountEntries();
        DecodeAhead();
        JournalUpcomingPlacements();
        success = ActionPass();
        StopDecodingAhead();
    }
    // Cancel confirmed as the last step ended still cancels: nothing is
    // committed yet.
    if (success && StopRequested()) {
        settings.cancelled = true;
        success = false;
    }
    if (success) {
        {
            XMutexLock hold(settings.progress.mutex);
            settings.progress.statusText.Assign(RegisteringDllsText);
            settings.progress.changed = true;
        }
        success = RegisterDlls();
        if (!success) {
            settings.cancelled = true;
            outcome_.Fail(L"a change failed on purpose (test fault)");
        }
    }
    if (success) {
        if (registerUninstaller_ && !settings.cancelled)
            RegisterUninstaller();
        CommitJournal();
        outcome_.Complete(true);
    } else {
        RollBack();
    }
    script_.Close();
    return outcome_;
}

void InstallRun::CountEntries()
{
    XString line;
    while (script_.ReadLine(line, false)) {
        if (!IsHeader(line, SectionCopyFile))
            continue;
        items_.AddString(NextValue());
        destinations_.AddString(NextValue());
        ++entryCount_;
    }
    script_.Seek(0, false);
}

// The items the action pass will place, in its order, are decoded ahead on
// the second core while the one before is placed.
void InstallRun::DecodeAhead()
{
    PayloadArchive* archive = Settings().installSource ? Settings().installSource->archive.get() : nullptr;
    if (!archive)
        return;
    XStringList placed;
    for (int i = 0; i < entryCount_; ++i) {
        XString destination = *destinations_.Get(i);
        if (!SelectVariant(destination, destinations_))
            continue;
        XString item = *items_.Get(i);
        ExpandMacros(item);
        placed.AddString(item);
    }
    archive->StartDecodingAhead(placed);
}

// The files the action pass will place where nothing stands, with their
// folders, journaled in one block before the first is placed.
void InstallRun::JournalUpcomingPlacements()
{
    XStringList placed;
    for (int i = 0; i < entryCount_; ++i) {
        XString destination = *destinations_.Get(i);
        if (!SelectVariant(destination, destinations_))
            continue;
        ExpandMacros(destination);
        if (IsUsableDestination(destination))
            placed.AddString(destination);
    }
    ::JournalUpcomingPlacements(placed);
}

void ShowRollBackProgress(int done, int total)
{
    ProgressState& progress = Settings().progress;
    XMutexLock hold(progress.mutex);
    progress.position = total - done;
    progress.maximum = total;
    progress.changed = true;
}

// The run ended before its end: every change it made is undone, the last
// first, and the user's process undoes the values it wrote for it.
void InstallRun::RollBack()
{
    if (!JournalOpen())
        return;
    // Ended before its first change (Cancel at the question about an
    // earlier version, say): nothing to say was undone.
    if (!JournalHoldsChanges()) {
        CommitJournal();
        return;
    }
    InstallSettings& settings = Settings();
    {
        XMutexLock hold(settings.progress.mutex);
        settings.progress.statusText.Assign(RollingBackText);
        settings.progress.changed = true;
        settings.rollingBack = true;
    }
    RollBackReport report;
    RollBackJournal(report, ShowRollBackProgress);
    settings.changesKept.AddAll(report.notUndone);
    // What the run queued for the restart was taken back with the rest:
    // only what the rollback itself queued needs one.
    settings.restartNeeded = report.restartNeeded;
    settings.rolledBack = true;
    settings.rollingBack = false;
}

void InstallRun::StopDecodingAhead()
{
    if (Settings().installSource && Settings().installSource->archive)
        Settings().installSource->archive->StopDecodingAhead();
}

// False when the install ended early: stopped, cancelled, aborted or
// answered No.
bool InstallRun::ActionPass()
{
    XString line;
    for (;;) {
        if (StopRequested()) {
            Settings().cancelled = true;
            return false;
        }
        if (!script_.ReadLine(line, false))
            return true;
        if (!Act(line))
            return false;
        if (JournalFaulted()) {
            Settings().cancelled = true;
            outcome_.Fail(L"a change failed on purpose (test fault)");
            return false;
        }
    }
}

// A value of the user's hive is written by the user's process, which has
// the user's rights; in an install for the user alone that is this one.
bool InstallRun::HandsBack(HKEY root)
{
    return root == HKEY_CURRENT_USER && !Settings().perUser;
}

bool InstallRun::StopRequested() const
{
    return (stopEvent_ && stopEvent_->IsSignalled()) || Settings().cancelled;
}

bool InstallRun::Act(const XString& line)
{
    if (IsHeader(line, SectionAction))
        SetStatusFromNextLine();
    else if (IsHeader(line, SectionCopyFile))
        return CopyFile();
    else if (IsHeader(line, SectionCreateIcon))
        CreateIcon();
    else if (IsHeader(line, SectionRunAndWaitFile))
        RunFile(true);
    else if (IsHeader(line, SectionRunFile))
        RunFile(false);
    else if (IsHeader(line, SectionMessage))
        return Message();
    else if (IsHeader(line, SectionRegistry))
        return Registry();
    return true;
}

// The line is read while the mutex is held, as the window may look at any
// moment.
void InstallRun::SetStatusFromNextLine()
{
    ProgressState& progress = Settings().progress;
    XMutexLock hold(progress.mutex);
    script_.ReadLine(progress.statusText, false);
    progress.changed = true;
}

bool InstallRun::CopyFile()
{
    XString item = NextValue();
    XString destination = NextValue();
    ++entryIndex_;
    {
        ProgressState& progress = Settings().progress;
        XMutexLock hold(progress.mutex);
        progress.position = entryIndex_;
        progress.maximum = entryCount_;
        progress.changed = true;
    }
    if (!SelectVariant(destination, destinations_))
        return true;
    XString placed = destination;
    ExpandMacros(placed);
    const DWORD before = GetFileAttributesW(placed);
    const bool stoodThere = before != INVALID_FILE_ATTRIBUTES && !(before & FILE_ATTRIBUTE_DIRECTORY);
    const Placement placement = PlaceFile(item, destination, owner_);
    // A file that was there, and that no install of ours placed, is not
    // the uninstall's to delete.
    if (stoodThere && placement != Placement::Stopped && !filesOfInstalledApplications_.Contains(placed, true))
        NoteFileFoundBefore(placed);
    if (placement == Placement::Stopped) {
        Settings().cancelled = true;
        outcome_.Fail(XString::Formatted(L"%s was not installed", placed.Text()));
        return false;
    }
    if (placement == Placement::LeftInUse)
        outcome_.Fail(XString::Formatted(L"%s was left in use, not replaced", placed.Text()));
    RegisterAppPath(destination);
    return true;
}

void InstallRun::CreateIcon()
{
    XString target = NextValue();
    XString shortcut = NextValue();
    XString arguments = NextValue();
    XString description = NextValue();
    if (!IsOptional(description)) {
        CreateShortcut(shortcut, ScriptShortcut(target, arguments));
        return;
    }
    if (Settings().silent)
        return;
    OptionalShortcutItem* item = Settings().AddOptionalShortcut();
    item->shortcutFile = shortcut;
    item->target = target;
    item->arguments = arguments;
    item->label = OptionalLabel(description);
}

void InstallRun::RunFile(bool wait)
{
    // The uninstaller exists before any program of the application runs.
    const bool filesCopied = entryIndex_ > 0;
    if (filesCopied)
        RegisterUninstaller();
    XString program = NextValue();
    XString arguments = NextValue();
    XString description = NextValue();
    if (!IsOptional(description)) {
        if (!BeginChange())
            return;
        XString shown = program;
        ExpandMacros(shown);
        JournalNotUndoable(XString::Formatted(L"the program %s ran; what it changed stays", shown.Text()),
            XString::Formatted(L"what %s did", shown.GetFileName().Text()));
        if (!RunProgram(program, arguments, wait, ActionsProcess(filesCopied), owner_))
            outcome_.Fail(XString::Formatted(L"the program %s never reached the user's process", program.Text()));
        return;
    }
    if (Settings().silent)
        return;
    OptionalProgramItem* item = Settings().AddOptionalProgram();
    item->program = program;
    item->arguments = arguments;
    item->wait = wait;
    item->label = OptionalLabel(description);
}

// In silent mode nothing is read: the two value lines are then met as
// ordinary lines. False when a yes-or-no question was answered No.
bool InstallRun::Message()
{
    if (Settings().silent)
        return true;
    XString text = NextValue();
    ExpandMacros(text);
    text.Replace(L"\\n", L"\r\n", false);
    XString kind = NextValue();
    if (kind.Compare(XString(MessageQuestionYesNo), false) == 0)
        return ShowMessage(owner_, text, MessageCaption(), MB_YESNO | MB_ICONQUESTION) != IDNO;
    ShowMessage(owner_, text, MessageCaption(), MB_OK | IconOfMessageKind(kind));
    return true;
}

// A value that was not written ends the install as a file that could not
// be placed does: a key Windows refuses ("\\Software\\..."), a key the
// process may not write.
bool InstallRun::Registry()
{
    XString rootName = NextValue();
    HKEY root = RegRootNamed(rootName);
    XString key = NextValue();
    ExpandMacros(key);
    XString keyWritten = key;
    UseMachineClasses(root, keyWritten);
    // For the user alone, the machine's values are the user's.
    if (Settings().perUser && root == HKEY_LOCAL_MACHINE) {
        root = HKEY_CURRENT_USER;
        rootName.Assign(L"HKCU");
    }
    XString type = NextValue();
    XString name = NextValue();
    XString data = NextValue();
    if (!root || !BeginChange())
        return true;
    const bool handsBack = HandsBack(root);
    const bool dword = type.Compare(L"DWORD", false) == 0;
    bool written = true;
    XString shownValue;
    if (keyWritten.CharAt(1) == L'\\') {
        written = false;
    } else if (type.Compare(L"BINARY", false) == 0) {
        written = WriteBinary(root, keyWritten, name, data);
    } else if (dword) {
        const DWORD value = DwordOfScriptData(data);
        shownValue = XString::Formatted(L" = %s", DwordLogText(value).Text());
        if (handsBack)
            HandBack(HandBackDword, name, key, data);
        else
            written = WriteMachineValue(root, keyWritten, name, REG_DWORD, &value, sizeof value);
    } else {
        ExpandMacros(data);
        if (handsBack)
            HandBack(HandBackString, name, key, data);
        else
            written = WriteMachineString(root, keyWritten, name, data);
    }
    if (handsBack && written)
        return true;
    const XString value = XString::Formatted(L"%s\\%s \"%s\"", rootName.Text(), key.Text(), name.Text());
    if (written) {
        LogEvent(L"Wrote registry value %s (%s)%s", value.Text(), type.Text(), shownValue.Text());
        return true;
    }
    const XString failure = XString::Formatted(L"Could not write registry value %s", value.Text());
    LogEvent(L"%s", failure.Text());
    Settings().cancelled = true;
    outcome_.Fail(failure);
    return false;
}

// False when the value was not written: the item could not be unpacked
// (said so), or the registry refused it.
bool InstallRun::WriteBinary(HKEY root, const XString& key, const XString& name, const XString& item)
{
    XString unpacked;
    MakeTempFile(unpacked, "Ins");
    InstallSource* source = Settings().installSource;
    bool written = false;
    if (!source || !source->archive || !source->archive->ExtractItem(item, unpacked)) {
        XString message = XString::Formatted(UnableToExtractFormat, item.Text());
        ShowMessage(owner_, message, MessageCaption(), MB_OK | MB_ICONERROR);
    } else {
        XFile file(unpacked);
        file.Open(GENERIC_READ, OPEN_EXISTING, false);
        uint64_t size = file.Size();
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? static_cast<size_t>(size) : 1]);
        uint32_t read = file.Read(bytes.get(), static_cast<uint32_t>(size));
        file.Close();
        written = true;
        if (HandsBack(root))
            HandBack(HandBackBinary, name, key, HexOfBytes(bytes.get(), read));
        else
            written = WriteMachineValue(root, key, name, REG_BINARY, bytes.get(), read);
    }
    ReleaseTempFile(unpacked);
    return written;
}

// The value belongs in the hive of the user who started the installer: the
// non-elevated process that started this one writes it.
void InstallRun::HandBack(const WCHAR* header, const XString& name, const XString& key, const XString& data)
{
    LogEvent(HandedBackValueFormat, key.Text(), name.Text());
    XStringList block;
    block.AddString(header);
    block.AddString(name);
    block.AddString(key);
    block.AddString(data);
    JournalHandedBack(key, name);
    if (!WriteHandBackFile(block))
        outcome_.Fail(
            XString::Formatted(L"the value HKCU\\%s \"%s\" never reached the user's process", key.Text(), name.Text()));
}

} // namespace

RunOutcome InstallApplication(XEvent* stopEvent, HWND owner, bool registerUninstaller)
{
    CoInitialize(nullptr);
    FolderLookupsHeld folders;
    RunOutcome outcome = InstallRun(stopEvent, owner, registerUninstaller).Run();
    CoUninitialize();
    return outcome;
}

void RunInstall(XEvent* stopEvent, void* job)
{
    auto* installJob = static_cast<InstallJob*>(job);
    RunOutcome outcome = InstallApplication(stopEvent, installJob ? installJob->owner : nullptr, installJob != nullptr);
    if (installJob)
        installJob->outcome = outcome;
}
