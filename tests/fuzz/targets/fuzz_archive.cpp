// libFuzzer's entry point: each input read as a payload archive.
#include "fuzzinputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadArchiveInput(data, size);
    return 0;
}
