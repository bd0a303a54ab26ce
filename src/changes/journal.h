// The install as a transaction. Every change the install makes to the
// machine passes through here: what undoes it is written to the install's
// journal before the change takes effect, so that an install that fails,
// is cancelled or dies can put the machine back as it found it, and one
// that reaches its end commits, dropping the journal and the backups.
//
// The journal lies in the elevated copy's private folder (only SYSTEM and
// the Administrators may enter it), with the backups of the files the
// install replaced beside it. A copy that died leaves its private folder
// behind: the next start of the runtime with administrator rights, or
// Windows' next start through the RunOnce entry the journal registers,
// replays the journal found there, and nowhere else; the journal's
// registration in the machine's registry vouches for the folder.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"

#include <windows.h>

inline constexpr WCHAR JournalFileName[] = L"ZeltoJournal.dat";
// The first line of every journal: a file without it is not replayed.
inline constexpr WCHAR JournalSignature[] = L"Zelto Installer journal 1";
// The RunOnce value that rolls a journal back at Windows' next start when
// the install never ended; one per journal, named after its folder.
inline constexpr WCHAR RunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr WCHAR RollBackSwitch[] = L"--rollback";
// The runtime's copy the RunOnce entry starts, beside the journal.
inline constexpr WCHAR RollBackProgramName[] = L"ZeltoRollback.exe";

// Opens the install's journal in `folder` (ending in a backslash): the
// private folder, whose security is the caller's. False (logged) when it
// cannot be written; the install must then not begin.
bool OpenJournal(const XString& folder);
// Whether a journal is open: without one, changes are made unjournaled
// (the uninstaller's own removals, say).
bool JournalOpen();

// The install reached its end: the backups are deleted, the journal and
// its RunOnce entry removed.
void CommitJournal();

// What a rollback could not put back.
struct RollBackReport {
    XStringList notUndone;   // what stays, one short line each
    bool restartNeeded = false; // a file to restore was in use
};
// Undoes every journaled change, the last first, then closes the journal
// as a commit does. Each step is logged; `progress` (may be null) hears
// how many of how many are undone.
using RollBackProgress = void (*)(int done, int total);
void RollBackJournal(RollBackReport& report, RollBackProgress progress);

// Notes, in one block flushed once, the files about to be placed at
// `paths` (expanded destinations, in placing order) where nothing stands
// yet, and the folders that will be made for them: a crash after any of
// them leaves nothing the journal does not know.
void JournalUpcomingPlacements(const XStringList& paths);
// A file is about to be placed at `path` where nothing stands: noted
// unless the block did.
void JournalFilePlaced(const XString& path);
// Before a file that stands at `path` is replaced: it is moved aside into
// the backup folder, with its attributes and times, the move journaled
// first (in the user's own folders, copied as the user). Returns the
// system's error when it could not be (in use, say): the file then stays
// as it is, and the caller must not write over it.
DWORD MoveAsideBeforeReplacing(const XString& path);
// Journals each folder of `folder` that does not exist yet, before the
// caller makes them.
void JournalFoldersToBeMade(const XString& folder);
// A file is about to be written at `path`: JournalFilePlaced where nothing
// stands, else MoveAsideBeforeReplacing, whose result it returns.
DWORD JournalFileChange(const XString& path);
// Writes a value under HKEY_LOCAL_MACHINE (or another root of the
// machine's), journaling the keys it makes and the value's earlier type and
// data, or that it had none.
bool WriteMachineValue(HKEY root, const XString& key, const XString& name, DWORD type, const void* data, DWORD size);
bool WriteMachineString(HKEY root, const XString& key, const XString& name, const XString& text);
// `waiting` is to replace `destination` at the next restart: undone by
// taking both out of Windows' list and deleting `waiting`.
void JournalRestartReplacement(const XString& destination, const XString& waiting);
// A COM server is about to be registered: undone by unregistering it.
void JournalServerRegistered(const XString& path);
// A COM server is about to be unregistered (an earlier version removed):
// undone by registering it again, once its file is back.
void JournalServerUnregistered(const XString& path);
// What cannot be undone (a program the script ran): the rollback logs
// `what`, and reports `shown` (short, for the finish page).
void JournalNotUndoable(const XString& what, const XString& shown);
// A registry value was handed back to the user's process, which undoes it
// when told (see HandBackRollBack).
void JournalHandedBack(const XString& key, const XString& name);

// Each step that changes the machine (a file placed, a shortcut, a
// registry row, the uninstaller registered) begins with this; false when
// the test's fault falls on it, and the step must then fail.
bool BeginChange();
// The number of steps begun so far in this run.
int JournaledChanges();
// Whether the open journal holds anything to undo.
bool JournalHoldsChanges();
// For the tests that make the install fail at each change in turn: the
// change of this number (1 for the first) fails as if Windows refused it,
// and JournalFaulted() turns true. 0: no fault.
void FailAtChange(int number);
bool JournalFaulted();

// How a server registration is undone (and an unregistration): set by the
// runtime's start, since the actions own the registration of COM servers.
using ServerRegistration = bool (*)(const XString& path, bool unregister);
void SetServerRegistration(ServerRegistration registration);

// Removals, as the uninstall of an earlier version makes them within an
// install: each undone by a rollback. Without a journal they are made
// plainly (the uninstaller's own run). A file to remove is first moved
// aside with MoveAsideBeforeReplacing.

// Removes `folder` if it is empty, journaled first; false when it stays.
bool RemoveEmptyFolder(const XString& folder);
// Deletes a value of the machine's, its type and data journaled first.
bool DeleteMachineValue(HKEY root, const XString& key, const XString& name);
// Deletes the key `name` under `parent` with all it holds, each key and
// value journaled first.
void DeleteMachineKeyTree(HKEY root, const XString& parent, const XString& name);
// `path` (which could not be moved aside) is deleted at the next restart:
// undone by taking it out of Windows' list.
void JournalRestartDeletion(const XString& path);
// A value of the user's hive is about to be deleted, with the user's
// rights, by this run: put back the same way by this run's rollback (a
// replay after a crash does not know whose hive it was, and says so).
void JournalUsersValueRemoved(const XString& key, const XString& name, DWORD type, const void* data, DWORD size);

// Replays each journal a run that never ended left in a private folder of
// the Windows folder's Temp, then removes the folder. Only a folder the
// elevated copy registered (the key "Journals" of the machine's
// "Software\ZeltoInstall", which only administrators may write) when it
// opened the journal is read: every user may make folders in that Temp, and a journal
// anywhere else, or in a folder no install registered, is never replayed. Called with
// administrator rights at every start of the runtime; `only` names one
// journal folder (the RunOnce entry's), empty for all. Returns the number
// of journals rolled back.
int RollBackLeftJournals(const XString& only);
// Whether `folder` is named and placed as a private folder: "ZTO" and 32
// hexadecimal digits, right under the Windows folder's Temp (for the user
// alone: the user's temporary folder), no link on its way.
bool IsPrivateFolderPath(const XString& folder);
// IsPrivateFolderPath, and registered for rollback by an elevated copy
// (for the user alone: in the user's hive).
bool IsJournalFolder(const XString& folder);
