// SPDX-License-Identifier: MIT
#include "json.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string encoded(const char *text)
{
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    cli::json_string(out, text);
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    return result;
}

TEST(JsonString, EscapesWhatJsonMustAndReplacesWhatIsNoUtf8)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", "\"\""},
        {"node01", "\"node01\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c\""},
        {"\x80", "\"\\ufffd\""},                          // a lone continuation byte
        {"\xc0\x80", "\"\\ufffd\\ufffd\""},               // an overlong NUL
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},    // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
        {"\xff", "\"\\ufffd\""},
        {"ab\xe2\x82", "\"ab\\ufffd\\ufffd\""},           // cut short at the end
        {"\xe2\x82x", "\"\\ufffd\\ufffdx\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encoded(c.in), c.out) << c.in;
}

}  // namespace
