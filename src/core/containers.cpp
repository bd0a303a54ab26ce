/*
 * Implements a pointer array that starts in sixteen inline slots and moves to heap blocks whose
 * growth step doubles up to a cap, a string list on it that owns the XString objects its slots
 * point to, and a byte buffer with read and write cursors. XStringList adds and removes through
 * the array's Add, InsertAt and RemoveAt, deleting its strings itself, since the array never frees
 * what its slots point at. XBuffer keeps its block when a smaller size is asked for.
 */
#include "core/containers.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

XPtrArray::XPtrArray()
    : items_(inline_)
{
}

XPtrArray::~XPtrArray()
{
    // The inline slots live inside the object and must not be freed.
    if (items_ != inline_) {
        delete[] items_;
    }
}

void XPtrArray::Grow()
{
    // From the 16 inline slots the first growth gives 48 slots with the step then 64, the next
    // gives 112 with step 128, and so on.
    int newCapacity = capacity_ + growBy_;
    void** block = new void*[newCapacity];
    if (count_ > 0) {
        std::memcpy(block, items_, sizeof(void*) * count_);
    }
    if (items_ != inline_) {
        delete[] items_;
    }
    items_ = block;
    capacity_ = newCapacity;
    growBy_ = std::min(growBy_ * 2, MaxGrowth);
}

void* XPtrArray::Add(void* p)
{
    if (count_ == capacity_) {
        Grow();
    }
    items_[count_++] = p;
    return p;
}

void XPtrArray::InsertAt(int index, void* p)
{
    // An index outside the list, including one equal to Count(), appends instead of failing.
    if (index < 0 || index >= count_) {
        Add(p);
        return;
    }
    if (count_ == capacity_) {
        Grow();
    }
    std::memmove(items_ + index + 1, items_ + index, sizeof(void*) * (count_ - index));
    items_[index] = p;
    ++count_;
}

void XPtrArray::RemoveAt(int index)
{
    if (index < 0 || index >= count_) {
        return;
    }
    // For the last element the move size is zero and only the count drops.
    std::memmove(items_ + index, items_ + index + 1, sizeof(void*) * (count_ - index - 1));
    --count_;
}

void XPtrArray::Clear()
{
    if (items_ != inline_) {
        delete[] items_;
    }
    // After Clear the array has no slots, not even the inline ones: the next Add finds count equal
    // to capacity 0 and grows to a heap block of 32.
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    growBy_ = FirstGrowth;
}

XString* XStringList::AddString(const WCHAR* text, int32_t tag)
{
    XString* entry = new XString(text);
    entry->Tag = tag;
    Add(entry);
    return entry;
}

XString* XStringList::InsertString(int index, const WCHAR* text)
{
    XString* entry = new XString(text);
    InsertAt(index, entry);
    return entry;
}

void XStringList::RemoveString(int index)
{
    if (index < 0 || index >= Count()) {
        return;
    }
    // The list owns its strings, so each is deleted before its slot goes.
    delete Get(index);
    RemoveAt(index);
}

void XStringList::DeleteAll()
{
    for (int i = 0; i < Count(); ++i) {
        delete Get(i);
    }
    Clear();
}

bool XStringList::Contains(const WCHAR* text, bool ignoreCase) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Get(i)->Compare(text, ignoreCase) == 0) {
            return true;
        }
    }
    return false;
}

void XStringList::AddAll(const XStringList& other)
{
    // Counted once, so adding a list to itself doubles it and stops.
    int n = other.Count();
    for (int i = 0; i < n; ++i) {
        Add(new XString(*other.Get(i)));
    }
}

void XStringList::SplitLines(const XString& text)
{
    DeleteAll();
    const int end = text.Length();
    // Positions are 1-based; for "a\r\nb" the '\r' at 2 adds "a", the '\n' is skipped and "b" from
    // position 4 is added after the loop.
    int lineStart = 1;
    int pos = 1;
    while (pos <= end) {
        if (text.CharAt(pos) != L'\r') {
            ++pos;
            continue;
        }
        AddString(text.Mid(lineStart, pos - 1));
        ++pos;
        // Any run of '\n' after a '\r' is swallowed, so "\r\n\n" ends one line without an empty
        // one; a lone '\n' is no break and stays in the text.
        while (pos <= end && text.CharAt(pos) == L'\n') {
            ++pos;
        }
        lineStart = pos;
    }
    // Text that ends with a line break adds no empty last line.
    if (lineStart <= end) {
        AddString(text.MidFrom(lineStart));
    }
}

void XStringList::SplitAtMarker(const XString& text, const WCHAR* marker)
{
    DeleteAll();
    if (text.IsEmpty()) {
        return;
    }
    const int markerLength = static_cast<int>(std::wcslen(marker));
    int pos = 1;
    for (;;) {
        int found = text.Find(marker, pos);
        // For "A{m}B" split at "{m}", the match at 2 adds "A", pos moves to 5, no further match is
        // found and "B" is added.
        if (found == 0) {
            AddString(text.MidFrom(pos));
            return;
        }
        AddString(text.Mid(pos, found - 1));
        pos = found + markerLength;
    }
}

bool XBuffer::Resize(uint32_t n, bool zeroFill)
{
    // A block large enough is kept, so shrinking never reallocates; a new block loses the old
    // contents.
    if (capacity_ != 0 && capacity_ >= n) {
        size_ = n;
    } else {
        // Size zero still gets a one-byte block, so a successful Resize leaves Data() non-null.
        uint32_t blockSize = n == 0 ? 1 : n;
        delete[] data_;
        // A failed allocation gives false with size and capacity zero instead of throwing.
        data_ = new (std::nothrow) uint8_t[blockSize];
        if (data_) {
            size_ = n;
            capacity_ = blockSize;
        } else {
            size_ = 0;
            capacity_ = 0;
        }
    }
    // Only the first Size() bytes are cleared.
    if (zeroFill && data_) {
        std::memset(data_, 0, size_);
    }
    readCursor = std::min(readCursor, size_);
    writeCursor = std::min(writeCursor, size_);
    return data_ != nullptr;
}

void XBuffer::Free()
{
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    readCursor = 0;
    writeCursor = 0;
}
