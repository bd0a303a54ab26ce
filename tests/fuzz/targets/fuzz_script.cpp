// libFuzzer's entry point: each input read as a setup script.
#include "fuzzinputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadScriptInput(data, size);
    return 0;
}
