// SPDX-License-Identifier: MIT
#include "seconds.h"

#include <gtest/gtest.h>

namespace {

TEST(Seconds, DigitsWithAtMostOnePointAboveZeroUpToTheMost)
{
    // Forms such as "1e1", "0x2", " 5", "+1" and "inf" are ones strtod itself would accept, so
    // they show that the digit check comes first. "100" and "100.0001" test that the limit is
    // inclusive.
    const struct {
        const char *text;
        bool taken;
        double seconds;
    } cases[] = {
        {"12", true, 12},     {"0.5", true, 0.5},   {".5", true, 0.5},    {"3.", true, 3},
        {"100", true, 100},   {"100.0001", false, 0}, {"0", false, 0},    {"0.000", false, 0},
        {"", false, 0},       {".", false, 0},      {"-1", false, 0},     {"+1", false, 0},
        {"1e1", false, 0},    {"0x2", false, 0},    {" 5", false, 0},     {"5 ", false, 0},
        {"1.2.3", false, 0},  {"inf", false, 0},    {"nan", false, 0},    {"1,5", false, 0},
    };
    for (const auto &c : cases) {
        // No accepted duration is negative, so a remaining -1 proves that a refusal left the
        // output untouched.
        double seconds = -1;
        EXPECT_EQ(support::read_seconds(c.text, 100, &seconds), c.taken) << c.text;
        EXPECT_EQ(seconds, c.taken ? c.seconds : -1) << c.text;
    }
}

}  // namespace
