#include "payload/itemstream.h"

namespace archive {

namespace {

// A stream's bytes after its header, as they come: a stored item's passed
// on, a coded item's decoded. False once they cannot be used: the header
// or the data do not read, or the sink refused them.
class ItemBody {
public:
    ItemBody(ByteSink& sink, LzmaStream& decoder)
        : sink_(sink)
        , decoder_(decoder)
    {
    }

    UnpackResult Begin(const uint8_t* stream, uint64_t size)
    {
        const StreamHeader header = ReadStreamHeader(stream, size);
        kind_ = header.kind;
        if (kind_ != StreamKind::Coded)
            return kind_ == StreamKind::Stored ? UnpackResult::Done : UnpackResult::Unreadable;
        switch (decoder_.Start(stream, header.unpackedSize)) {
        case LzmaResult::Decoded:
            return UnpackResult::Done;
        case LzmaResult::OutOfMemory:
            return UnpackResult::OutOfMemory;
        default:
            return UnpackResult::Unreadable;
        }
    }

    UnpackResult Take(const uint8_t* bytes, size_t size)
    {
        if (kind_ == StreamKind::Stored)
            return size == 0 || sink_.Put(bytes, size) ? UnpackResult::Done : UnpackResult::Unwritable;
        switch (decoder_.Decode(bytes, size, sink_)) {
        case LzmaResult::Decoded:
            return UnpackResult::Done;
        case LzmaResult::NotTaken:
            return UnpackResult::Unwritable;
        default:
            return UnpackResult::Unreadable;
        }
    }

    bool Whole() const { return kind_ == StreamKind::Stored || decoder_.Complete(); }

private:
    ByteSink& sink_;
    LzmaStream& decoder_;
    StreamKind kind_ = StreamKind::Unreadable;
};

} // namespace

UnpackResult UnpackStream(StreamReader& reader, const ArchiveEntry& entry, ByteSink& sink, LzmaStream& decoder)
{
    const uint64_t size = entry.compressedSize;
    ItemBody body(sink, decoder);
    UnpackResult result = UnpackResult::Done;
    uint32_t sum = 0;
    for (uint64_t at = 0; at < size;) {
        const size_t piece = PieceAt(at, size);
        const uint8_t* bytes = reader.Read(at, piece);
        if (!bytes)
            return UnpackResult::Damaged;
        sum += SumOfStreamBytes(bytes, piece);
        // The first piece holds the whole header whenever the stream does.
        size_t header = 0;
        if (at == 0) {
            result = body.Begin(bytes, size);
            header = piece < StreamHeaderSize ? piece : StreamHeaderSize;
        }
        if (result == UnpackResult::Done)
            result = body.Take(bytes + header, piece - header);
        // Refused bytes and missing memory end it here; unreadable data is
        // read on for the sum, which tells damage apart.
        if (result == UnpackResult::Unwritable || result == UnpackResult::OutOfMemory)
            return result;
        at += piece;
    }
    if (sum != entry.entrySum)
        return UnpackResult::Damaged;
    if (size != 0 && result == UnpackResult::Done && !body.Whole())
        return UnpackResult::Unreadable;
    return result;
}

} // namespace archive
