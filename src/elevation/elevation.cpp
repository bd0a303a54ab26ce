#include "elevation/elevation.h"

#include "core/installlog.h"
#include "core/registry.h"
#include "core/sysquery.h"
#include "core/tempnames.h"
#include "core/xfile.h"
#include "engine/installsequence.h"
#include "engine/runprogram.h"
#include "process/commandline.h"
#include "process/handback.h"
#include "process/messagewait.h"
#include "settings/installsettings.h"

#include <shellapi.h>

namespace {

const WCHAR RelaunchFormat[] = L"--IsElevated=\"%s\" %s";
const WCHAR PickAdministratorMessage[] = L"Installer requires Administrator rights, on the next page shown, select "
                                         L"'The Following User' and choose the Administrator user.";
constexpr DWORD ReplayIntervalMs = 1000;

const XString& Line(const XStringList& block, int index)
{
    static const XString empty;
    return index < block.Count() ? *block.Get(index) : empty;
}

void CarryOutAsUser(const XStringList& block, void*)
{
    CarryOutHandBackBlock(block);
}

// Starts the copy and returns its process, or null. Without administrator
// rights the shell starts it with the consent prompt ("runas"). With them
// (a management tool's silent install, say) the copy is started directly,
// as the shell's default verb would start it, without loading the shell's
// machinery, which costs a fifth of a second under Wine. Whatever keeps
// the copy from starting (a declined consent prompt above all) ends setup
// without a message: the shell's own error box is not wanted either.
HANDLE StartCopy(const XString& program, const XString& parameters)
{
    if (HasAdministratorRights()) {
        XString commandLine = XString::Formatted(L"\"%s\" %s", program.Text(), parameters.Text());
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION started {};
        // CreateProcessW may write into the line: it is this function's own.
        if (!CreateProcessW(program, const_cast<WCHAR*>(commandLine.Text()), nullptr, nullptr, FALSE, 0, nullptr,
                nullptr, &startup, &started))
            return nullptr;
        CloseHandle(started.hThread);
        return started.hProcess;
    }
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return nullptr;
    return info.hProcess;
}

} // namespace

bool OffersAccountChoice()
{
    const OSVERSIONINFOW& version = GetOsVersion();
    DWORD number = version.dwMajorVersion * 100 + version.dwMinorVersion;
    return number >= 501 && number < 600;
}

XString InstallerRelaunchParameters(const XString& handBackPath, const WCHAR* commandLine)
{
    return XString::Formatted(RelaunchFormat, handBackPath.Text(), OwnArguments(commandLine).Text());
}

bool RelaunchElevated(const XString& program, const XString& parameters, const XString& handBackPath, HWND focusWindow,
    DWORD& exitCode)
{
    HANDLE process = StartCopy(program, parameters);
    if (!process)
        return false;
    AllowSetForegroundWindow(GetProcessId(process));
    const DWORD started = GetTickCount();
    bool focusHidden = false;
    // The copy may work for minutes: the focus window keeps answering.
    while (WaitServingMessages(process, ReplayIntervalMs) == WAIT_TIMEOUT) {
        if (focusWindow && !focusHidden && GetTickCount() - started > FocusWindowShownMs) {
            ShowWindow(focusWindow, SW_HIDE);
            focusHidden = true;
        }
        if (!handBackPath.IsEmpty() && FileSizeOf(handBackPath) > 0)
            ReplayHandBackFile(handBackPath, CarryOutAsUser, nullptr);
    }
    if (!GetExitCodeProcess(process, &exitCode))
        exitCode = ExitFailed;
    CloseHandle(process);
    return true;
}

namespace {

// What each value of the user's hive held before this process first wrote
// it for the install: "key<TAB>name", then its type and data as
// hexadecimal digits, or no type when it had none.
XStringList valuesBefore;

XString ValueId(const XString& key, const XString& name)
{
    return XString::Formatted(L"%s\t%s", key.Text(), name.Text());
}

void NoteValueBefore(const XString& key, const XString& name)
{
    const XString id = ValueId(key, name);
    for (int i = 0; i < valuesBefore.Count(); i += 3) {
        if (valuesBefore.Get(i)->Compare(id, true) == 0)
            return;
    }
    DWORD type = 0;
    DWORD size = 0;
    XBuffer data;
    HKEY opened = nullptr;
    bool had = false;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS) {
        RegKey hold(opened);
        had = RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS
            && data.Resize(size ? size : 1, true)
            && RegQueryValueExW(opened, name, nullptr, &type, data.Data(), &size) == ERROR_SUCCESS;
    }
    valuesBefore.AddString(id);
    valuesBefore.AddString(had ? XString::FromInt64(type) : XString());
    valuesBefore.AddString(had ? HexOfBytes(data.Data(), size) : XString());
}

// Puts the value back as NoteValueBefore found it; the key made for it
// stays, as the uninstaller leaves such keys.
void PutValueBack(const XString& key, const XString& name)
{
    const XString id = ValueId(key, name);
    for (int i = 0; i < valuesBefore.Count(); i += 3) {
        if (valuesBefore.Get(i)->Compare(id, true) != 0)
            continue;
        const XString type = *valuesBefore.Get(i + 1);
        if (type.IsEmpty()) {
            HKEY opened = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
                RegDeleteValueW(opened, name);
                RegCloseKey(opened);
            }
        } else {
            XBuffer data;
            BytesOfHex(*valuesBefore.Get(i + 2), data);
            RegWriteValue(data.Data(), data.Size(), static_cast<DWORD>(type.ToInt64()), name, HKEY_CURRENT_USER, key);
        }
        LogEvent(L"Rolled back registry value HKCU\\%s \"%s\" for the user", key.Text(), name.Text());
        return;
    }
}

} // namespace

void CarryOutHandBackBlock(const XStringList& block)
{
    const XString& header = Line(block, 0);
    const bool writesValue = header.Compare(HandBackDword, false) == 0 || header.Compare(HandBackBinary, false) == 0
        || header.Compare(HandBackString, false) == 0;
    if (writesValue)
        NoteValueBefore(Line(block, 2), Line(block, 1));
    if (header.Compare(HandBackUndoValue, false) == 0)
        PutValueBack(Line(block, 2), Line(block, 1));
    if (header.Compare(HandBackRun, false) == 0) {
        if (!Line(block, 1).IsEmpty())
            RunProgram(Line(block, 1), Line(block, 2), Line(block, 3).ToInt64() != 0, RunningProcess::UsersProcess,
                nullptr);
        return;
    }
    // The user's process writes; the log says whether the value is there.
    bool written = false;
    const WCHAR* type = L"STRING";
    XString shownValue;
    if (header.Compare(HandBackDword, false) == 0) {
        const DWORD value = DwordOfScriptData(Line(block, 3));
        written = RegWriteValue(&value, sizeof value, REG_DWORD, Line(block, 1), HKEY_CURRENT_USER, Line(block, 2));
        type = L"DWORD";
        shownValue.Format(L" = %s", DwordLogText(value).Text());
    } else if (header.Compare(HandBackBinary, false) == 0) {
        XBuffer bytes;
        written = BytesOfHex(Line(block, 3), bytes)
            && RegWriteValue(bytes.Data(), bytes.Size(), REG_BINARY, Line(block, 1), HKEY_CURRENT_USER, Line(block, 2));
        type = L"BINARY";
    } else if (header.Compare(HandBackString, false) == 0) {
        written = RegWriteString(Line(block, 3), Line(block, 1), HKEY_CURRENT_USER, Line(block, 2));
    } else {
        return;
    }
    if (written)
        LogEvent(L"Wrote registry value HKCU\\%s \"%s\" (%s)%s for the user", Line(block, 2).Text(),
            Line(block, 1).Text(), type, shownValue.Text());
    else
        LogEvent(L"Could not write registry value HKCU\\%s \"%s\" for the user", Line(block, 2).Text(),
            Line(block, 1).Text());
}

DWORD RunElevatedCopy(HWND focusWindow, const WCHAR* moreSwitches)
{
    if (!HasAdministratorRights() && OffersAccountChoice())
        ShowMessage(nullptr, PickAdministratorMessage, MessageCaption(), MB_OK | MB_ICONINFORMATION);
    XString handBackPath;
    MakeTempFile(handBackPath, "ZTO");
    RemoveFile(handBackPath);
    XString parameters = InstallerRelaunchParameters(handBackPath, GetCommandLineW());
    parameters += moreSwitches;
    DWORD exitCode = ExitFailed;
    if (!RelaunchElevated(OwnExecutablePath(), parameters, handBackPath, focusWindow, exitCode))
        exitCode = ExitFailed;
    ReplayHandBackFile(handBackPath, CarryOutAsUser, nullptr);
    ReleaseTempFile(handBackPath);
    return exitCode;
}
