#include "error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class Error : public testing::Test {
protected:
    void SetUp() override { support::err_setup("/usr/local/bin/webtoggle"); }
};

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
    CaptureStdout();
    CaptureStderr();
    support::err(false, "missing %s", "oid");
    EXPECT_EQ(GetCapturedStderr(), "webtoggle: missing oid\n");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(Error, EmptyPrefixStillHasColonAndBlank)
{
    support::err_setup("dir/");
    CaptureStderr();
    support::err(false, "x");
    EXPECT_EQ(GetCapturedStderr(), ": x\n");
}

TEST_F(Error, ErrnoTextIsTheOneBeforeFormatting)
{
    ASSERT_LT(close(-1), 0);  // EBADF
    const std::string expected = std::string("webtoggle: close: ") + std::strerror(EBADF) + "\n";
    CaptureStderr();
    // Formatting a wide argument may itself touch errno; the saved value counts.
    support::err(true, "%s", "close");
    EXPECT_EQ(GetCapturedStderr(), expected);
}

TEST_F(Error, LongMessageIsCutTo1023Bytes)
{
    const std::string msg(2000, 'm');
    CaptureStderr();
    support::err(false, "%s", msg.c_str());
    EXPECT_EQ(GetCapturedStderr(), "webtoggle: " + std::string(1023, 'm') + "\n");

    errno = ENOENT;
    CaptureStderr();
    support::err(true, "%s", msg.c_str());
    EXPECT_EQ(GetCapturedStderr(),
              "webtoggle: " + std::string(1023, 'm') + ": " + std::strerror(ENOENT) + "\n");
}

TEST_F(Error, PercentInTheMessageIsPrintedUnchanged)
{
    CaptureStderr();
    support::err(false, "%s", "100%s %d");
    EXPECT_EQ(GetCapturedStderr(), "webtoggle: 100%s %d\n");
}

TEST_F(Error, FatalWritesTheLineAndExitsWithOne)
{
    EXPECT_EXIT(support::err_fatal(false, "curl_easy_init failed"), testing::ExitedWithCode(1),
                "^webtoggle: curl_easy_init failed\n$");
}

}  // namespace
