// libFuzzer's entry point: each input read as an item stream.
#include "fuzzinputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadStreamInput(data, size);
    return 0;
}
