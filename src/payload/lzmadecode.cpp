/*
 * Drives the LZMA decoder in two ways. DecodeLzma decodes a whole input in one call into the
 * caller's buffer. LzmaStream decodes item after item as pieces arrive: Start reads the
 * properties, sizes the window and resets the coder, and each Decode call then hands the newly
 * produced window bytes to the sink until the item is complete. The window comes from the
 * LzmaMemory given at construction, while the probability tables come from the C heap through
 * Heap.
 */
#include "payload/lzmadecode.h"

#include <LzmaDec.h>

#include <cstdlib>

namespace {

void* Allocate(void*, size_t size)
{
    // A zero-byte request yields null instead of whatever malloc(0) would return.
    return size ? std::malloc(size) : nullptr;
}

void Release(void*, void* address)
{
    std::free(address);
}

// The decoder's own allocations (probability tables, LzmaDecode's state) go through this; the
// stream's window does not.
ISzAlloc Heap = {Allocate, Release};

void* AllocateFromHeap(size_t size)
{
    return std::malloc(size);
}

void ReleaseToHeap(void* address, size_t)
{
    std::free(address);
}

// The window never shrinks below a page, so that tiny items do not make it
// grow again and again.
constexpr size_t SmallestWindow = 4096;

} // namespace

const LzmaMemory HeapMemory = {AllocateFromHeap, ReleaseToHeap};

LzmaResult DecodeLzma(const uint8_t* properties, const uint8_t* input, size_t inputSize, uint8_t* output,
    size_t outputSize, size_t& produced)
{
    // In and out: on return they hold the bytes written and the bytes consumed.
    SizeT outLength = outputSize;
    SizeT inLength = inputSize;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SRes result =
        LzmaDecode(output, &outLength, input, &inLength, properties, LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &Heap);
    produced = outLength;
    if (result == SZ_OK)
        return LzmaResult::Decoded;
    // Every other decoder error counts as bad data.
    return result == SZ_ERROR_MEM ? LzmaResult::OutOfMemory : LzmaResult::BadData;
}

struct LzmaStream::Decoder {
    CLzmaDec state;
};

LzmaStream::LzmaStream(const LzmaMemory& memory)
    : decoder_(new Decoder)
    , memory_(memory)
{
    LzmaDec_Construct(&decoder_->state);
}

LzmaStream::~LzmaStream()
{
    LzmaDec_FreeProbs(&decoder_->state, &Heap);
    if (window_)
        memory_.release(window_, windowSize_);
}

LzmaResult LzmaStream::Start(const uint8_t* properties, uint64_t size)
{
    CLzmaProps coded;
    complete_ = false;
    if (LzmaProps_Decode(&coded, properties, LZMA_PROPS_SIZE) != SZ_OK)
        return LzmaResult::BadData;
    // A distance can reach no further back than the item's start, so an
    // item smaller than the dictionary fits a window of its own size.
    uint64_t needed = size < coded.dicSize ? size : coded.dicSize;
    // For example, a 100-byte item with a 1 MiB dictionary needs 100 bytes, raised here to 4096.
    if (needed < SmallestWindow)
        needed = SmallestWindow;
    // The window only grows: a smaller item reuses the larger window it finds.
    if (needed > windowSize_) {
        if (window_)
            memory_.release(window_, windowSize_);
        // Zeroed first, so a failed allocation leaves a null window with no size to release.
        windowSize_ = 0;
        // A size that does not fit size_t counts as no memory.
        window_ = needed <= SIZE_MAX ? static_cast<uint8_t*>(memory_.allocate(static_cast<size_t>(needed))) : nullptr;
        if (!window_)
            return LzmaResult::OutOfMemory;
        windowSize_ = static_cast<size_t>(needed);
    }
    CLzmaDec& state = decoder_->state;
    if (LzmaDec_AllocateProbs(&state, properties, LZMA_PROPS_SIZE, &Heap) != SZ_OK)
        return LzmaResult::OutOfMemory;
    state.dic = window_;
    state.dicBufSize = windowSize_;
    LzmaDec_Init(&state);
    remaining_ = size;
    return LzmaResult::Decoded;
}

LzmaResult LzmaStream::Decode(const uint8_t* input, size_t size, ByteSink& sink)
{
    CLzmaDec& state = decoder_->state;
    while (!complete_) {
        // A full window's bytes have all been handed on already, so decoding wraps to its start.
        if (state.dicPos == state.dicBufSize)
            state.dicPos = 0;
        const SizeT start = state.dicPos;
        const SizeT room = state.dicBufSize - start;
        // Decoding stops at the window's end or the item's end, whichever comes first: with a
        // 4096-byte window, position 4000 and 50 bytes left, the limit is 4050.
        const SizeT limit = start + (remaining_ < room ? static_cast<SizeT>(remaining_) : room);
        SizeT consumed = size;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result = LzmaDec_DecodeToDic(&state, limit, input, &consumed, LZMA_FINISH_ANY, &status);
        input += consumed;
        size -= consumed;
        const SizeT produced = state.dicPos - start;
        remaining_ -= produced;
        // Bytes produced before an error still reach the sink, ahead of the error check.
        if (produced != 0 && !sink.Put(window_ + start, produced))
            return LzmaResult::NotTaken;
        if (result != SZ_OK)
            return LzmaResult::BadData;
        // Even an empty item has the coder's first bytes to read.
        if (status == LZMA_STATUS_NEEDS_MORE_INPUT)
            break;
        // Once complete, later calls return Decoded at once, passing over their input.
        complete_ = remaining_ == 0 || status == LZMA_STATUS_FINISHED_WITH_MARK;
    }
    return LzmaResult::Decoded;
}
