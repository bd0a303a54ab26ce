// Unique temporary files and folders in the user's temporary folder.
#pragma once

#include "core/xstring.h"

// The folder every temporary name of this process lands in: the one given
// to UseTempFolder, or else the user's temporary folder.
XString GetTempFolder();
// The user's temporary folder, whatever UseTempFolder chose.
XString UsersTempFolder();
// The Windows folder's Temp, with a trailing backslash; empty when the
// system cannot say where the Windows folder is.
XString WindowsTempFolder();
// Makes this process's temporary names land in `folder` (ending in a
// backslash); an empty text gives the user's temporary folder back. The
// environment is left as it is, so programs this process starts keep
// their own temporary folder.
void UseTempFolder(const XString& folder);
// The string names a new, empty file: <temp>\<prefix>XXXX.tmp[suffix].
// When the platform cannot pick a name, it is <temp>\<prefix><0..9998>.tmp.
void MakeTempFile(XString& name, const char* prefix8, const char* suffix8 = nullptr);
void ReleaseTempFile(XString& name);
// The string names a new, empty folder ending in ".tmp\".
bool MakeTempFolder(XString& name);
