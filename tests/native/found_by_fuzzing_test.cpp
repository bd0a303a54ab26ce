// Inputs the fuzzers found (tests/fuzz/regressions/<target>/), read again
// as each fuzzer reads them: every input that ever broke a rule, and a few
// small ones kept for the paths they first reached (a directory at the
// archive's start with a count of millions, streams and sections cut
// short). A broken rule stops the program with the rule's words, as it
// stops the fuzzer.
#include "fuzzinputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Reader = void (*)(const uint8_t*, size_t);

std::vector<uint8_t> ContentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int ReadAll(const char* target, Reader read)
{
    const fs::path folder = fs::path(ZELTO_FUZZ_REGRESSIONS) / target;
    int count = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
        std::cout << "reading " << file.path().filename().string() << " as the " << target << " fuzzer does\n"
                  << std::flush;
        std::vector<uint8_t> input = ContentOf(file.path());
        read(input.data(), input.size());
        ++count;
    }
    return count;
}

TEST(FoundByFuzzing, ArchiveInputsReadSafely)
{
    EXPECT_GT(ReadAll("archive", ReadArchiveInput), 0);
}

TEST(FoundByFuzzing, StreamInputsReadSafely)
{
    EXPECT_GT(ReadAll("stream", ReadStreamInput), 0);
}

TEST(FoundByFuzzing, ScriptInputsReadSafely)
{
    EXPECT_GT(ReadAll("script", ReadScriptInput), 0);
}

} // namespace
