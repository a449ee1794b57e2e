// SPDX-License-Identifier: MIT
#include "command_loop.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using support::read_result;

// Every read of the input, in order: the line read, or "<too long>", up to the end.
std::vector<std::string> reads(const std::string &input)
{
    // fmemopen takes a plain void pointer, hence the cast; mode "r" only reads the string. Passing
    // the size explicitly keeps NUL bytes inside the input.
    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    std::vector<std::string> got;
    char buf[support::line_room];
    // On too_long the buffer is left without a terminating NUL, so its content must not be read;
    // the placeholder stands in for it.
    for (read_result r; (r = support::read_command(in, buf)) != read_result::end;)
        got.push_back(r == read_result::too_long ? "<too long>" : std::string(buf));
    std::fclose(in);
    return got;
}

// These straddle the 4,095 bytes that fit before the NUL: 4,094 leaves room for the newline, 4,095
// leaves none, 4,096 is one too many.
const std::string shorter(4094, 'a'), longest(4095, 'b'), over(4096, 'c');

// With 4,094 bytes and CR LF, the CR takes the last place and stays, while the LF meets a full
// buffer and is consumed. With 4,095 bytes both are consumed, so neither shows up in the line or
// in the next read.
TEST(CommandLoop, ReadsLinesUpToTheRoomOfTheBuffer)
{
    const struct {
        const char *name;
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing", "", {}},
        {"two lines", "help\nquit\n", {"help\n", "quit\n"}},
        {"empty lines", "\n\n", {"\n", "\n"}},
        {"last line without line end", "get x", {"get x"}},
        {"4,094 and newline fits", shorter + "\nnext\n", {shorter + "\n", "next\n"}},
        {"exactly 4,095 before the newline", longest + "\nnext\n", {longest, "next\n"}},
        {"exactly 4,095 before CR LF", longest + "\r\nnext\n", {longest, "next\n"}},
        {"exactly 4,095 at end of input", longest, {longest}},
        {"4,094 and CR LF", shorter + "\r\n", {shorter + "\r"}},
        {"4,096 is too long", over + "\nnext\n", {"<too long>", "next\n"}},
        {"4,095 then CR and more is too long", longest + "\rx\nnext\n", {"<too long>", "next\n"}},
        {"very long line dropped whole", std::string(10000, 'z') + "\nok\n", {"<too long>", "ok\n"}},
        {"too long at end of input", over, {"<too long>"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reads(c.input), c.expected) << c.name;
}

TEST(CommandLoop, NulBytesAreReadAndCountAgainstTheRoom)
{
    // The length is given because construction from the pointer alone would stop at the NUL: 6
    // bytes up to the first newline, then 5 for "next\n".
    const std::string input("ab\0cd\nnext\n", 11);
    const auto got = reads(input);
    // Stops the test here on a wrong count, since the lines below index both elements.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "ab");  // the C string ends at the NUL
    EXPECT_EQ(got[1], "next\n");
}

}  // namespace
