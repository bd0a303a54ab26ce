#include "machinesnapshot.h"

#include "testfiles.h"
#include "text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// As Windows folds the case of names, beyond ASCII too.
std::wstring Lower(std::wstring text)
{
    if (!text.empty())
        CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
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

// Wine's session state, written when Wine's desktop and display driver
// start in a session of the prefix, whichever program starts them: the
// display's keys, and the hardware description Windows too rebuilds at
// every start. Also Wine's own note of the host menu entries it keeps for
// Start menu shortcuts ("MenuFiles"), which Windows does not have, and
// its fonts for the display's scale ("Wine\Fonts"), rewritten whenever a
// program starts on another scale. Not the installer's doing, and passed
// over.
const wchar_t* const WineSessionKeys[] = {
    L"hklm\\system\\currentcontrolset\\control\\video\\",
    L"hklm\\hardware\\",
    L"hkcu\\software\\wine\\temporary system parameters\\",
    L"hkcu\\software\\wine\\menufiles\\",
    L"hkcu\\software\\wine\\fonts\\",
};

// The raster fonts (".fon") Wine enters under the Fonts keys for the
// display's scale, with the scale key above.
bool IsWineScaleFont(const std::wstring& key, const std::wstring& data)
{
    return EndsWith(key, L"\\currentversion\\fonts") && EndsWith(data, L".fon\"");
}

bool IsWineSessionKey(const std::wstring& key)
{
    for (const wchar_t* session : WineSessionKeys) {
        if ((key + L"\\").rfind(session, 0) == 0)
            return true;
    }
    return false;
}

// Saving a key asks for the backup right, which an administrator holds
// but has not switched on.
bool SwitchOnBackupRight()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return false;
    TOKEN_PRIVILEGES backup = {};
    backup.PrivilegeCount = 1;
    backup.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool on = LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &backup.Privileges[0].Luid)
        && AdjustTokenPrivileges(token, FALSE, &backup, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return on;
}

// The whole of `root` as the registry saves it, in one call: the registry
// has some 45 000 keys and values, which read one by one take seconds.
// Wine saves a key as the text of its own registry files.
std::string SavedKey(HKEY root, const wchar_t* shownRoot, const std::wstring& file)
{
    static const bool backupRight = SwitchOnBackupRight();
    EXPECT_TRUE(backupRight) << "the test cannot switch on its backup right, and so cannot save the registry";
    DeleteFileW(file.c_str());
    const LONG saved = RegSaveKeyW(root, file.c_str(), nullptr);
    EXPECT_EQ(saved, ERROR_SUCCESS) << "could not save " << Narrow(shownRoot) << " to " << Narrow(file);
    std::string text = ReadBytes(file);
    DeleteFileW(file.c_str());
    EXPECT_FALSE(text.empty()) << "the registry saved of " << Narrow(shownRoot) << " is empty";
    return text;
}

// A string of Wine's registry text from `at` up to the unescaped `end` (a
// quote, or the bracket closing a key's name), with its escapes undone;
// `at` is left past `end`.
std::wstring WineString(const std::string& text, size_t& at, char end)
{
    auto digits = [&](int base, size_t most) {
        unsigned value = 0;
        for (size_t n = 0; n < most && at < text.size(); ++n, ++at) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : base;
            if (digit >= base)
                break;
            value = value * base + digit;
        }
        return static_cast<wchar_t>(value);
    };
    std::wstring out;
    while (at < text.size() && text[at] != end) {
        const char c = text[at++];
        if (c != '\\' || at == text.size()) {
            out += static_cast<wchar_t>(static_cast<unsigned char>(c));
            continue;
        }
        const char escaped = text[at++];
        const char* const letters = "abtnvfre";
        const wchar_t codes[] = {7, 8, 9, 10, 11, 12, 13, 27};
        if (const char* letter = escaped ? std::strchr(letters, escaped) : nullptr) {
            out += codes[letter - letters];
        } else if (escaped == 'x') {
            out += digits(16, 4);
        } else if (escaped >= '0' && escaped <= '7') {
            --at;
            out += digits(8, 3);
        } else {
            out += static_cast<wchar_t>(static_cast<unsigned char>(escaped));
        }
    }
    ++at;
    return out;
}

// Each key of the saved text, and its ancestors (the registry saves a key
// that has subkeys only when it has values of its own), with its values:
// their data as the text shows it. A registry link shows as its key with
// its "SymbolicLinkValue"; what it leads to is seen where it lies, as the
// registry saves no link's target under the link. Volatile keys, which
// last until the next start and are not saved, are Windows' and Wine's
// own: an installer makes none.
void AddSavedKeys(const std::string& text, const std::wstring& shownRoot, Snapshot& out)
{
    std::vector<std::wstring> entries;
    std::wstring key;
    // The keys come in the order of the tree: the ancestors a key shares
    // with the one before it are entered already.
    std::wstring lastKey;
    bool passedOver = true;
    std::string line;
    for (size_t at = 0; at < text.size();) {
        size_t lineEnd = std::min(text.find('\n', at), text.size());
        line.assign(text, at, lineEnd - at);
        // Long data goes on over lines that end in a backslash.
        while (!line.empty() && line.back() == '\\' && lineEnd < text.size()) {
            line.pop_back();
            const size_t next = std::min(text.find_first_not_of(' ', lineEnd + 1), text.size());
            lineEnd = std::min(text.find('\n', next), text.size());
            line.append(text, next, lineEnd - next);
        }
        at = lineEnd + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '[') {
            size_t nameAt = 1;
            key = shownRoot + Lower(WineString(line, nameAt, ']'));
            passedOver = IsWineSessionKey(key);
            if (passedOver)
                continue;
            // Its ancestors that end where the key before it still agrees
            // with it are that key's ancestors, or that key itself.
            const size_t agreed = static_cast<size_t>(
                std::mismatch(key.begin(), key.end(), lastKey.begin(), lastKey.end()).first - key.begin());
            for (size_t slash = key.find(L'\\', shownRoot.size()); slash != std::wstring::npos;
                 slash = key.find(L'\\', slash + 1)) {
                const bool entered =
                    slash < agreed || (slash == agreed && (lastKey.size() == agreed || lastKey[agreed] == L'\\'));
                if (!entered)
                    entries.push_back(L"key " + key.substr(0, slash));
            }
            entries.push_back(L"key " + key);
            lastKey = key;
        } else if ((line[0] == '"' || line[0] == '@') && !passedOver) {
            size_t nameAt = 1;
            const std::wstring name = line[0] == '@' ? std::wstring() : WineString(line, nameAt, '"');
            const size_t equals = std::min(line.find('=', line[0] == '@' ? 0 : nameAt), line.size() - 1);
            std::wstring entry = L"value " + key + L" : " + Lower(name) + L" = ";
            entry.append(line.begin() + static_cast<std::ptrdiff_t>(equals) + 1, line.end());
            if (!IsWineScaleFont(key, Lower(entry)))
                entries.push_back(std::move(entry));
        }
    }
    std::sort(entries.begin(), entries.end());
    out.insert(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

void AddKeys(HKEY root, const std::wstring& shownRoot, const std::wstring& saveTo, Snapshot& out)
{
    out.insert(L"key " + Lower(shownRoot));
    AddSavedKeys(SavedKey(root, shownRoot.c_str(), saveTo), Lower(shownRoot), out);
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
    const std::wstring saveTo = passedOver + L"registry.txt";
    AddKeys(HKEY_LOCAL_MACHINE, L"HKLM\\", saveTo, snapshot);
    AddKeys(HKEY_CURRENT_USER, L"HKCU\\", saveTo, snapshot);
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
    {L"\\zeltotest\\peruser", "the same for the install for one user"},
    {L"\\appdata\\local\\programs\\",
        "the user's own program folder stays, as the machine's Program Files does"},
    {L"\\currentversion\\uninstall", "the user's Uninstall key, made to register an install for one user"},
    {L"hkcu\\software\\microsoft\\windows\\currentversion\\runonce",
        "the user's RunOnce key, which Windows always has and a new Wine prefix lacks: made as an install for one "
        "user registers its journal"},
    {L"hkcu\\software\\classes", "the user's own classes, made as a COM server registers for one user"},
    {L"hkcu\\software\\classes\\clsid", "the same"},
    {L"hkcu\\software\\classes\\interface", "the same"},
    {L"hkcu\\software\\classes\\typelib", "the same"},
    {L"\\typelib\\{420b2830-e718-11cf-893d-00a0c9054228}",
        "Wine's scripting runtime leaves its type library's key when it unregisters"},
    {L"\\zelto examples", "parent of the sample projects' keys below"},
    {L"\\zelto examples\\hello", "the sample projects' \"[Registry]\" keys stay when their values go"},
    {L"\\zelto examples\\full", "the sample projects' \"[Registry]\" keys stay when their values go"},
    {L"\\zelto examples\\for me", "the sample projects' \"[Registry]\" keys stay when their values go"},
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

std::vector<std::wstring> Removed(const Snapshot& before, const Snapshot& after)
{
    std::vector<std::wstring> removed;
    for (const std::wstring& gone : Without(before, after)) {
        // "file PATH SIZE": the same path, whatever its size.
        const std::wstring path = gone.substr(0, gone.rfind(L' ') + 1);
        const auto same = after.lower_bound(path);
        const bool replaced = gone.rfind(L"file ", 0) == 0 && IsLeftover(gone) && same != after.end()
            && same->compare(0, path.size(), path) == 0 && same->find(L' ', path.size()) == std::wstring::npos;
        if (!replaced)
            removed.push_back(gone);
    }
    return removed;
}
