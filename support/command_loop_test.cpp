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
    // The stream reads the string's own bytes. The explicit size lets a NUL in the input through,
    // and mode "r" never writes, so casting away const does no harm.
    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    std::vector<std::string> got;
    char buf[support::line_room];
    // The result is stored and tested in the condition, so the end itself adds no entry. After a
    // too-long line the buffer is not looked at; a marker takes its place.
    for (read_result r; (r = support::read_command(in, buf)) != read_result::end;)
        got.push_back(r == read_result::too_long ? "<too long>" : std::string(buf));
    std::fclose(in);
    return got;
}

// These lengths lie on both sides of the limit: 127 characters still come back as a line, 128 do
// not.
const std::string c126(126, 'a'), c127(127, 'b'), c128(128, 'c');

TEST(CommandLoop, ReadsLinesUpToTheRoomOfTheBuffer)
{
    // A returned line holds at most 127 bytes, its line end included when there is room. 126
    // characters and a newline make 127 and come back whole; after 127 characters the newline, or
    // CR LF, is consumed but not returned. 126 characters and CR LF keep the CR as byte 127 and
    // lose the newline.
    const struct {
        const char *name;
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing", "", {}},
        {"two lines", "help\nquit\n", {"help\n", "quit\n"}},
        {"empty lines", "\n\n", {"\n", "\n"}},
        {"last line without line end", "get x", {"get x"}},
        {"126 and newline fits", c126 + "\nnext\n", {c126 + "\n", "next\n"}},
        {"exactly 127 before the newline", c127 + "\nnext\n", {c127, "next\n"}},
        {"exactly 127 before CR LF", c127 + "\r\nnext\n", {c127, "next\n"}},
        {"exactly 127 at end of input", c127, {c127}},
        {"126 and CR LF", c126 + "\r\n", {c126 + "\r"}},
        {"128 is too long", c128 + "\nnext\n", {"<too long>", "next\n"}},
        {"127 then CR and more is too long", c127 + "\rx\nnext\n", {"<too long>", "next\n"}},
        {"very long line dropped whole", std::string(1000, 'z') + "\nok\n", {"<too long>", "ok\n"}},
        {"too long at end of input", c128, {"<too long>"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reads(c.input), c.expected) << c.name;
}

TEST(CommandLoop, NulBytesAreReadAndCountAgainstTheRoom)
{
    // The length must be given: built from the literal alone, the string would end at the first
    // NUL, after "ab".
    const std::string input("ab\0cd\nnext\n", 11);
    const auto got = reads(input);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "ab");  // the C string ends at the NUL
    EXPECT_EQ(got[1], "next\n");
}

}  // namespace
