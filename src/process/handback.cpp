#include "process/handback.h"

#include "core/installlog.h"
#include "core/sysquery.h"
#include "core/xfile.h"
#include "process/messagewait.h"
#include "settings/installsettings.h"

#include <windows.h>

namespace {

constexpr int CreateAttempts = 50;
constexpr DWORD CreateRetryMs = 100;
constexpr DWORD ConsumedPollMs = 250;
constexpr DWORD WriterHeadStartMs = 500;
constexpr int DeleteAttempts = 10;
constexpr DWORD DeleteRetryMs = 100;
constexpr int LinesAfterHeader = 3;

// Held open for the whole run, so that its process id cannot be reused.
// The elevated copy notes it at its start; a process that never did (an
// install driven in-process) writes with its own rights.
OwnedHandle parentProcess;
bool parentNoted = false;

bool IsHeader(const XString& line)
{
    return line.Compare(HandBackRun, false) == 0 || line.Compare(HandBackDword, false) == 0
        || line.Compare(HandBackString, false) == 0 || line.Compare(HandBackBinary, false) == 0
        || line.Compare(HandBackUndoValue, false) == 0;
}

// Which file a handle holds: the same volume and file index is the same
// file, whatever path led to it.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

bool IdentityOf(HANDLE file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (!GetFileInformationByHandle(file, &information))
        return false;
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

// The hand-back file lies in the user's temporary folder, where the user's
// other processes may have planted a link in its place or on its way.
bool LinkOnTheWay(const XString& path)
{
    if (!PathHasLink(path.GetFolder()))
        return false;
    LogEvent(L"Left the hand-back file %s alone: a link on its way", path.Text());
    return true;
}

bool WriteBlock(XFile& file, const XStringList& lines)
{
    const WCHAR LineEnd[] = L"\r\n";
    for (int i = 0; i < lines.Count(); ++i) {
        const XString& line = *lines.Get(i);
        if (!file.Write(line.Text(), static_cast<uint32_t>(line.Length()) * sizeof(WCHAR))
            || !file.Write(LineEnd, 2 * sizeof(WCHAR)))
            return false;
    }
    return true;
}

// A new file, never one that is there already: whatever stands at the path
// (a link to another file above all) makes the attempt fail instead of
// being written through. `identity` gets the file written.
enum class Created { Written, Refused, Retry };

Created CreateBlockFile(const XString& path, const XStringList& lines, FileIdentity& identity)
{
    if (LinkOnTheWay(path))
        return Created::Refused;
    // With the rights of the user it is for: a path bent elsewhere between
    // the look above and the open below still reaches only what the user
    // could write anyway.
    ActingAs user(parentProcess.Get());
    if (parentNoted && !user.Acting())
        return Created::Refused;
    OwnedHandle handle(CreateFileW(LongPath(path, FileOpenPathLimit), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.Get())
        return Created::Retry;
    XFile file(handle.Get(), path);
    if (!IdentityOf(handle.Get(), identity) || !WriteBlock(file, lines))
        return Created::Refused;
    return Created::Written;
}

// Once the parent has ended nobody may read the file any more: it goes,
// but only the file this process wrote, opened without following a link
// and deleted through that handle, never by its path.
void RemoveWrittenFile(const XString& path, const FileIdentity& written)
{
    if (LinkOnTheWay(path))
        return;
    ActingAs user(parentProcess.Get());
    if (parentNoted && !user.Acting())
        return;
    OwnedHandle handle(CreateFileW(LongPath(path, FileOpenPathLimit), DELETE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
    if (!handle.Get())
        return;
    FileIdentity found;
    if (!IdentityOf(handle.Get(), found) || !(found == written)) {
        LogEvent(L"Left %s alone: another file than the hand-back file written there", path.Text());
        return;
    }
    FILE_DISPOSITION_INFO disposition {TRUE};
    SetFileInformationByHandle(handle.Get(), FileDispositionInfo, &disposition, sizeof disposition);
}

// Ends with the parent's answer (the file deleted) or with the parent itself.
void WaitUntilConsumed(const XString& path, const FileIdentity& written)
{
    while (PathExists(path)) {
        if (!parentProcess.Get()) {
            Sleep(ConsumedPollMs);
            continue;
        }
        if (WaitForSingleObject(parentProcess.Get(), ConsumedPollMs) == WAIT_OBJECT_0) {
            RemoveWrittenFile(path, written);
            return;
        }
    }
}

int HexDigitValue(WCHAR digit)
{
    if (digit >= L'0' && digit <= L'9')
        return digit - L'0';
    if (digit >= L'A' && digit <= L'F')
        return digit - L'A' + 10;
    if (digit >= L'a' && digit <= L'f')
        return digit - L'a' + 10;
    return -1;
}

} // namespace

XString HexOfBytes(const uint8_t* bytes, uint32_t count)
{
    static const WCHAR Digits[] = L"0123456789ABCDEF";
    XBuffer text;
    if (!text.Resize((count * 2 + 1) * sizeof(WCHAR), true))
        return XString();
    auto* digits = reinterpret_cast<WCHAR*>(text.Data());
    for (uint32_t i = 0; i < count; ++i) {
        digits[i * 2] = Digits[bytes[i] >> 4];
        digits[i * 2 + 1] = Digits[bytes[i] & 0x0F];
    }
    return XString(digits);
}

bool BytesOfHex(const XString& hex, XBuffer& bytes)
{
    const int length = hex.Length();
    if (length % 2 != 0 || !bytes.Resize(static_cast<uint32_t>(length / 2), true))
        return false;
    for (int i = 0; i < length; i += 2) {
        const int high = HexDigitValue(hex.Text()[i]);
        const int low = HexDigitValue(hex.Text()[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.Data()[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

void RememberParentProcess()
{
    parentProcess.Reset(OpenParentProcess());
    parentNoted = true;
}

HANDLE NotedParentProcess()
{
    return parentProcess.Get();
}

bool ParentProcessNoted()
{
    return parentNoted;
}

bool WriteHandBackFile(const XStringList& blockLines)
{
    const XString& path = Settings().handBackPath;
    FileIdentity written;
    Created created = Created::Retry;
    for (int attempt = 0; attempt < CreateAttempts && created == Created::Retry; ++attempt) {
        created = CreateBlockFile(path, blockLines, written);
        if (created == Created::Retry)
            Sleep(CreateRetryMs);
    }
    if (created != Created::Written) {
        // What the block held (a value for the user, a program) never
        // happens: the run did not complete.
        LogEvent(L"The user's process never received the block %s: the hand-back file %s could not be written",
            blockLines.Count() ? blockLines.Get(0)->Text() : L"", path.Text());
        return false;
    }
    WaitUntilConsumed(path, written);
    return true;
}

void ReplayHandBackFile(const XString& path, BlockHandler carryOut, void* context)
{
    // The wait lets a block that is being written be completed. Without a
    // file nothing is being written (the writer creates it first), so the
    // last call, made after the copy has ended, does not keep the user's
    // process half a second longer than the install.
    if (!PathExists(path))
        return;
    PauseServingMessages(WriterHeadStartMs);
    if (!PathExists(path))
        return;
    {
        XFile file(path);
        file.Open(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false);
        XString line;
        while (file.IsOpen() && file.ReadLine(line, true)) {
            if (!IsHeader(line))
                continue;
            XStringList block;
            block.AddString(line);
            for (int i = 0; i < LinesAfterHeader && file.ReadLine(line, true); ++i)
                block.AddString(line);
            // A block cut short by the end of the file is not carried out.
            if (block.Count() == 1 + LinesAfterHeader)
                carryOut(block, context);
        }
    }
    for (int attempt = 0; attempt < DeleteAttempts && !RemoveFile(path); ++attempt)
        PauseServingMessages(DeleteRetryMs);
}
