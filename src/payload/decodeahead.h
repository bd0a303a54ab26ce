// Decoding the items an install will ask for next, on a second thread,
// while the install thread writes the bytes decoded before. Only the
// decoding moves: reading the stream, summing it and the LZMA decoding
// (none for a stored item) into blocks of a bounded queue; the files, the
// checks of the result and every message stay with the install thread, in
// their order.
#pragma once

#include "core/containers.h"
#include "payload/unpacking.h"

#include <windows.h>

#include <cstdint>
#include <memory>

class DecodeAhead {
public:
    // `plan` lists, in the order the install will ask for them, the index
    // in `entries` of each item.
    DecodeAhead(const ArchiveBytes& archive, const XPtrArray& entries, std::unique_ptr<int[]> plan, int planned);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // When the entry is planned, as the next one or a later one (the ones
    // before it are let go): hands its bytes to `sink` as they are
    // decoded, and then its result (true). False, with nothing handed,
    // when the caller unpacks it itself: not planned, or left to it by a
    // second thread that found no memory.
    bool Take(int entryIndex, ByteSink& sink, archive::UnpackResult& result);

    // Bytes decoded ahead wait in blocks of this size, at most this many
    // bytes of them: with the decoders' windows, what unpacking holds.
    static constexpr size_t BlockSize = 1u << 20;
    static constexpr uint64_t QueueBudget = 8u << 20;

private:
    struct Block;
    class BlockSink;

    static DWORD WINAPI Run(void* self);
    void DecodeInTurn();
    int DecodeWhileMemoryLasts();
    int NextSlot(int after);
    bool Push(Block* block);
    Block* PopHead();
    void LetGoBefore(int slot);

    ArchiveBytes archive_;
    const XPtrArray& entries_;
    std::unique_ptr<int[]> plan_;
    int planned_;
    // The install thread asks for no slot before this one again.
    int wanted_ = 0;
    // Slots from here on are left to the install thread: the second
    // thread found no memory to decode them.
    int leftFrom_;
    Block* head_ = nullptr;
    Block** tail_ = &head_;
    uint64_t queued_ = 0;
    bool stopping_ = false;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    HANDLE thread_ = nullptr;
};
