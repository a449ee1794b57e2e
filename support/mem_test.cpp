// SPDX-License-Identifier: MIT
#include "mem.h"

#include <cstring>
#include <gtest/gtest.h>

#include "argv.h"
#include "error.h"
#include "failalloc.h"

namespace {

TEST(Mem, ZallocGivesZeroFilledMemory)
{
    auto *p = static_cast<unsigned char *>(support::mem_zalloc(4096));
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(p[i], 0) << i;
    support::mem_free(p);
}

TEST(Mem, ReallocOfNullAllocatesAndKeepsContents)
{
    auto *p = static_cast<char *>(support::mem_realloc(nullptr, 4));
    // Four bytes include the terminating NUL, which the comparison after the resize relies on.
    std::memcpy(p, "abc", 4);
    // Growing from 4 bytes to 1 MiB may move the block, so the old pointer is replaced by the
    // result.
    p = static_cast<char *>(support::mem_realloc(p, 1 << 20));
    EXPECT_STREQ(p, "abc");
    support::mem_free(p);
    support::mem_free(nullptr);
}

TEST(Mem, StrdupGivesAnEqualStringElsewhere)
{
    const char *s = "auth user:pw";
    char *copy = support::mem_strdup(s);
    EXPECT_STREQ(copy, s);
    EXPECT_NE(copy, s);
    support::mem_free(copy);
}

TEST(Mem, ExhaustionEndsTheProgramWithOutOfMemory)
{
    // The report needs a program name; err_setup keeps the part after the slash, which the pattern
    // below expects.
    support::err_setup("bin/oidtoggle");
    const auto nomem = testing::ExitedWithCode(1);
    const char *line = "^oidtoggle: out of memory\n$";
    // The comma expression arms the failure and allocates inside the child process of the death
    // test, so the parent's allocations go on succeeding. With 0 granted, the first wrapped call
    // fails.
    EXPECT_EXIT((testkit::fail_allocations_after(0), support::mem_zalloc(16)), nomem, line);
    EXPECT_EXIT((testkit::fail_allocations_after(0), support::mem_realloc(nullptr, 16)), nomem, line);
    EXPECT_EXIT((testkit::fail_allocations_after(0), support::mem_strdup("x")), nomem, line);
    // A word vector is complete or the program has ended, whichever of its
    // allocations fails; with all of them granted it is whole.
    testkit::fail_allocations_after(-1);
    // A trial run with failure off, which also set the counter to zero, shows how many allocations
    // one vector takes.
    char **whole = support::argv_create("a b c d", "");
    // Read before the vector is counted and freed, so that the number covers argv_create alone.
    const long allocations = testkit::allocations_seen();
    ASSERT_EQ(support::argv_count(whole), 4);
    support::argv_free(whole);
    ASSERT_GT(allocations, 0);
    // Each pass lets one more allocation succeed, so each one is the failing one once: with 3
    // allocations, 0, 1 and 2 granted fail the first, second and third.
    for (long granted = 0; granted < allocations; ++granted)
        EXPECT_EXIT((testkit::fail_allocations_after(granted), support::argv_create("a b c d", "")), nomem, line)
            << granted << " allocations granted";
}

}  // namespace
