#include "payload/decodeahead.h"

namespace {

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

DecodeAhead::DecodeAhead(const ArchiveBytes& archive, const XPtrArray& entries, const int* plan, int planned)
    : archive_(archive)
    , entries_(entries)
    , slots_(new Slot[planned > 0 ? planned : 1])
    , planned_(planned)
{
    uint64_t largest = 0;
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
    for (int i = 0; i < planned; ++i) {
        slots_[i].entry = plan[i];
        slots_[i].cost = UnpackingCost(archive, EntryOf(entries, plan[i]));
        if (slots_[i].cost > largest)
            largest = slots_[i].cost;
    }
    budget_ = 2 * largest;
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
    delete[] slots_;
    DeleteCriticalSection(&lock_);
}

DWORD WINAPI DecodeAhead::Run(void* self)
{
    static_cast<DecodeAhead*>(self)->DecodeInTurn();
    return 0;
}

int DecodeAhead::NextToDecode() const
{
    for (int i = nextTaken_; i < planned_; ++i) {
        if (slots_[i].state == State::Waiting)
            return i;
    }
    return -1;
}

// The second thread starts first the item that would otherwise hold the
// install up: one whose stream (what decoding time follows) is longer than
// the streams the install must get through before it needs that item.
// Otherwise it goes in the install's order.
int DecodeAhead::MostUrgentToDecode() const
{
    int first = NextToDecode();
    int urgent = -1;
    int64_t mostLate = 0;
    int64_t before = 0;
    for (int i = nextTaken_; i < planned_; ++i) {
        int64_t stream = EntryOf(entries_, slots_[i].entry).compressedSize;
        if (slots_[i].state == State::Waiting && stream - before > mostLate) {
            mostLate = stream - before;
            urgent = i;
        }
        before += stream;
    }
    return urgent >= 0 ? urgent : first;
}

// Room is kept for what the install thread holds: the item it is placing,
// and any item before `index` not yet started, which it will unpack itself
// when its turn comes.
uint64_t DecodeAhead::InstallShare(int index) const
{
    uint64_t share = taken_;
    for (int i = nextTaken_; i < index; ++i) {
        if (slots_[i].state == State::Waiting && slots_[i].cost > share)
            share = slots_[i].cost;
    }
    return share;
}

bool DecodeAhead::Fits(int index) const
{
    uint64_t inMemory = held_ + InstallShare(index);
    return inMemory == 0 || inMemory + slots_[index].cost <= budget_;
}

// Called and returning with the lock held; decodes without it.
void DecodeAhead::Decode(Slot& slot)
{
    slot.state = State::Decoding;
    held_ += slot.cost;
    const ArchiveEntry& entry = EntryOf(entries_, slot.entry);
    UnpackedEntry unpacked;
    LeaveCriticalSection(&lock_);
    ReadEntryStream(archive_, entry, unpacked);
    if (unpacked.sumMatches)
        DecodeEntry(entry, unpacked);
    // Decoding in memory fails to write only for want of memory, which the
    // install may well find in its turn, once the items before are placed.
    bool shortOfMemory = unpacked.decoded == Outcome::WriteError;
    if (shortOfMemory)
        unpacked = UnpackedEntry();
    EnterCriticalSection(&lock_);
    if (unpacked.streamRead && !shortOfMemory) {
        slot.result = static_cast<UnpackedEntry&&>(unpacked);
        slot.state = State::Ready;
    } else {
        // The install reads it again itself, with its own handling of read
        // errors and of memory running short.
        slot.state = State::LeftToInstall;
        held_ -= slot.cost;
    }
    WakeAllConditionVariable(&changed_);
}

void DecodeAhead::DecodeInTurn()
{
    Hold hold(lock_);
    for (;;) {
        int next = stopping_ ? -1 : MostUrgentToDecode();
        if (next < 0)
            return;
        if (!Fits(next))
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
        else
            Decode(slots_[next]);
    }
}

bool DecodeAhead::Take(int entryIndex, UnpackedEntry& out)
{
    Hold hold(lock_);
    // Counted from here to Placed, whether handed over or unpacked by the
    // caller itself.
    const bool planned = nextTaken_ < planned_ && slots_[nextTaken_].entry == entryIndex;
    uint64_t cost = planned ? slots_[nextTaken_].cost : UnpackingCost(archive_, EntryOf(entries_, entryIndex));
    if (!planned) {
        taken_ = cost;
        return false;
    }
    Slot& slot = slots_[nextTaken_++];
    if (slot.state == State::Waiting || slot.state == State::LeftToInstall) {
        slot.state = State::Handed;
        taken_ = cost;
        WakeAllConditionVariable(&changed_);
        return false;
    }
    // While this thread waits for its item it decodes a later one itself,
    // so that both cores decode.
    while (slot.state == State::Decoding) {
        int later = NextToDecode();
        if (later >= 0 && Fits(later))
            Decode(slots_[later]);
        else
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    }
    bool ready = slot.state == State::Ready;
    if (ready) {
        out = static_cast<UnpackedEntry&&>(slot.result);
        held_ -= slot.cost;
    }
    taken_ = cost;
    slot.state = State::Handed;
    WakeAllConditionVariable(&changed_);
    return ready;
}

void DecodeAhead::Placed()
{
    Hold hold(lock_);
    taken_ = 0;
    WakeAllConditionVariable(&changed_);
}
