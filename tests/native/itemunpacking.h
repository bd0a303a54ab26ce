// One archive item taken out of archive bytes the way the installer takes
// it out of its copy (payload/payloadarchive.cpp), for the native tests
// and the fuzzers: the stream must lie inside the archive and match its
// byte sum, an empty stream is an empty file, a stored item is checked,
// a coded one decoded.
#pragma once

#include "payload/archivereading.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ItemFate {
    PassedOver, // outside the archive or its sum fails: no file, no message
    Unpacked,
    Unreadable, // the installer's "unable to read" message
    TooLarge, // more than the caller lets it hold; the installer's "unable to write"
};

struct UnpackedItem {
    ItemFate fate = ItemFate::PassedOver;
    bool stored = false;
    std::string bytes;
};

// `largest`: the most bytes a coded item may unpack to here.
UnpackedItem UnpackItem(const uint8_t* archive, size_t size, const ArchiveEntry& entry, uint32_t largest);

// The archive read whole, as the installer reads it: its state and, listed,
// up to the trailer's count of entries from its directory.
struct ArchiveListing {
    archive::ArchiveState state = archive::ArchiveState::NoPayload;
    uint32_t entryCount = 0;
    std::vector<ArchiveEntry> entries;
};
ArchiveListing ListArchive(const uint8_t* archive, size_t size);
