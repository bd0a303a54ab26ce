// What a test sees of the machine, to compare it before an install and
// after the uninstall: every file and folder under C:\ with its size, and
// every registry key and value under HKEY_LOCAL_MACHINE (both views) and
// HKEY_CURRENT_USER with its data, as the registry saves them. One entry
// per line of text, paths and names in lower case: "folder PATH",
// "file PATH SIZE", "key PATH", "value PATH : NAME = DATA". A registry link
// is its key with its "SymbolicLinkValue"; its target is seen where it
// lies.
#pragma once

#include <set>
#include <string>
#include <vector>

using Snapshot = std::set<std::wstring>;

// `passedOver` is a folder (with a trailing backslash) left out, the
// test's own scratch folder: the registry is saved there to be read.
Snapshot TakeSnapshot(const std::wstring& passedOver);
// Wine starts its desktop, display driver and devices when first needed,
// and again after a restart of the prefix, entering its own state in the
// registry as it goes. The machine is looked at once that has come to
// rest: a window started first, then snapshots a second apart until two
// agree, the last snapshot the program took (at the end of the test
// before) counting as the first, less the leftovers that test removed.
Snapshot SettledSnapshot(const std::wstring& passedOver);
// The entries of `from` that `taken` lacks.
std::vector<std::wstring> Without(const Snapshot& from, const Snapshot& taken);
// What an install and its uninstall took away of the machine `before`: its
// entries that `after` lacks, but for a leftover file still there with
// another size (the shared uninstaller, which every install writes anew
// from its own runtime, with its own icon).
std::vector<std::wstring> Removed(const Snapshot& before, const Snapshot& after);

// What the uninstall leaves of an installation, each for its reason; any
// other difference between the machine before the install and after the
// uninstall is a fault.
bool IsLeftover(const std::wstring& entry);
