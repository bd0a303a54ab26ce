#include "freedmemory.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t PageSize = 4096;
constexpr size_t PageCount = 8192; // 32 MiB of address space, reserved once
constexpr size_t RegionSize = PageCount * PageSize;

struct Guarded {
    uint8_t* region = nullptr;
    volatile LONG nextPage = 0;
    volatile LONG guards = 0;
    volatile LONG touches = 0;
    uint32_t pages[PageCount] = {}; // the length of each block, at its first page
    volatile LONG closed[PageCount] = {}; // whether that block was freed and is shut
    void* handler = nullptr;
};

Guarded guarded;

bool InRegion(const void* p)
{
    auto* at = static_cast<const uint8_t*>(p);
    return guarded.region && at >= guarded.region && at < guarded.region + RegionSize;
}

void* GuardedBlock(size_t size)
{
    LONG pages = static_cast<LONG>((size + PageSize - 1) / PageSize);
    if (pages == 0)
        pages = 1;
    LONG first = InterlockedExchangeAdd(&guarded.nextPage, pages);
    if (static_cast<size_t>(first) + pages > PageCount)
        return nullptr;
    uint8_t* at = guarded.region + first * PageSize;
    if (!VirtualAlloc(at, pages * PageSize, MEM_COMMIT, PAGE_READWRITE))
        return nullptr;
    guarded.pages[first] = pages;
    return at;
}

// The contents stay as they were, so that code reading them after the
// fault goes on as it would have without the guard.
void CloseBlock(void* p)
{
    size_t first = (static_cast<uint8_t*>(p) - guarded.region) / PageSize;
    DWORD was = 0;
    VirtualProtect(p, guarded.pages[first] * PageSize, PAGE_NOACCESS, &was);
    InterlockedExchange(&guarded.closed[first], 1);
}

bool OpenBlock(size_t first)
{
    if (!InterlockedExchange(&guarded.closed[first], 0))
        return false;
    DWORD was = 0;
    VirtualProtect(guarded.region + first * PageSize, guarded.pages[first] * PageSize, PAGE_READWRITE, &was);
    return true;
}

// The block holding `at`: the nearest block start at or below it.
size_t BlockAt(const uint8_t* at)
{
    size_t page = (at - guarded.region) / PageSize;
    while (page > 0 && guarded.pages[page] == 0)
        --page;
    return page;
}

// Under qemu-user, Wine reports a fault on a shut page as an illegal
// instruction without its address; then every shut block is opened, and
// the instruction runs again. A truly illegal one finds none left to open
// and goes on to the usual handling.
bool OpenTouched(const EXCEPTION_RECORD& record)
{
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        auto* at = reinterpret_cast<const uint8_t*>(record.ExceptionInformation[1]);
        return InRegion(at) && OpenBlock(BlockAt(at));
    }
    if (record.ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION)
        return false;
    bool opened = false;
    LONG used = guarded.nextPage;
    for (size_t page = 0; page < PageCount && page < static_cast<size_t>(used); ++page)
        opened = OpenBlock(page) || opened;
    return opened;
}

LONG CALLBACK OnTouch(EXCEPTION_POINTERS* info)
{
    if (!guarded.region || !OpenTouched(*info->ExceptionRecord))
        return EXCEPTION_CONTINUE_SEARCH;
    InterlockedIncrement(&guarded.touches);
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

FreedMemoryGuard::FreedMemoryGuard()
    : touchesBefore_(guarded.touches)
{
    if (!guarded.region) {
        guarded.region = static_cast<uint8_t*>(VirtualAlloc(nullptr, RegionSize, MEM_RESERVE, PAGE_NOACCESS));
        guarded.handler = AddVectoredExceptionHandler(1, OnTouch);
    }
    InterlockedIncrement(&guarded.guards);
}

FreedMemoryGuard::~FreedMemoryGuard()
{
    // Blocks made meanwhile stay guarded when freed later; the region and
    // the handler stay for them.
    InterlockedDecrement(&guarded.guards);
}

long FreedMemoryGuard::FreedTouches() const
{
    return guarded.touches - touchesBefore_;
}

// The test program's own new and delete: guarded blocks while a guard
// lives, the C heap otherwise.
void* operator new(size_t size)
{
    if (guarded.guards > 0) {
        if (void* block = GuardedBlock(size))
            return block;
    }
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    if (InRegion(p))
        CloseBlock(p);
    else
        std::free(p);
}

void operator delete[](void* p) noexcept
{
    operator delete(p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}
