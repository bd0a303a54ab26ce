/*
 * Counts every byte that unpacking allocates, under one lock, with an optional ceiling that makes
 * allocations fail. HeapBytes blocks and the LZMA decoder's window (through CountedMemory) both
 * take memory through AllocateCounted and give it back through ReleaseCounted, so one total covers
 * both. ArchiveBytes::Read hands out either a pointer into the image or a view of the program file
 * mapped just for the requested range. ArchiveStreamReader keeps one such range at a time,
 * dropping the previous one on each read.
 */
#include "payload/unpacking.h"

#include "payload/archivereading.h"

#include "core/xthread.h"

#include <windows.h>

#include <cstdlib>

namespace {

using namespace archive;

// Kept by every HeapBytes block as it is made and freed.
struct MemoryAccount {
    XSlimLock lock;
    uint64_t held = 0;
    uint64_t peak = 0;
    uint64_t ceiling = 0;
};

MemoryAccount account;

bool Reserve(uint64_t size)
{
    XSlimLockHold hold(account.lock);
    // A ceiling of 0 means no limit; a refused request leaves held unchanged. With ceiling 100 and
    // held 60, a request of 50 gives 110 > 100 and fails.
    if (account.ceiling != 0 && account.held + size > account.ceiling)
        return false;
    account.held += size;
    if (account.held > account.peak)
        account.peak = account.held;
    return true;
}

void Unreserve(uint64_t size)
{
    XSlimLockHold hold(account.lock);
    account.held -= size;
}

} // namespace

uint64_t UnpackingMemoryHeld()
{
    XSlimLockHold hold(account.lock);
    return account.held;
}

uint64_t UnpackingMemoryPeak()
{
    XSlimLockHold hold(account.lock);
    return account.peak;
}

void ResetUnpackingMemoryPeak()
{
    XSlimLockHold hold(account.lock);
    account.peak = account.held;
}

void SetUnpackingMemoryCeiling(uint64_t bytes)
{
    XSlimLockHold hold(account.lock);
    account.ceiling = bytes;
}

namespace {

void* AllocateCounted(size_t size)
{
    if (!Reserve(size))
        return nullptr;
    void* address = std::malloc(size);
    // The reservation is undone when malloc fails, so held counts only blocks that exist.
    if (!address)
        Unreserve(size);
    return address;
}

void ReleaseCounted(void* address, size_t size)
{
    std::free(address);
    Unreserve(size);
}

} // namespace

HeapBytes::HeapBytes(uint64_t size)
{
    // An empty request still takes one byte, so Allocated() reports success for it; size_ keeps
    // the counted amount so that Free returns exactly what was reserved.
    const size_t counted = size ? static_cast<size_t>(size) : 1;
    // On a 32-bit build a size above SIZE_MAX leaves the block unallocated and reserves nothing.
    if (size <= SIZE_MAX && (data_ = static_cast<uint8_t*>(AllocateCounted(counted))))
        size_ = counted;
}

HeapBytes::~HeapBytes()
{
    Free();
}

HeapBytes& HeapBytes::operator=(HeapBytes&& other) noexcept
{
    if (this != &other) {
        Free();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void HeapBytes::Free()
{
    if (data_)
        ReleaseCounted(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

ArchiveRange& ArchiveRange::operator=(ArchiveRange&& other) noexcept
{
    if (this != &other) {
        Release();
        data_ = other.data_;
        view_ = other.view_;
        other.data_ = nullptr;
        other.view_ = nullptr;
    }
    return *this;
}

void ArchiveRange::Release()
{
    if (view_)
        UnmapViewOfFile(view_);
    data_ = nullptr;
    view_ = nullptr;
}

bool ArchiveBytes::Read(uint64_t at, uint64_t size, ArchiveRange& out) const
{
    static const uint8_t noBytes[1] = {0};
    // Releasing first means a failed read leaves `out` empty, with any earlier view already
    // unmapped.
    out.Release();
    // Checking at <= size_ first keeps size_ - at from wrapping, and this form cannot overflow the
    // way at + size could.
    if (at > size_ || size > size_ - at)
        return false;
    if (size == 0 || image_) {
        // A zero-length read points at a static byte, so a non-null Data() still signals success.
        out.data_ = size == 0 ? noBytes : image_ + at;
        return true;
    }
    if (!mapping_)
        return false;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t start = fileOffset_ + at;
    // Views must start on the allocation granularity. With a granularity of 65536 and start 70000,
    // the view starts at 65536, is 4464 + size bytes long, and the data sits 4464 bytes into it.
    const uint64_t viewStart = start - start % system.dwAllocationGranularity;
    const uint64_t viewSize = start - viewStart + size;
    if (viewSize > SIZE_MAX)
        return false;
    void* view = MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(viewStart >> 32),
        static_cast<DWORD>(viewStart), static_cast<SIZE_T>(viewSize));
    if (!view)
        return false;
    out.view_ = view;
    out.data_ = static_cast<const uint8_t*>(view) + (start - viewStart);
    return true;
}

const uint8_t* ArchiveStreamReader::Read(uint64_t at, size_t size)
{
    // Each call replaces piece_ and unmaps the previous view, so a returned pointer stays valid
    // only until the next Read.
    return archive_.Read(offset_ + at, size, piece_) ? piece_.Data() : nullptr;
}

const LzmaMemory CountedMemory = {AllocateCounted, ReleaseCounted};

archive::UnpackResult UnpackEntry(const ArchiveBytes& archive, const ArchiveEntry& entry, ByteSink& sink,
    LzmaStream& decoder)
{
    ArchiveStreamReader reader(archive, entry.offset);
    return archive::UnpackStream(reader, entry, sink, decoder);
}
