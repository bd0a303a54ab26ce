// The hand-back file: how the elevated copy of the installer hands work
// that belongs to the user (HKEY_CURRENT_USER values, programs to run with
// the user's rights) back to the non-elevated process that started it.
#pragma once

#include "core/containers.h"
#include "core/sysquery.h"
#include "core/xstring.h"

#include <cstdint>
#include <type_traits>

// Block headers; each is followed by exactly three lines.
inline constexpr WCHAR HandBackRun[] = L"[run]";
inline constexpr WCHAR HandBackDword[] = L"[setreg_hkcu_dword]";
inline constexpr WCHAR HandBackString[] = L"[setreg_hkcu_string]";
// The log line of a value handed back.
inline constexpr WCHAR HandedBackValueFormat[] = L"Handed back registry value HKCU\\%s \"%s\" to the user's process";
// Its data line holds the value's bytes as hexadecimal digits, two a byte.
inline constexpr WCHAR HandBackBinary[] = L"[setreg_hkcu_binary]";
// An install rolled back: the user's process puts the value (name, key)
// back as it was before this run first wrote it. The data line is empty.
inline constexpr WCHAR HandBackUndoValue[] = L"[undo_hkcu]";

// The data line of a binary block, and back: false when the line is not
// pairs of hexadecimal digits.
XString HexOfBytes(const uint8_t* bytes, uint32_t count);
bool BytesOfHex(const XString& hex, XBuffer& bytes);

// Called once at the start of the elevated copy: notes the process that
// started it, so that a hand-back does not wait for a parent that is gone,
// and acts with its user's rights on the file.
void RememberParentProcess();
// The process noted so (null when none was, or it has ended), and whether
// one was noted: a process that never noted one (an install or uninstall
// driven in-process) acts with its own rights for the user.
HANDLE NotedParentProcess();
bool ParentProcessNoted();

// While it lives, the calling thread acts with the rights of the user of
// the noted process, for what lies in that user's own places (the user's
// hive and folders); a process that noted none keeps its own rights.
// Acting() is false when a noted process's rights could not be taken: the
// caller must then leave the work undone.
class ActingForTheUser {
public:
    ActingForTheUser()
        : user_(NotedParentProcess())
    {
    }
    bool Acting() const { return !ParentProcessNoted() || user_.Acting(); }

private:
    ActingAs user_;
};

// Elevated copy: writes one block (header and three lines) to the
// hand-back path of the install settings and returns once the parent has
// carried it out and deleted the file, or the parent has ended. The file
// lies where the user's processes can write: it is made new (never through
// whatever stands at the path), with the rights of the user of the noted
// parent, and when the parent has ended, only the file written is deleted.
// A block that cannot be written so is logged and lost: false.
bool WriteHandBackFile(const XStringList& blockLines);

// Non-elevated parent: carries out every block of the file at `path` in
// file order, then deletes the file, which releases the waiting copy. Its
// pauses answer the calling thread's window messages.
using BlockHandler = void (*)(const XStringList& block, void* context);
void ReplayHandBackFile(const XString& path, BlockHandler carryOut, void* context);

// The same with any callable taking the block.
template <typename CarryOut>
void ReplayHandBackFile(const XString& path, CarryOut&& carryOut)
{
    using Callable = std::remove_reference_t<CarryOut>;
    ReplayHandBackFile(
        path, [](const XStringList& block, void* context) { (*static_cast<Callable*>(context))(block); },
        const_cast<void*>(static_cast<const void*>(&carryOut)));
}
