// Copies between the elevated copy's own places and the user's own
// folders (the desktop, the documents, the startup folder), whose files
// are read and written with the rights of the user who started setup:
// where the user's settings put those folders, only those rights reach.
#pragma once

#include "core/xstring.h"

// Reads `source` with this process's rights (a copy in the private folder,
// which the user cannot read) and writes `destination` through a handle
// opened as the user, making its folder as the user; the times go with
// it. False (the last error set) when any of it failed or the user's
// rights could not be taken.
bool CopyFileAsTheUser(const XString& source, const XString& destination);
// The other way: reads the user's `source` as the user and writes
// `destination` with this process's rights.
bool CopyFileFromTheUser(const XString& source, const XString& destination);
