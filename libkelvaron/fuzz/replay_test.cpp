// SPDX-License-Identifier: MIT
// Replays the kept fuzz corpus (regression inputs included) through the fuzz
// target in the ordinary and sanitizer builds.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

TEST(FuzzCorpus, EveryKeptInputRunsCleanly)
{
    int inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(KELVARON_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(in), {}};
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(data.data()), data.size()), 0);
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}
