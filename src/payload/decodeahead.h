// Decoding the items an install will ask for next, on a second thread,
// while the install thread places the item before. Only the decoding moves:
// reading the stream, checking its sum and the LZMA decoding (none for a
// stored item), into memory; the raw copy, the destination file and every
// message stay with the install thread, in their order.
#pragma once

#include "core/containers.h"
#include "payload/unpacking.h"

#include <windows.h>

#include <cstdint>

class DecodeAhead {
public:
    // `plan` lists, in the order the install will ask for them, the index
    // in `entries` of each item.
    DecodeAhead(const ArchiveBytes& archive, const XPtrArray& entries, const int* plan, int planned);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // When the entry is the next one planned: waits while it is being
    // decoded (decoding a later one meanwhile), then hands it over (true).
    // False when the caller unpacks it itself: not the next one planned,
    // not yet started (the caller's core is free, so it decodes it while
    // this thread goes on with the next), or its stream could not be read
    // or decoded here. Either way the entry counts against the memory
    // bound until Placed.
    bool Take(int entryIndex, UnpackedEntry& out);
    // The item taken last has been placed, and its memory freed.
    void Placed();

private:
    enum class State { Waiting, Decoding, Ready, LeftToInstall, Handed };
    struct Slot {
        int entry = -1;
        State state = State::Waiting;
        uint64_t cost = 0;
        UnpackedEntry result;
    };

    static DWORD WINAPI Run(void* self);
    void DecodeInTurn();
    int NextToDecode() const;
    int MostUrgentToDecode() const;
    uint64_t InstallShare(int index) const;
    bool Fits(int index) const;
    void Decode(Slot& slot);

    ArchiveBytes archive_;
    const XPtrArray& entries_;
    Slot* slots_;
    int planned_;
    int nextTaken_ = 0;
    // What unpacking holds in memory (items being decoded, decoded items
    // that wait, and the one the install thread is placing, whichever
    // thread decoded it) is kept within twice the largest planned item's
    // stream and bytes.
    uint64_t budget_ = 0;
    uint64_t held_ = 0; // decoded or being decoded, not yet taken
    uint64_t taken_ = 0; // taken by the install thread, until Placed
    bool stopping_ = false;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    HANDLE thread_ = nullptr;
};
