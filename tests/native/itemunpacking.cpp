/*
 * Mirrors the installer's item and archive reading for the tests. UnpackItem settles an item's
 * fate in a fixed order: bounds, sum, empty stream, header kind, size limit, then decoding. It
 * returns at the first check that decides the fate, so an item outside the archive or with a wrong
 * sum stays PassedOver with no bytes. ListArchive reads the trailer first and walks the directory
 * only when the archive is Listed.
 */
#include "itemunpacking.h"

UnpackedItem UnpackItem(const uint8_t* archive, size_t size, const ArchiveEntry& entry, uint32_t largest)
{
    UnpackedItem item;
    if (!archive::StreamInside(entry, size))
        return item;
    const uint8_t* stream = archive + entry.offset;
    if (archive::StreamSum(stream, entry.compressedSize) != entry.entrySum)
        return item;
    item.fate = ItemFate::Unpacked;
    // An empty stream is an Unpacked empty file; no header is read.
    if (entry.compressedSize == 0)
        return item;
    archive::StreamHeader header = archive::ReadStreamHeader(stream, entry.compressedSize);
    switch (header.kind) {
    case archive::StreamKind::Unreadable:
        item.fate = ItemFate::Unreadable;
        return item;
    case archive::StreamKind::Stored:
        item.stored = true;
        // A stored header already guarantees exactly unpackedSize bytes after it, so no further
        // bound is needed.
        item.bytes.assign(reinterpret_cast<const char*>(stream + archive::StreamHeaderSize), header.unpackedSize);
        return item;
    case archive::StreamKind::Coded:
        break;
    }
    // The limit applies only to coded items.
    if (header.unpackedSize > largest) {
        item.fate = ItemFate::TooLarge;
        return item;
    }
    item.bytes.resize(header.unpackedSize);
    size_t produced = 0;
    archive::DecodeResult result = archive::DecodeCodedStream(stream, entry.compressedSize,
        reinterpret_cast<uint8_t*>(&item.bytes[0]), item.bytes.size(), produced);
    // Trimmed to what the decoder wrote, so a failed decode keeps only real bytes.
    item.bytes.resize(produced);
    if (result == archive::DecodeResult::OutOfMemory)
        item.fate = ItemFate::TooLarge;
    else if (result == archive::DecodeResult::BadData)
        item.fate = ItemFate::Unreadable;
    return item;
}

ArchiveListing ListArchive(const uint8_t* archive, size_t size)
{
    ArchiveListing listing;
    archive::Trailer trailer {};
    listing.state = archive::ReadArchive(archive, size, trailer);
    if (listing.state != archive::ArchiveState::Listed)
        return listing;
    listing.entryCount = trailer.entryCount;
    // Listed, but the directory offset is at or past the end: entryCount is kept, with no entries.
    if (trailer.directoryOffset >= size)
        return listing;
    size_t at = 0;
    ArchiveEntry entry;
    // Stops at the trailer's count or at the first entry NextEntry cannot read, so there can be
    // fewer entries than entryCount, never more.
    for (uint32_t i = 0; i < trailer.entryCount
         && archive::NextEntry(archive + trailer.directoryOffset, size - trailer.directoryOffset, at, entry);
         ++i)
        listing.entries.push_back(entry);
    return listing;
}
