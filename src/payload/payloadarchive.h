// The payload archive the installer carries as resource RT_RCDATA 24356:
// LZMA-coded and stored items behind a directory and a checksummed trailer.
#pragma once

#include "archiveformat.h"
#include "core/containers.h"
#include "core/xfile.h"
#include "core/xstring.h"
#include "payload/archivereading.h"
#include "payload/unpacking.h"

#include <cstdint>
#include <memory>

class DecodeAhead;

inline constexpr WCHAR CorruptedInstallMessage[] = L"This installation is corrupted, please obtain a new copy.";

class PayloadArchive {
public:
    // Reads the payload of the running executable: through its program
    // file when the process holds it (HoldOwnExecutable), else in place.
    PayloadArchive();
    // Reads the payload resource of a loaded module, which must stay loaded
    // as long as the archive: in place, or through views of `file` when
    // that is the module's file.
    explicit PayloadArchive(HMODULE module, HANDLE file = INVALID_HANDLE_VALUE);
    ~PayloadArchive();
    PayloadArchive(const PayloadArchive&) = delete;
    PayloadArchive& operator=(const PayloadArchive&) = delete;

    int ItemCount() const;
    XString ItemName(int index) const;
    bool FindItem(const WCHAR* name, ArchiveEntry* entryOut = nullptr) const;
    bool ExtractItem(const WCHAR* name, const XString& destination);
    // Unpacks the item, when one entry has this name, straight into a new
    // file at `target`, if it unpacks without a word. Otherwise false,
    // with nothing shown and nothing left at `target`: the caller unpacks
    // the item as usual and gives the messages that go with it.
    bool PlaceNewFile(const WCHAR* name, const XString& target);

    // Decodes the named items on a thread of its own, in this order, into
    // a bounded queue, ahead of the ExtractItem and PlaceNewFile calls that
    // will ask for them in the same order. What they do and show stays
    // the same; they only find the slow part done. An item asked for out
    // of its turn is unpacked as usual.
    void StartDecodingAhead(const XStringList& names);
    void StopDecodingAhead();

private:
    void Load(HMODULE module, HANDLE file);
    void ReadThroughFile(HMODULE module, HANDLE file, const uint8_t* bytes, uint64_t size);
    bool ChecksumMatches(uint32_t stored) const;
    void ReadDirectory(uint32_t offset, uint32_t count);
    bool ExtractEntry(int index, const XString& destination);
    // Unpacks the entry into `sink`: handed over by the second thread when
    // it decodes the entry ahead, else decoded here.
    archive::UnpackResult Unpack(int index, ByteSink& sink);
    void IndexNames();
    // The entries of this name, in directory order: `count` of them from
    // byName_[first] on.
    void EntriesNamed(const WCHAR* name, int& first, int& count) const;
    int OnlyEntryNamed(const WCHAR* name) const;
    const ArchiveEntry& EntryAt(int index) const;

    XPtrArray entries_;
    // Every lookup of an install is by name, hundreds of them on a large
    // payload: the names are made wide once, and looked up in an index
    // sorted by name (ignoring ASCII case, as the lookups do) and then by
    // position.
    std::unique_ptr<XString[]> names_;
    std::unique_ptr<int[]> byName_;
    // The payload resource, read where the module's image holds it or
    // through views of the program file: no copy of it is written
    // anywhere. The elevated copy holds its program file so that nobody
    // may change it while it runs, and Windows lets nobody write a file
    // mapped as an image.
    ArchiveBytes archive_;
    HANDLE mapping_ = nullptr; // of the program file, when read through it
    std::unique_ptr<DecodeAhead> ahead_;
};

// Unpacks one item stream held in a file (LZMA-alone or stored) into a
// destination file; shows its own message box and returns false when that
// fails.
bool DecompressFile(const XString& source, const XString& destination);
