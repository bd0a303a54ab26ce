// Registry access as the installer uses it: keys are opened for writing by
// creating them, read without making them, and every failure is quiet.
#pragma once

#include "core/containers.h"
#include "core/xstring.h"

class RegKey {
public:
    RegKey(REGSAM access, HKEY root, const WCHAR* subkey);
    // Takes over a key opened elsewhere; null is a key not open.
    explicit RegKey(HKEY owned)
        : key_(owned)
    {
    }
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    HKEY Handle() const { return key_; }
    bool IsOpen() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// The root key a script names: "HKCR", "HKCU", "HKLM", "HKCC" or "HKU",
// exactly so; null for any other text.
HKEY RegRootNamed(const WCHAR* name);

// HKEY_CLASSES_ROOT as a machine-wide install means it: the machine's
// classes (HKEY_LOCAL_MACHINE\Software\Classes). Through HKEY_CLASSES_ROOT
// itself Windows would write where a key of the user's own classes stands,
// which any process of the user can make, a registry link among them.
// Other roots stay as they are.
void UseMachineClasses(HKEY& root, XString& subkey);

// A string value; empty when the key or value is missing (a missing key
// is not made) or the value is no string.
XString RegReadString(HKEY root, const WCHAR* subkey, const WCHAR* valueName);
bool RegWriteValue(const void* data, DWORD size, DWORD type, const WCHAR* valueName, HKEY root, const WCHAR* subkey);
bool RegWriteString(const WCHAR* text, const WCHAR* valueName, HKEY root, const WCHAR* subkey);
bool RegEnumSubKeys(HKEY root, const WCHAR* subkey, XStringList& list);
void RegDeleteKeyTree(HKEY root, const WCHAR* parent, const WCHAR* name);

// How opening a key without following links ended.
enum class KeyOpening { Opened, Missing, LinkOnTheWay };

// Opens the existing key `subkey` of `root` for `access` one key at a
// time, following no registry link: where a process of the user can make
// keys, one of them may be a link into HKEY_LOCAL_MACHINE. The caller
// owns the key it gets (null unless Opened).
HKEY RegOpenKeyFollowingNoLink(HKEY root, const WCHAR* subkey, REGSAM access, KeyOpening& opening);
