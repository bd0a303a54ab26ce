// The one place that talks to the LZMA decoder: raw LZMA data decoded in a
// single call, input and output entirely in memory, or as a stream whose
// input arrives in pieces and whose output leaves through a bounded window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr unsigned LzmaPropertiesLimit = 9 * 5 * 5; // lc < 9, lp < 5, pb < 5

enum class LzmaResult { Decoded, BadData, OutOfMemory, NotTaken };

// Receives an item's bytes in order as they are unpacked; false when it
// cannot take them (its file cannot be written), which ends the unpacking.
class ByteSink {
public:
    virtual bool Put(const uint8_t* bytes, size_t size) = 0;

protected:
    ~ByteSink() = default;
};

// Where the decoder's window comes from: the runtime counts it.
struct LzmaMemory {
    void* (*allocate)(size_t size);
    void (*release)(void* address, size_t size);
};
// The window from the C heap, uncounted.
extern const LzmaMemory HeapMemory;

// `properties`: the properties byte and the dictionary size, five bytes.
// Decodes until the output is full or the data's end marker; `produced`
// receives the number of bytes written to `output` in every case.
LzmaResult DecodeLzma(const uint8_t* properties, const uint8_t* input, size_t inputSize, uint8_t* output,
    size_t outputSize, size_t& produced);

// Decodes one item after another, each as its coded bytes arrive, handing
// its bytes on from a window no larger than the coder's dictionary, or the
// item when that is smaller: what it holds does not grow with the item.
// The window is kept from one item to the next.
class LzmaStream {
public:
    explicit LzmaStream(const LzmaMemory& memory);
    ~LzmaStream();
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    // Readies the decoder for an item of `size` bytes coded with these
    // properties (five bytes): BadData for properties LZMA does not know.
    LzmaResult Start(const uint8_t* properties, uint64_t size);
    // Decodes all of `input`, handing what comes out to `sink`: BadData
    // for data that does not decode, NotTaken when the sink refused bytes.
    // Input beyond the item's end is passed over.
    LzmaResult Decode(const uint8_t* input, size_t size, ByteSink& sink);
    // Whether the item is whole: its size reached, or its end marker.
    bool Complete() const { return complete_; }

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    const LzmaMemory& memory_;
    uint8_t* window_ = nullptr;
    size_t windowSize_ = 0;
    uint64_t remaining_ = 0;
    bool complete_ = false;
};
