#include "machinesnapshot.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <vector>

namespace {

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What a test sees of the machine: every file and folder under C:\ with
// its size, and every registry key and value under HKEY_LOCAL_MACHINE (both
// views) and HKEY_CURRENT_USER with its data. One entry per line of text,
// in lower case.
using Snapshot = std::set<std::wstring>;

void AddFiles(const std::wstring& folder, const std::wstring& passedOver, Snapshot& out)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = Lower(folder + name);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (path + L"\\" == passedOver)
                continue;
            out.insert(L"folder " + path + L"\\");
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                AddFiles(path + L"\\", passedOver, out);
        } else {
            out.insert(L"file " + path + L" " + std::to_wstring(data.nFileSizeLow));
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::wstring DataText(DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    std::wstring text = std::to_wstring(type) + L":";
    const wchar_t digits[] = L"0123456789abcdef";
    for (DWORD i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Wine's session state, written when Wine's desktop and display driver
// start in a session of the prefix, whichever program starts them: the
// display's keys, and the hardware description Windows too rebuilds at
// every start. Also Wine's own note of the host menu entries it keeps for
// Start menu shortcuts ("MenuFiles"), which Windows does not have. Not the
// installer's doing, and passed over.
const wchar_t* const WineSessionKeys[] = {
    L"hklm\\system\\currentcontrolset\\control\\video\\",
    L"hklm\\hardware\\",
    L"hkcu\\software\\wine\\temporary system parameters\\",
    L"hkcu\\software\\wine\\menufiles\\",
};

bool IsWineSessionKey(const std::wstring& key)
{
    for (const wchar_t* session : WineSessionKeys) {
        if ((key + L"\\").rfind(session, 0) == 0)
            return true;
    }
    return false;
}

// Buffers for the longest name and the value data one read takes, made
// once for a whole snapshot.
struct KeyReading {
    std::vector<wchar_t> name = std::vector<wchar_t>(16384);
    std::vector<BYTE> data = std::vector<BYTE>(1 << 16);
};

// The target of a symbolic link key ("\registry\machine\..."), or empty
// for an ordinary key.
std::wstring LinkTarget(HKEY key, KeyReading& reading)
{
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(reading.data.size());
    if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, reading.data.data(), &size) != ERROR_SUCCESS
        || type != REG_LINK)
        return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(reading.data.data()), size / sizeof(wchar_t));
}

// `key`, open, is shown as `shown`. Its subkeys are opened through it. A
// link is entered as a link: what it leads to is seen where it lies (the
// 64-bit prefix's 32-bit view links most of its keys to the 64-bit ones).
void AddKey(HKEY key, const std::wstring& shown, KeyReading& reading, Snapshot& out)
{
    if (IsWineSessionKey(shown))
        return;
    out.insert(L"key " + shown);
    std::vector<wchar_t>& name = reading.name;
    std::vector<BYTE>& data = reading.data;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG result = RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        // Wine's performance-counter key ("Perflib\009") answers every
        // index with an error instead of ending the list.
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
            break;
        if (result == ERROR_SUCCESS)
            out.insert(L"value " + shown + L" : " + Lower(name.data()) + L" = " + DataText(type, data, dataSize));
    }
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.push_back(name.data());
    }
    const std::wstring parent = shown.back() == L'\\' ? shown : shown + L"\\";
    for (const std::wstring& child : children) {
        HKEY childKey = nullptr;
        if (RegOpenKeyExW(key, child.c_str(), REG_OPTION_OPEN_LINK, KEY_READ | KEY_WOW64_64KEY, &childKey))
            continue;
        const std::wstring target = LinkTarget(childKey, reading);
        if (target.empty())
            AddKey(childKey, parent + Lower(child), reading, out);
        else
            out.insert(L"link " + parent + Lower(child) + L" -> " + Lower(target));
        RegCloseKey(childKey);
    }
}

void AddKeys(HKEY root, const std::wstring& shownRoot, Snapshot& out)
{
    KeyReading reading;
    AddKey(root, Lower(shownRoot), reading, out);
}

// The snapshot taken last, by any test of the program.
Snapshot& LastSnapshot()
{
    static Snapshot last;
    return last;
}

} // namespace

Snapshot TakeSnapshot(const std::wstring& passedOver)
{
    Snapshot snapshot;
    AddFiles(L"C:\\", Lower(passedOver), snapshot);
    AddKeys(HKEY_LOCAL_MACHINE, L"HKLM\\", snapshot);
    AddKeys(HKEY_CURRENT_USER, L"HKCU\\", snapshot);
    LastSnapshot() = snapshot;
    return snapshot;
}

namespace {

// The machine has not moved since `earlier` but for documented leftovers
// gone: those the test before removed once it had looked.
bool UnmovedButForLeftoversRemoved(const Snapshot& earlier, const Snapshot& now)
{
    if (earlier.empty() || !Without(now, earlier).empty())
        return false;
    for (const std::wstring& gone : Without(earlier, now)) {
        if (!IsLeftover(gone))
            return false;
    }
    return true;
}

} // namespace

// Snapshots a second apart until two agree. The last one the program took
// (at the end of the test before) counts as the first: a machine that
// still looks as it did then has come to rest.
Snapshot SettledSnapshot(const std::wstring& passedOver)
{
    DestroyWindow(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    const Snapshot earlier = LastSnapshot();
    Snapshot last = TakeSnapshot(passedOver);
    if (UnmovedButForLeftoversRemoved(earlier, last))
        return last;
    for (int attempt = 0; attempt < 10; ++attempt) {
        Sleep(1000);
        Snapshot next = TakeSnapshot(passedOver);
        if (next == last)
            break;
        last = std::move(next);
    }
    return last;
}

std::vector<std::wstring> Without(const Snapshot& from, const Snapshot& taken)
{
    std::vector<std::wstring> rest;
    std::set_difference(from.begin(), from.end(), taken.begin(), taken.end(), std::back_inserter(rest));
    return rest;
}

namespace {

struct Leftover {
    const wchar_t* endsWith;
    const char* why;
};

const Leftover Leftovers[] = {
    {L"\\zeltouninstall\\", "the shared uninstaller's folder stays for the other applications"},
    {L"\\zeltouninstall\\zeltouninstall.exe", "the shared uninstaller stays for the other applications"},
    {L"\\zeltotest", "parent of the keys below"},
    {L"\\zeltotest\\roundtrip",
        "keys of \"[Registry]\" values stay when their values go; the user's key, "
        "whose value the user's process wrote, is created when the value is deleted"},
    {L"\\zeltoinstall", "the remembered install folder is kept for a later install"},
    {L"\\zeltoinstall : roundtrip", "the remembered install folder is kept for a later install"},
    {L"\\zeltotest\\flow", "the same for the uninstaller's end-to-end round trip"},
    {L"\\zeltoinstall : zeltoflow", "the same for the uninstaller's end-to-end round trip"},
    {L"\\currentversion\\app paths", "opened, and so created, to register the program"},
    {L"\\zelto examples", "parent of the sample projects' keys below"},
    {L"\\zelto examples\\hello", "the sample projects' \"[Registry]\" keys stay when their values go"},
    {L"\\zelto examples\\full", "the sample projects' \"[Registry]\" keys stay when their values go"},
    {L"\\zeltoinstall : zelto hello", "the sample projects' remembered install folders are kept"},
    {L"\\zeltoinstall : zelto full example", "the sample projects' remembered install folders are kept"},
};

// The path an entry is about: "folder PATH", "file PATH SIZE", "key PATH",
// "value PATH : NAME = DATA".
std::wstring Subject(const std::wstring& entry)
{
    std::wstring subject = entry.substr(entry.find(L' ') + 1);
    if (entry.rfind(L"file ", 0) == 0)
        return subject.substr(0, subject.rfind(L' '));
    return subject.substr(0, subject.find(L" = "));
}

} // namespace

bool IsLeftover(const std::wstring& entry)
{
    for (const Leftover& leftover : Leftovers) {
        if (EndsWith(Subject(entry), leftover.endsWith))
            return true;
    }
    return false;
}
