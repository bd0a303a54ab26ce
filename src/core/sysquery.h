// Questions about the running system: its Windows version and a random number.
#pragma once

#include "core/xstring.h"

#include <windows.h>

#include <cstdint>

const OSVERSIONINFOW& GetOsVersion();
bool IsXpOrLater();
// Windows XP (5.1) and later.
bool IsXpOrLater(const OSVERSIONINFOW& version);
// 0 .. n-1; Random(0) is the generator's raw 32-bit output.
uint32_t Random(uint32_t n);
// Restarts the generator from a known state; the process seeds it itself
// from the clock before main.
void SeedRandom(uint32_t seed);
// `count` bytes from the system's cryptographic random source, for names
// nobody may guess; false when the source failed (then use none of it).
bool SystemRandomBytes(void* bytes, ULONG count);
// The system's own words for an error code, without the line end.
XString SystemErrorText(DWORD error);

// A kernel handle (process, token, file) owned by one object, which closes
// it. Empty is null; a file's INVALID_HANDLE_VALUE is never stored.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) { Reset(handle); }
    ~OwnedHandle() { Reset(nullptr); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    void Reset(HANDLE handle)
    {
        if (handle_)
            CloseHandle(handle_);
        handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }
    HANDLE Get() const { return handle_; }
    // For calls that hand out a handle through a pointer; empty first.
    HANDLE* Receive()
    {
        Reset(nullptr);
        return &handle_;
    }

private:
    HANDLE handle_ = nullptr;
};

// The process that started this one, opened to wait for it and to take
// its user's rights (SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION);
// null when it has ended, or when the id it left was passed on to a
// younger process, which is not ours.
HANDLE OpenParentProcess();
// The process that started the run: up the line of parents, the first that
// is not this same program (the user's process of an install is the
// parent of its elevated copy). Opened as OpenParentProcess opens it; null
// when it has ended or cannot be told.
HANDLE OpenStarterProcess();

// Whether this process runs with its user's full administrator rights
// (an elevated token).
bool HasElevatedToken();
// How this process's token stands to the consent prompt: Default without a
// split token (User Account Control off, or a standard user), Limited for
// an administrator's filtered token, Full once raised through the prompt.
TOKEN_ELEVATION_TYPE ElevationType();

// A program of the system folder by its full path ("...\\System32\\cmd.exe"),
// never found through a search path; empty when the folder is unknown.
XString SystemProgramPath(const WCHAR* name);

// While it lives, the calling thread acts with the rights of the user of
// `process`: what it opens in places that user controls, it opens only as
// that user could, however a path was bent there. Acting() is false when
// those rights could not be taken; the thread then has its own, and the
// caller must not go on as if it acted for the user.
class ActingAs {
public:
    explicit ActingAs(HANDLE process);
    ~ActingAs();
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

    bool Acting() const { return acting_; }

private:
    bool acting_ = false;
};

// A DLL that is not one of the libraries Windows always loads from its own
// folder (version.dll, say), loaded by its full path in the system folder,
// so that a copy planted beside setup.exe is never used. Released with the
// object.
class SystemLibrary {
public:
    explicit SystemLibrary(const WCHAR* name);
    ~SystemLibrary();
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    bool IsLoaded() const { return module_ != nullptr; }
    // The export, cast to its type; null when the library or export is missing.
    template <typename Function>
    Function Find(const char* name) const
    {
        return module_ ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
    }

private:
    HMODULE module_ = nullptr;
};
