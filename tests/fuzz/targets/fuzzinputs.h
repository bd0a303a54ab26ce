// What each fuzzer does with one input, apart from libFuzzer's entry point
// so that the native tests run the inputs the fuzzers found again. Each
// stops the process (a crash for libFuzzer) when a rule of the reading
// breaks, besides what the sanitizers catch.
#pragma once

#include <cstddef>
#include <cstdint>

// The input as a whole payload archive, read as the installer reads it and
// every listed item unpacked; then again with every sum made to fit, so
// that the damage reaches the directory and the items.
void ReadArchiveInput(const uint8_t* data, size_t size);

// The input as one item stream: its header read and, coded, decoded into
// at most 1 MiB.
void ReadStreamInput(const uint8_t* data, size_t size);

// The input as a setup script: its lines read, the sections it heads found
// and their value lines' path macros replaced.
void ReadScriptInput(const uint8_t* data, size_t size);
