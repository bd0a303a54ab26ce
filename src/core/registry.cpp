/*
 * Wraps registry keys for reading, writing, enumerating and deleting. RegKey creates or opens a
 * key and closes it when destroyed, and the free functions build on it. RegReadString opens
 * without creating and returns an empty string on any failure or non-text type. RegDeleteKeyTree
 * recurses through RegEnumSubKeys so leaves go first. RegOpenKeyFollowingNoLink walks a path one
 * segment at a time, refuses to pass through a registry link, and reports through KeyOpening why
 * it stopped.
 */
#include "core/registry.h"

#include <cwchar>

namespace {

constexpr DWORD MaxSubKeyName = 1040;

bool IsEmptyText(const WCHAR* text)
{
    return text == nullptr || text[0] == 0;
}

struct NamedRoot {
    const WCHAR* name;
    HKEY key;
};

const NamedRoot NamedRoots[] = {
    {L"HKCR", HKEY_CLASSES_ROOT},
    {L"HKCU", HKEY_CURRENT_USER},
    {L"HKLM", HKEY_LOCAL_MACHINE},
    {L"HKCC", HKEY_CURRENT_CONFIG},
    {L"HKU", HKEY_USERS},
};

} // namespace

RegKey::RegKey(REGSAM access, HKEY root, const WCHAR* subkey)
{
    // With a null root or an empty subkey nothing is created or opened.
    if (root == nullptr || IsEmptyText(subkey))
        return;
    WCHAR noClass[] = L"";
    HKEY key = nullptr;
    // RegCreateKeyExW opens an existing key or creates a missing one, so a write through RegKey
    // can make the whole path.
    if (RegCreateKeyExW(root, subkey, 0, noClass, 0, access, nullptr, &key, nullptr) == ERROR_SUCCESS)
        key_ = key;
}

RegKey::~RegKey()
{
    if (key_ != nullptr)
        RegCloseKey(key_);
}

HKEY RegRootNamed(const WCHAR* name)
{
    for (const NamedRoot& root : NamedRoots) {
        // Names match exactly and case-sensitively: "hklm" or "HKEY_LOCAL_MACHINE" gives null.
        if (wcscmp(name, root.name) == 0)
            return root.key;
    }
    return nullptr;
}

void UseMachineClasses(HKEY& root, XString& subkey)
{
    // HKCR with "txtfile" becomes HKLM with "Software\Classes\txtfile"; other roots pass
    // unchanged.
    if (root != HKEY_CLASSES_ROOT)
        return;
    XString machine(L"Software\\Classes\\");
    machine += subkey;
    subkey = machine;
    root = HKEY_LOCAL_MACHINE;
}

XString RegReadString(HKEY root, const WCHAR* subkey, const WCHAR* valueName)
{
    // Opened, not created: a read leaves no empty key behind (the
    // Uninstall key of a project asked about, say).
    HKEY opened = nullptr;
    if (IsEmptyText(subkey) || RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return XString();
    RegKey key(opened);
    DWORD size = 0;
    // This first query only asks the size in bytes; a missing value or a size of zero gives an
    // empty string.
    if (RegQueryValueExW(key.Handle(), valueName, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return XString();
    // Stored text need not carry its terminator, and its size may be odd:
    // the zeroed tail always holds at least one whole zero unit.
    XBuffer buffer;
    // A stored size of 6 bytes (three units, no terminator) gets a 10-byte zeroed buffer, leaving
    // two zero units after the text.
    if (!buffer.Resize((size / 2 + 2) * sizeof(WCHAR), true))
        return XString();
    DWORD type = REG_NONE;
    // size still holds the first answer, so a value that grew between the two queries fails here
    // and reads as empty.
    if (RegQueryValueExW(key.Handle(), valueName, nullptr, &type, buffer.Data(), &size) != ERROR_SUCCESS)
        return XString();
    // Types are checked only after reading, so REG_MULTI_SZ or binary data gives an empty string.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return XString();
    return XString(reinterpret_cast<const WCHAR*>(buffer.Data()));
}

bool RegWriteValue(const void* data, DWORD size, DWORD type, const WCHAR* valueName, HKEY root, const WCHAR* subkey)
{
    RegKey key(KEY_WRITE, root, subkey);
    if (!key.IsOpen())
        return false;
    return RegSetValueExW(key.Handle(), valueName, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool RegWriteString(const WCHAR* text, const WCHAR* valueName, HKEY root, const WCHAR* subkey)
{
    if (text == nullptr)
        text = L"";
    // The size counts the terminator, as REG_SZ data carries it.
    DWORD size = static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR));
    return RegWriteValue(text, size, REG_SZ, valueName, root, subkey);
}

bool RegEnumSubKeys(HKEY root, const WCHAR* subkey, XStringList& list)
{
    // Emptied first, so the list comes back empty when the key cannot be opened.
    list.DeleteAll();
    RegKey key(KEY_READ, root, subkey);
    HKEY parent = root;
    // With no subkey the root itself is listed, and the RegKey made above stays unused.
    if (!IsEmptyText(subkey)) {
        if (!key.IsOpen())
            return false;
        parent = key.Handle();
    }
    WCHAR name[MaxSubKeyName + 1];
    for (DWORD index = 0;; ++index) {
        // Reset on each pass because RegEnumKeyExW overwrites it with the name's length.
        DWORD length = MaxSubKeyName + 1;
        // Any error ends the listing, including ERROR_NO_MORE_ITEMS or a name too long for the
        // buffer, and the result is still true.
        if (RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        list.AddString(name);
    }
    return true;
}

void RegDeleteKeyTree(HKEY root, const WCHAR* parent, const WCHAR* name)
{
    if (IsEmptyText(name))
        return;
    XString path(parent != nullptr ? parent : L"");
    path.EnsureTrailingBackslash();
    path += name;

    // Children first: RegDeleteKeyW removes only keys without subkeys.
    XStringList children;
    // Deleting "A" under "P" first deletes each child of "P\A" with "P\A" as its parent, then
    // removes "A" from "P".
    RegEnumSubKeys(root, path, children);
    for (int i = 0; i < children.Count(); ++i)
        RegDeleteKeyTree(root, path, *children.Get(i));

    RegKey parentKey(KEY_ALL_ACCESS, root, parent);
    if (parentKey.IsOpen())
        RegDeleteKeyW(parentKey.Handle(), name);
}

namespace {

// A key is a link when it holds the link's target, which Windows reads
// only from a key opened as the link itself.
bool IsLinkKey(HKEY key)
{
    DWORD type = REG_NONE;
    // Passing no data buffer only checks that the value exists and what type it has.
    return RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS
        && type == REG_LINK;
}

} // namespace

HKEY RegOpenKeyFollowingNoLink(HKEY root, const WCHAR* subkey, REGSAM access, KeyOpening& opening)
{
    // Set first, so every early return that does not set it reports Missing.
    opening = KeyOpening::Missing;
    if (root == nullptr || IsEmptyText(subkey))
        return nullptr;
    XString path(subkey);
    HKEY current = root;
    const WCHAR* start = path.Text();
    while (*start) {
        const WCHAR* end = wcschr(start, L'\\');
        XString name(start);
        if (end)
            name.SetLength(static_cast<int>(end - start));
        start = end ? end + 1 : start + wcslen(start);
        // Empty segments from leading or doubled backslashes are skipped.
        if (name.IsEmpty())
            continue;
        // A segment is last when only backslashes follow it, so a trailing "\" still gives the
        // last segment the caller's access.
        const bool last = *start == 0 || start[wcsspn(start, L"\\")] == 0;
        HKEY next = nullptr;
        // REG_OPTION_OPEN_LINK opens a link key itself rather than its target, so IsLinkKey can
        // see it; earlier segments get only KEY_QUERY_VALUE.
        const LSTATUS status =
            RegOpenKeyExW(current, name, REG_OPTION_OPEN_LINK, (last ? access : 0) | KEY_QUERY_VALUE, &next);
        // Each intermediate handle is closed once the next open is tried, whatever the result; the
        // caller's root is never closed.
        if (current != root)
            RegCloseKey(current);
        if (status != ERROR_SUCCESS)
            return nullptr;
        if (IsLinkKey(next)) {
            RegCloseKey(next);
            opening = KeyOpening::LinkOnTheWay;
            return nullptr;
        }
        current = next;
    }
    // A path of only backslashes never leaves root and reports Missing; otherwise the caller owns
    // the returned handle.
    if (current == root)
        return nullptr;
    opening = KeyOpening::Opened;
    return current;
}
