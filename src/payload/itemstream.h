// Unpacking one item as a stream: its bytes read in pieces, summed as they
// pass, decoded through a bounded window and handed on as they come out.
// Standard C++ without Windows headers, like the rest of the archive's
// reading, so that native tests and fuzzers run it too.
#pragma once

#include "payload/archivereading.h"
#include "payload/lzmadecode.h"

#include <cstddef>
#include <cstdint>

namespace archive {

// An item's stream, read in pieces: the `size` bytes from `at` on (from
// the stream's start), readable until the next call; null when they cannot
// be read.
class StreamReader {
public:
    virtual const uint8_t* Read(uint64_t at, size_t size) = 0;

protected:
    ~StreamReader() = default;
};

// The pieces an item's stream is read in: what the decoder holds besides
// its window does not grow with the item.
constexpr size_t StreamPieceSize = 1u << 20;

// The length of the piece at `at` of a stream of `size` bytes.
inline size_t PieceAt(uint64_t at, uint64_t size)
{
    return size - at < StreamPieceSize ? static_cast<size_t>(size - at) : StreamPieceSize;
}

// What unpacking an item came to. Damaged: its stream could not be read,
// or its bytes do not add up to the entry sum (known only at its end).
// Unreadable: its header or its coded data are not what the format allows.
// Unwritable: the sink refused bytes. OutOfMemory: no room for the decoder.
enum class UnpackResult { Done, Damaged, Unreadable, Unwritable, OutOfMemory };

// Unpacks the entry's stream (`entry.compressedSize` bytes) piece by piece,
// summing its bytes as they pass and handing the item's bytes to `sink` as
// they come out, through `decoder`'s bounded window. The sum is checked
// only at the end, so the sink may have taken bytes of an item that ends
// Damaged or Unreadable: the caller throws them away. Damage is told apart
// from unreadable data by reading on to the end for the sum.
UnpackResult UnpackStream(StreamReader& reader, const ArchiveEntry& entry, ByteSink& sink, LzmaStream& decoder);

} // namespace archive
