#include "payload/decodeahead.h"

#include <cstring>

namespace {

using archive::UnpackResult;

const ArchiveEntry& EntryOf(const XPtrArray& entries, int index)
{
    return *static_cast<const ArchiveEntry*>(entries[index]);
}

class Hold {
public:
    explicit Hold(CRITICAL_SECTION& lock)
        : lock_(lock)
    {
        EnterCriticalSection(&lock_);
    }
    ~Hold() { LeaveCriticalSection(&lock_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CRITICAL_SECTION& lock_;
};

} // namespace

// Bytes of one slot's item; the last block of an item carries its result.
struct DecodeAhead::Block {
    Block* next = nullptr;
    int slot = 0;
    size_t size = 0;
    bool last = false;
    UnpackResult result = UnpackResult::Done;
    HeapBytes bytes;
};

// The second thread's sink: fills blocks and queues them as they fill.
class DecodeAhead::BlockSink : public ByteSink {
public:
    BlockSink(DecodeAhead& owner, int slot)
        : owner_(owner)
        , slot_(slot)
    {
    }
    ~BlockSink() { delete block_; }
    BlockSink(const BlockSink&) = delete;
    BlockSink& operator=(const BlockSink&) = delete;

    bool Put(const uint8_t* bytes, size_t size) override
    {
        while (size > 0) {
            if (!block_ && !NewBlock())
                return false;
            size_t part = size < BlockSize - block_->size ? size : BlockSize - block_->size;
            std::memcpy(block_->bytes.Data() + block_->size, bytes, part);
            block_->size += part;
            bytes += part;
            size -= part;
            if (block_->size == BlockSize && !Send())
                return false;
        }
        return true;
    }

    // Whether any bytes went to the queue.
    bool Sent() const { return sent_; }
    bool ShortOfMemory() const { return shortOfMemory_; }

    void Finish(UnpackResult result)
    {
        if (!block_)
            block_ = new Block;
        block_->slot = slot_;
        block_->last = true;
        block_->result = shortOfMemory_ ? UnpackResult::OutOfMemory : result;
        Send();
    }

private:
    bool NewBlock()
    {
        block_ = new Block;
        block_->slot = slot_;
        block_->bytes = HeapBytes(BlockSize);
        shortOfMemory_ = !block_->bytes.Allocated();
        return !shortOfMemory_;
    }

    bool Send()
    {
        Block* sending = block_;
        block_ = nullptr;
        sent_ = true;
        return owner_.Push(sending);
    }

    DecodeAhead& owner_;
    int slot_;
    Block* block_ = nullptr;
    bool sent_ = false;
    bool shortOfMemory_ = false;
};

DecodeAhead::DecodeAhead(const ArchiveBytes& archive, const XPtrArray& entries, std::unique_ptr<int[]> plan,
    int planned)
    : archive_(archive)
    , entries_(entries)
    , plan_(static_cast<std::unique_ptr<int[]>&&>(plan))
    , planned_(planned)
    , leftFrom_(planned)
{
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

DecodeAhead::~DecodeAhead()
{
    {
        Hold hold(lock_);
        stopping_ = true;
        WakeAllConditionVariable(&changed_);
    }
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    LetGoBefore(planned_ + 1);
    DeleteCriticalSection(&lock_);
}

DWORD WINAPI DecodeAhead::Run(void* self)
{
    static_cast<DecodeAhead*>(self)->DecodeInTurn();
    return 0;
}

// The slot to decode after `after`: the next one the install still wants,
// or -1 when there is none or the thread is to stop.
int DecodeAhead::NextSlot(int after)
{
    Hold hold(lock_);
    int next = after + 1 < wanted_ ? wanted_ : after + 1;
    return stopping_ || next >= planned_ ? -1 : next;
}

void DecodeAhead::DecodeInTurn()
{
    const int left = DecodeWhileMemoryLasts();
    Hold hold(lock_);
    leftFrom_ = left;
    WakeAllConditionVariable(&changed_);
}

// The first slot left to the install thread, once the decoder's window is
// freed again for it: decoding on one thread needs less memory, so the
// install may still find enough for that item and the rest in their turn.
int DecodeAhead::DecodeWhileMemoryLasts()
{
    LzmaStream decoder(CountedMemory);
    for (int slot = NextSlot(-1); slot >= 0; slot = NextSlot(slot)) {
        BlockSink sink(*this, slot);
        UnpackResult result = UnpackEntry(archive_, EntryOf(entries_, plan_[slot]), sink, decoder);
        if ((result == UnpackResult::OutOfMemory || sink.ShortOfMemory()) && !sink.Sent())
            return slot;
        sink.Finish(result);
    }
    return planned_;
}

// Waits for room in the queue, unless it is empty; false (and the block
// freed) once the install no longer wants its slot, or stops.
bool DecodeAhead::Push(Block* block)
{
    Hold hold(lock_);
    while (!stopping_ && block->slot >= wanted_ && head_ && queued_ + BlockSize > QueueBudget)
        SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    if (stopping_ || block->slot < wanted_) {
        delete block;
        return false;
    }
    *tail_ = block;
    tail_ = &block->next;
    queued_ += block->bytes.Allocated() ? BlockSize : 0;
    WakeAllConditionVariable(&changed_);
    return true;
}

DecodeAhead::Block* DecodeAhead::PopHead()
{
    Block* block = head_;
    head_ = block->next;
    if (!head_)
        tail_ = &head_;
    queued_ -= block->bytes.Allocated() ? BlockSize : 0;
    return block;
}

// Frees the queued blocks of slots before `slot`, which come first.
void DecodeAhead::LetGoBefore(int slot)
{
    while (head_ && head_->slot < slot)
        delete PopHead();
}

bool DecodeAhead::Take(int entryIndex, ByteSink& sink, UnpackResult& result)
{
    Hold hold(lock_);
    int slot = wanted_;
    while (slot < planned_ && plan_[slot] != entryIndex)
        ++slot;
    if (slot >= planned_)
        return false;
    wanted_ = slot;
    LetGoBefore(slot);
    WakeAllConditionVariable(&changed_);
    bool taking = true;
    bool written = true;
    for (;;) {
        while (!(head_ && head_->slot == slot) && slot < leftFrom_)
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
        if (!head_ || head_->slot != slot) {
            taking = false;
            break;
        }
        Block* block = PopHead();
        WakeAllConditionVariable(&changed_);
        LeaveCriticalSection(&lock_);
        written = block->size == 0 || sink.Put(block->bytes.Data(), block->size);
        EnterCriticalSection(&lock_);
        const bool last = block->last;
        result = written ? block->result : UnpackResult::Unwritable;
        delete block;
        // A sink that refused bytes takes no more: the item is let go.
        if (last || !written)
            break;
    }
    wanted_ = slot + 1;
    LetGoBefore(wanted_);
    WakeAllConditionVariable(&changed_);
    return taking;
}
