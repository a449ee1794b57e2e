// SPDX-License-Identifier: MIT
// Endurance and faults: the webtoggle program through one long session
// against the stand-in device, and the device going away in the middle of a
// session and coming back on its port.
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "dialogue.h"
#include "endurance.h"
#include "http_device.h"

namespace {

constexpr std::string_view prompt = "webtoggle> ";

// libcurl's reports name the milliseconds a connect took: the one part of
// the output that differs from round to round. Each "after <digits> ms"
// becomes "after N ms".
std::string without_times(const std::string &out)
{
    std::string s;
    std::size_t from = 0;
    for (std::size_t at; (at = out.find("after ", from)) != std::string::npos;) {
        std::size_t end = at + 6;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9')
            ++end;
        const bool time = end > at + 6 && out.compare(end, 3, " ms") == 0;
        s.append(out, from, at - from).append(time ? "after N" : out.substr(at, end - at));
        from = end;
    }
    return s.append(out, from);
}

// One round of the session: every command, with and without its arguments,
// transfers that succeed and that fail (refused connection, 401, 403, 404,
// 500), an unknown word, an empty line and an over-long one. It leaves the
// shell and the device as it found them, so every round prints the same.
std::vector<std::string> round_lines(const std::string &base, const std::string &refused)
{
    const std::string longest(5000, 'x');
    return {
        "help",
        "auth admin:wrong",
        "get outlets",  // 401
        "auth admin:s3cret",
        "auth",
        "get outlets",
        "post outlets/2 on",
        "put outlets/3 on",
        "get outlets/2",
        "post outlets/2 off",
        "put outlets/3 off",
        "get outlets/9",  // 404
        "post outlets/1 dim",  // 400
        "get status/500",
        "setheader X-Round:on",
        "setheader",
        "setheader X-Other:1",
        "cookies enable",
        "get login",
        "get session",
        "cookies disable",
        "get session",  // 403
        "cookies",
        "cookies sometimes",
        "seturl " + refused,
        "get",
        "put on",
        "post outlets/1 on",
        "seturl " + base,
        "seturl",
        "get",
        "post",
        "put",
        "bogus",
        "",
        longest,
        "hel p",
        "post body-only",
        "put body-only",
    };
}

TEST(WebtoggleEndurance, LongSessionWorksAndKeepsItsMemoryFlat)
{
    testkit::http_device device("admin:s3cret");
    testkit::closed_port nobody;
    const std::string refused = "http://127.0.0.1:" + std::to_string(nobody.port);
    const auto lines = round_lines(device.url(), refused);
    const int per_round = static_cast<int>(lines.size());
    const int rounds = ENDURANCE_COMMANDS / per_round - 1;
    constexpr int rounds_per_batch = 25;

    testkit::dialogue shell({WEBTOGGLE_PATH, "--url", device.url()}, std::string(prompt));

    // The first round, one command at a time, is what every later round prints.
    testkit::endurance_round round{lines, "", "", without_times};
    for (const auto &line : lines)
        round.out += shell(line) + std::string(prompt);
    round.out = without_times(round.out);
    round.err = shell.err();
    EXPECT_NE(round.out.find("outlet 2: on\n"), std::string::npos) << round.out;
    EXPECT_NE(round.out.find("session ok\n"), std::string::npos) << round.out;
    EXPECT_EQ(round.err, "webtoggle: line too long\n");

    const auto rss = testkit::run_rounds(shell.process(), prompt, round, rounds / rounds_per_batch, rounds_per_batch);
    testkit::finish_long_session(shell.process(), rss, ENDURANCE_CHECK_RSS);
}

TEST(WebtoggleFaults, DeviceGoesAwayAndComesBackOnItsPort)
{
    std::optional<testkit::http_device> device(std::in_place, "admin:s3cret");
    const int port = device->port();
    testkit::dialogue shell({WEBTOGGLE_PATH, "--url", device->url(), "--cookies"}, std::string(prompt));
    shell.converse({
        {"auth admin:s3cret", ""},
        {"put outlets/1 on", "outlet 1: on\n"},
    });

    device.reset();  // killed by its process id, the kept connection with it
    const std::string down = "Error: Failed to connect to 127.0.0.1 port " + std::to_string(port) + " after N ms: ";
    for (const char *line : {"get outlets/1", "post outlets/1 off", "put outlets/1 off", "get"}) {
        const std::string out = without_times(shell(line));
        EXPECT_TRUE(out.starts_with(down)) << line << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << line << ": " << out;
    }
    EXPECT_EQ(shell("help").find("Valid commands are:\n"), 0u);

    device.emplace("admin:s3cret", port);  // a device that came back has lost its state
    shell.converse({
        {"get outlets/1", "outlet 1: off\n"},
        {"post outlets/1 on", "outlet 1: on\n"},
    });
    const auto got = device->requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(*got[0].header("Authorization"), "Basic YWRtaW46czNjcmV0");  // the settings are still in force
    EXPECT_NE(got[0].client_port, got[1].client_port);  // a post never goes on a kept connection
}

}  // namespace
