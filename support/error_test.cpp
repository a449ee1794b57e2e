// SPDX-License-Identifier: MIT
#include "error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "capture.h"

namespace {

using testkit::capture;

// The program name is one global that tests here change, so it is set again before each test of
// this fixture.
class Error : public testing::Test {
protected:
    void SetUp() override { support::err_setup("/usr/local/bin/webtoggle"); }
};

// This test needs no fixture, since each case calls err_setup itself. The paths are literals, so
// the pointer kept in err_prog stays valid afterwards.
TEST(ErrorSetup, PrefixIsTheLastPathComponent)
{
    const struct {
        const char *path, *prog;
    } cases[] = {
        {"/usr/local/bin/webtoggle", "webtoggle"},
        {"oidtoggle", "oidtoggle"},
        {"./build/oidtoggle", "oidtoggle"},
        {"dir/", ""},
    };
    for (const auto &c : cases) {
        support::err_setup(c.path);
        EXPECT_STREQ(support::err_prog, c.prog) << c.path;
    }
}

TEST_F(Error, ReportLineWithoutErrno)
{
    const auto got = capture([] { support::err(false, "missing %s", "oid"); });
    EXPECT_EQ(got.err, "webtoggle: missing oid\n");
    EXPECT_EQ(got.out, "");
}

TEST_F(Error, EmptyPrefixStillHasColonAndBlank)
{
    // Replaces the name given by SetUp with an empty one.
    support::err_setup("dir/");
    EXPECT_EQ(capture([] { support::err(false, "x"); }).err, ": x\n");
}

TEST_F(Error, ErrnoTextIsTheOneBeforeFormatting)
{
    const std::string expected = std::string("webtoggle: close: ") + std::strerror(EBADF) + "\n";
    // Formatting a wide argument may itself touch errno; the saved value counts.
    const auto got = capture([] {
        // The failing close sets errno inside the captured code, directly before the report, so
        // the flushing and redirecting done by capture cannot change it in between. A failed
        // ASSERT here leaves just the lambda.
        ASSERT_LT(close(-1), 0);  // EBADF
        support::err(true, "%s", "close");
    });
    EXPECT_EQ(got.err, expected);
}

TEST_F(Error, LongMessageIsCutTo1023Bytes)
{
    // Of the 2000 bytes 1023 remain, one byte of the 1024-byte buffer being the terminator. The
    // prefix and the newline lie outside that limit.
    const std::string msg(2000, 'm');
    EXPECT_EQ(capture([&] { support::err(false, "%s", msg.c_str()); }).err,
              "webtoggle: " + std::string(1023, 'm') + "\n");

    // With errno the text after the message is also outside the limit, so it appears in full
    // behind the cut message.
    EXPECT_EQ(capture([&] {
                  errno = ENOENT;
                  support::err(true, "%s", msg.c_str());
              }).err,
              "webtoggle: " + std::string(1023, 'm') + ": " + std::strerror(ENOENT) + "\n");
}

TEST_F(Error, PercentInTheMessageIsPrintedUnchanged)
{
    // The percent signs come in as an argument, and the formatted message is printed through "%s"
    // in turn, so they are not expanded at either step.
    EXPECT_EQ(capture([] { support::err(false, "%s", "100%s %d"); }).err, "webtoggle: 100%s %d\n");
}

TEST_F(Error, FatalWritesTheLineAndExitsWithOne)
{
    // The statement runs in a child process, so its exit does not end the test run. The pattern is
    // matched against the child's standard error, and its anchors rule out other output around the
    // line.
    EXPECT_EXIT(support::err_fatal(false, "curl_easy_init failed"), testing::ExitedWithCode(1),
                "^webtoggle: curl_easy_init failed\n$");
}

}  // namespace
