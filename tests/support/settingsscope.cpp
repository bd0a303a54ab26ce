/*
 * Saves every install setting that tests change when a scope opens, and writes them all back when
 * it closes, so one test's changes never reach the next. The four progress values are copied while
 * holding the progress mutex, and restored the same way, so they stay consistent with each other.
 * The four lists are not copied. Only their lengths are kept, and the destructor trims each list
 * back to that length from the end.
 */
#include "settingsscope.h"

SettingsScope::SettingsScope()
{
    InstallSettings& s = Settings();
    installFolder_ = s.installFolder;
    projectName_ = s.projectName;
    messageCaption_ = s.messageCaption;
    programVersion_ = s.programVersion;
    publisher_ = s.publisher;
    displayIcon_ = s.displayIcon;
    aboutLink_ = s.aboutLink;
    helpLink_ = s.helpLink;
    savedPathValueName_ = s.savedPathValueName;
    handBackPath_ = s.handBackPath;
    uninstallRecordPath_ = s.uninstallRecordPath;
    {
        // Taken under one lock, the status text, position, maximum and changed flag form a single
        // snapshot rather than a mix of two updates.
        XMutexLock lock(s.progress.mutex);
        statusText_ = s.progress.statusText;
        position_ = s.progress.position;
        maximum_ = s.progress.maximum;
        changed_ = s.progress.changed;
    }
    savedPath_ = s.savedPath;
    uninstallerWanted_ = s.uninstallerWanted;
    offerUninstallOld_ = s.offerUninstallOld;
    mode64Bit_ = s.mode64Bit;
    wow64_ = s.wow64;
    silent_ = s.silent;
    passive_ = s.passive;
    autoReboot_ = s.autoReboot;
    cancelled_ = s.cancelled;
    restartNeeded_ = s.restartNeeded;
    filesLeftInUse_ = s.filesLeftInUse;
    fileLeftInUse_ = s.fileLeftInUse;
    registeredOnce_ = s.registeredOnce;
    totalSize_ = s.totalSize;
    // Only the pointer is kept; the destructor puts the same pointer back.
    installSource_ = s.installSource;
    finishCounter_ = s.finishCounter;
    // Counts only: restoring by trimming relies on a test appending to these lists, never removing
    // or reordering earlier entries.
    dllRegistrations_ = s.dllRegistrations.Count();
    filesFoundBefore_ = s.filesFoundBefore.Count();
    optionalPrograms_ = s.optionalPrograms.Count();
    optionalShortcuts_ = s.optionalShortcuts.Count();
}

SettingsScope::~SettingsScope()
{
    InstallSettings& s = Settings();
    // Fields are written back in the same order the constructor read them.
    s.installFolder = installFolder_;
    s.projectName = projectName_;
    s.messageCaption = messageCaption_;
    s.programVersion = programVersion_;
    s.publisher = publisher_;
    s.displayIcon = displayIcon_;
    s.aboutLink = aboutLink_;
    s.helpLink = helpLink_;
    s.savedPathValueName = savedPathValueName_;
    s.handBackPath = handBackPath_;
    s.uninstallRecordPath = uninstallRecordPath_;
    {
        XMutexLock lock(s.progress.mutex);
        s.progress.statusText = statusText_;
        s.progress.position = position_;
        s.progress.maximum = maximum_;
        s.progress.changed = changed_;
    }
    s.savedPath = savedPath_;
    s.uninstallerWanted = uninstallerWanted_;
    s.offerUninstallOld = offerUninstallOld_;
    s.mode64Bit = mode64Bit_;
    s.wow64 = wow64_;
    s.silent = silent_;
    s.passive = passive_;
    s.autoReboot = autoReboot_;
    s.cancelled = cancelled_;
    s.restartNeeded = restartNeeded_;
    s.filesLeftInUse = filesLeftInUse_;
    s.fileLeftInUse = fileLeftInUse_;
    s.registeredOnce = registeredOnce_;
    s.totalSize = totalSize_;
    s.installSource = installSource_;
    s.finishCounter = finishCounter_;
    // Removing the last entry each time trims the list back to its saved count. A list already at
    // or below that count is left alone.
    while (s.dllRegistrations.Count() > dllRegistrations_)
        s.dllRegistrations.RemoveString(s.dllRegistrations.Count() - 1);
    while (s.filesFoundBefore.Count() > filesFoundBefore_)
        s.filesFoundBefore.RemoveString(s.filesFoundBefore.Count() - 1);
    while (s.optionalPrograms.Count() > optionalPrograms_) {
        // The settings hold these objects by pointer. Each object is deleted before its slot is
        // removed, so entries a test added do not leak.
        delete &s.OptionalProgram(s.optionalPrograms.Count() - 1);
        s.optionalPrograms.RemoveAt(s.optionalPrograms.Count() - 1);
    }
    while (s.optionalShortcuts.Count() > optionalShortcuts_) {
        delete &s.OptionalShortcut(s.optionalShortcuts.Count() - 1);
        s.optionalShortcuts.RemoveAt(s.optionalShortcuts.Count() - 1);
    }
}
