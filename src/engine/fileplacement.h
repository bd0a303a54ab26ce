// Placing one payload item at the destination of a "[CopyFile]" entry:
// choosing among the variants of a file, never replacing a newer version,
// and replacing a file in use at the next restart of Windows.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"

#include <windows.h>

#include <cstdint>

// What the install says of a file it could not write.
inline constexpr WCHAR DiskFullFormat[] = L"Cannot install '%s', disk may be full.";

// Beside a destination in use, the new file waiting for the restart.
inline constexpr WCHAR InUseSuffix[] = L"-ZTOTMP";

// Whether this entry is placed on this machine; removes the decoration
// from `destination` in place. Both the destination and the list of all
// destinations are the script's lines as written, before expansion.
bool SelectVariant(XString& destination, const XStringList& allDestinations);

// Whether Windows can write a file at this expanded destination: a full
// path on a drive or share, without characters no name may hold (a macro
// left unexpanded, a "/"), no name a device's or ending in a dot or space,
// not ending in a folder separator.
bool IsUsableDestination(const XString& path);

// What became of a file: in place (or arranged for the restart, or kept as
// newer or as the same version in use); left as it was, in use, without a
// replacement at the restart (the install goes on, but is not complete);
// or the install must stop (a damaged item, an unusable destination,
// Cancel after a failed copy).
enum class Placement { Placed, LeftInUse, Stopped };

// Unpacks the item to the destination. Messages are owned by `owner`.
Placement PlaceFile(const XString& itemName, const XString& destination, HWND owner);

// The file's version (MS and LS as one number); 0 for a missing file or
// one without version information.
uint64_t GetFileVersion(const XString& path);

// Copies `source` beside `destination` and has Windows delete the
// destination and rename the copy in its place at the next restart; sets
// the restart-needed flag when all of it was arranged.
bool ReplaceAtRestart(const XString& source, const XString& destination);
// The same for an install for the user alone, which may not queue
// anything for the restart: a copy of `source` waits beside the file, and
// an entry under the user's RunOnce key moves it into place when the user
// next signs in. Sets the restart-needed flag; false when it could not.
bool ReplaceAtNextSignIn(const XString& source, const XString& destination);
