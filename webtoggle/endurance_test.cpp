// Endurance and faults: the webtoggle program through one long session
// against the stand-in device, and the device going away in the middle of a
// session and coming back on its port.
#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "http_device.h"
#include "shell_process.h"

namespace {

constexpr std::string_view prompt = "webtoggle> ";

// A loopback port bound but not listening: a connection to it is refused.
struct closed_port {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    closed_port()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~closed_port() { close(fd); }
};

// Resident memory of a process in KiB, from /proc/PID/status.
long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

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
    const std::string longest(200, 'x');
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
    closed_port nobody;
    const std::string refused = "http://127.0.0.1:" + std::to_string(nobody.port);
    const auto lines = round_lines(device.url(), refused);
    const int per_round = static_cast<int>(lines.size());
    const int rounds = ENDURANCE_COMMANDS / per_round - 1;
    constexpr int rounds_per_batch = 25;

    std::string batch_input;
    for (int i = 0; i < rounds_per_batch; ++i)
        for (const auto &line : lines)
            batch_input += line + "\n";

    testkit::shell_process shell({WEBTOGGLE_PATH, "--url", device.url()});
    ASSERT_EQ(shell.read_to(prompt), "");

    // The first round, one command at a time, is what every later round prints.
    std::string round_out;
    for (const auto &line : lines)
        round_out += shell.command(line, prompt) + std::string(prompt);
    round_out = without_times(round_out);
    EXPECT_NE(round_out.find("outlet 2: on\n"), std::string::npos) << round_out;
    EXPECT_NE(round_out.find("session ok\n"), std::string::npos) << round_out;
    EXPECT_EQ(shell.take_err(), "webtoggle: line too long\n");
    std::string batch_out, batch_err;
    for (int i = 0; i < rounds_per_batch; ++i) {
        batch_out += round_out;
        batch_err += "webtoggle: line too long\n";
    }

    // Memory is sampled at the prompt, after a warm-up of a tenth of the run.
    std::vector<long> rss;
    const int batches = rounds / rounds_per_batch;
    const int warm_up = batches / 10, sample_every = std::max(1, batches / 5);
    for (int b = 0; b < batches; ++b) {
        shell.send(batch_input);
        // The lines go without waiting for each prompt; each brings one.
        const std::string out = shell.read_prompts(prompt, per_round * rounds_per_batch, std::chrono::seconds(120));
        ASSERT_EQ(without_times(out + std::string(prompt)), batch_out) << "batch " << b;
        ASSERT_EQ(shell.take_err(), batch_err) << "batch " << b;
        if (b >= warm_up && (b - warm_up) % sample_every == 0)
            rss.push_back(rss_kib(shell.pid()));
    }
    rss.push_back(rss_kib(shell.pid()));

    const auto t = shell.finish();
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");  // LeakSanitizer, in its build, reports here
    EXPECT_EQ(t.status, 0);
#if ENDURANCE_CHECK_RSS
    // A leak of 100 bytes (a 112-byte block) in one command of each round, one
    // command in 40, adds about 240 KiB over the rounds after the warm-up; in
    // every command about 9 MiB. Once warm, the shell reuses the same blocks
    // for every round and its resident set stays within a page or two, so
    // 128 KiB over the first sample is growth and not noise.
    ASSERT_GE(rss.size(), 2u);
    for (std::size_t i = 1; i < rss.size(); ++i)
        EXPECT_LE(rss[i], rss[0] + 128) << "sample " << i << " of " << testing::PrintToString(rss) << " KiB";
#endif
}

TEST(WebtoggleFaults, DeviceGoesAwayAndComesBackOnItsPort)
{
    std::optional<testkit::http_device> device(std::in_place, "admin:s3cret");
    const int port = device->port();
    testkit::shell_process shell({WEBTOGGLE_PATH, "--url", device->url(), "--cookies"});
    ASSERT_EQ(shell.read_to(prompt), "");
    EXPECT_EQ(shell.command("auth admin:s3cret", prompt), "");
    EXPECT_EQ(shell.command("put outlets/1 on", prompt), "outlet 1: on\n");

    device.reset();  // killed by its process id, the kept connection with it
    const std::string down = "Error: Failed to connect to 127.0.0.1 port " + std::to_string(port) + " after N ms: ";
    for (const char *line : {"get outlets/1", "post outlets/1 off", "put outlets/1 off", "get"}) {
        const std::string out = without_times(shell.command(line, prompt));
        EXPECT_TRUE(out.starts_with(down)) << line << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << line << ": " << out;
    }
    EXPECT_EQ(shell.command("help", prompt).find("Valid commands are:\n"), 0u);

    device.emplace("admin:s3cret", port);  // a device that came back has lost its state
    EXPECT_EQ(shell.command("get outlets/1", prompt), "outlet 1: off\n");
    EXPECT_EQ(shell.command("post outlets/1 on", prompt), "outlet 1: on\n");
    const auto got = device->requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(*got[0].header("Authorization"), "Basic YWRtaW46czNjcmV0");  // the settings are still in force
    EXPECT_EQ(got[0].client_port, got[1].client_port);
    EXPECT_EQ(shell.take_err(), "");
}

}  // namespace
