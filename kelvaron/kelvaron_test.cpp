// SPDX-License-Identifier: MIT
// The kelvaron program, run as a script runs it, against the stand-in server:
// what goes over the wire, both output forms, the exit statuses, misuse, a
// server that never answers, waits that succeed and fail, and signals.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fake_server.h"
#include "http_device.h"
#include "shell_process.h"

namespace {

using namespace std::chrono_literals;
using testkit::reply;
using testkit::response;
using lines = std::vector<std::string>;

// The program with its arguments, its server given by -s.
testkit::transcript kelvaron(const testkit::fake_server &server, const lines &args,
                             const lines &env = {})
{
    lines argv{KELVARON_PATH, "-s", server.address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv, "", env, std::chrono::seconds(30));
}

// The lines a run sent after "exprange", up to its quit. The program does not
// wait for the answer to quit, so the stand-in may read it after the program
// has ended.
lines sent(const testkit::fake_server &server)
{
    lines all = server.received();
    for (int i = 0; i < 500 && (all.empty() || all.back() != "quit\r\n"); ++i) {
        std::this_thread::sleep_for(10ms);
        all = server.received();
    }
    EXPECT_FALSE(all.empty());
    if (!all.empty())
        all.erase(all.begin());
    return all;
}

// The program keeps a signal ignored that it was started with ignored, as a
// background job's SIGINT is: the signal tests give it the default.
void signals_as_at_a_terminal()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

// Waits (at most 30 s) until the stand-in has received count lines.
void await_lines(const testkit::fake_server &server, std::size_t count)
{
    for (int i = 0; i < 3000 && server.received().size() < count; ++i)
        std::this_thread::sleep_for(10ms);
}

// A stand-in answering status and the actions from a table.
std::map<std::string, reply> cluster_answers()
{
    return {
        {"status n2,n[1,3]", {response({"303 n2: on", "303 n1: off", "303 n3: resetting", "103 query complete"})}},
        {"nodes", {response({"307 n1", "307 n2", "307 n3", "103 query complete"})}},
        {"on n1", {response({"105 command complete"})}},
        {"off n[1-3]", {response({"105 command complete"})}},
        {"cycle n1,n2", {response({"105 command complete"})}},
        {"on ghost", {response({"209 no such nodes"})}},
        {"status n1,n4", {response({"303 n1: on", "211 query completed with errors"})}},
    };
}

struct run_case {
    lines args;
    std::string command;  // the line sent after exprange, without CR LF
    std::string out;
    int status;
    std::string err;
};

TEST(Kelvaron, EachCommandSendsOneLineAndPrintsItsResult)
{
    const run_case cases[] = {
        {{"status", "n2", "n[1,3]"}, "status n2,n[1,3]", "n2: on\nn1: off\nn3: unknown\n", 0, ""},
        {{"--json", "status", "n2", "n[1,3]"}, "status n2,n[1,3]",
         "{\"n2\": \"on\", \"n1\": \"off\", \"n3\": \"unknown\"}\n", 0, ""},
        {{"nodes"}, "nodes", "n1\nn2\nn3\n", 0, ""},
        {{"--json", "nodes"}, "nodes", "[\"n1\", \"n2\", \"n3\"]\n", 0, ""},
        {{"nodes", "--json"}, "nodes", "[\"n1\", \"n2\", \"n3\"]\n", 0, ""},
        {{"status", "--", "-n1"}, "status -n1", "", 1, "kelvaron: server: unknown command\n"},
        {{"on", "n1"}, "on n1", "", 0, ""},
        {{"--json", "off", "n[1-3]"}, "off n[1-3]", "", 0, ""},
        {{"cycle", "n1", "n2"}, "cycle n1,n2", "", 0, ""},
        {{"on", "ghost"}, "on ghost", "", 1, "kelvaron: server: no such nodes\n"},
        {{"-t", "2.5", "--timeout=0.5", "on", "ghost"}, "on ghost", "", 1, "kelvaron: server: no such nodes\n"},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.command);
        testkit::fake_server server(testkit::greeting(), testkit::answers(cluster_answers()));
        const testkit::transcript t = kelvaron(server, c.args);
        EXPECT_EQ(t.out, c.out);
        EXPECT_EQ(t.err, c.err);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(sent(server), (lines{c.command + "\r\n", "quit\r\n"}));
    }
}

// A reply completed with errors still gives the states that came, before
// the error line.
TEST(Kelvaron, StatusCompletedWithErrorsPrintsTheStatesThatCame)
{
    for (const bool json : {false, true}) {
        testkit::fake_server server(testkit::greeting(), testkit::answers(cluster_answers()));
        lines args{"status", "n1,n4"};
        if (json)
            args.insert(args.begin(), "--json");
        const testkit::transcript t = kelvaron(server, args);
        EXPECT_EQ(t.out, json ? "{\"n1\": \"on\"}\n" : "n1: on\n");
        EXPECT_EQ(t.err, "kelvaron: server: query completed with errors\n");
        EXPECT_EQ(t.status, 1);
    }
}

// Names hold bytes that JSON must escape, and bytes that are no UTF-8.
TEST(Kelvaron, JsonNamesAreEscaped)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({{"nodes", {response({"307 a\"b\\c", "307 caf\xc3\xa9\x01\xff",
                                                                       "103 query complete"})}}}));
    const testkit::transcript t = kelvaron(server, {"--json", "nodes"});
    EXPECT_EQ(t.out, "[\"a\\\"b\\\\c\", \"caf\xc3\xa9\\u0001\\ufffd\"]\n");
    EXPECT_EQ(t.status, 0);
}

TEST(Kelvaron, ServerComesFromTheOptionElseTheEnvironment)
{
    testkit::fake_server used(testkit::greeting(), testkit::answers(cluster_answers()));
    testkit::fake_server unused(testkit::greeting(), testkit::answers(cluster_answers()));
    const testkit::transcript from_env =
        testkit::run({KELVARON_PATH, "on", "n1"}, "", {"KELVARON_SERVER=" + used.address()});
    EXPECT_EQ(from_env.status, 0) << from_env.err;
    EXPECT_EQ(sent(used), (lines{"on n1\r\n", "quit\r\n"}));
    const testkit::transcript from_option = testkit::run({KELVARON_PATH, "--server", used.address(), "on", "n1"},
                                                         "", {"KELVARON_SERVER=" + unused.address()});
    EXPECT_EQ(from_option.status, 0) << from_option.err;
    EXPECT_EQ(sent(used), (lines{"on n1\r\n", "quit\r\n", "exprange\r\n", "on n1\r\n", "quit\r\n"}));
    EXPECT_TRUE(unused.received().empty());
}

TEST(Kelvaron, TakesAnIPv6Server)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers(cluster_answers()),
                                testkit::fake_server::loopback::ipv6);
    const testkit::transcript t = kelvaron(server, {"nodes"});  // "[::1]:PORT"
    EXPECT_EQ(t.out, "n1\nn2\nn3\n");
    EXPECT_EQ(t.status, 0) << t.err;
}

TEST(Kelvaron, ConnectFailuresNameTheReasonAndTheServer)
{
    const testkit::closed_port closed;
    const std::string refusing = "127.0.0.1:" + std::to_string(closed.port);
    const testkit::transcript refused = testkit::run({KELVARON_PATH, "-s", refusing, "status", "n1"}, "");
    EXPECT_EQ(refused.err, "kelvaron: connect failed: Connection refused (" + refusing + ")\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");

    const testkit::transcript lookup = testkit::run({KELVARON_PATH, "-s", "no-such-host.invalid", "nodes"}, "");
    EXPECT_EQ(lookup.err, "kelvaron: failed to get address info for server (no-such-host.invalid)\n");
    EXPECT_EQ(lookup.status, 1);
}

// A server that never answers: the limit of -t ends the run, for the greeting
// as for a request.
TEST(Kelvaron, AServerThatNeverAnswersIsHeldToTheLimit)
{
    testkit::fake_server silent_greeting(testkit::silence(), testkit::answers({}));
    testkit::fake_server silent_status(testkit::greeting(), testkit::answers({{"status n1", testkit::silence()}}));
    for (const testkit::fake_server *server : {&silent_greeting, &silent_status}) {
        const auto start = std::chrono::steady_clock::now();
        const testkit::transcript t = kelvaron(*server, {"-t", "0.3", "status", "n1"});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(t.err, "kelvaron: timed out (" + server->address() + ")\n");
        EXPECT_EQ(t.status, 1);
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 10s);  // a guard against a hang, not a measure
    }
}

// out with the time of each node that reached its state (which the machine's
// load decides) written as T.
std::string times_masked(const std::string &out)
{
    std::string masked;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t time = std::string::npos;
        for (const std::string before : {"(after ", "\"reached\": true, \"seconds\": "}) {
            if (out.compare(at, before.size(), before) == 0)
                time = at + before.size();
        }
        if (time == std::string::npos) {
            masked += out[at++];
            continue;
        }
        masked.append(out, at, time - at).append("T");
        at = std::min(out.find_first_not_of("0123456789.", time), out.size());
    }
    return masked;
}

// A stand-in whose nodes come on after some status polls: node i (of the
// names given) reports on from poll polls_to_on[i], or never when that is 0.
struct slow_cluster {
    std::vector<std::string> names;
    std::vector<int> polls_to_on;
    std::mutex mutex;
    int polls = 0;
    std::string node_text;

    testkit::fake_server::script script()
    {
        return [this](const std::string &command) -> reply {
            if (command == "exprange")
                return {response({"101 exprange on"})};
            if (command == "quit")
                return {"104 goodbye\r\n", testkit::delivery::whole, true};
            if (command == "on " + node_text)
                return {response({"105 command complete"})};
            if (command != "status " + node_text)
                return {response({"201 unknown command"})};
            std::lock_guard lock(mutex);
            ++polls;
            std::string lines;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const bool on = polls_to_on[i] != 0 && polls >= polls_to_on[i];
                lines += "303 " + names[i] + (on ? ": on\r\n" : ": off\r\n");
            }
            return {lines + "103 query complete\r\n" + std::string(testkit::server_prompt)};
        };
    }
};

TEST(Kelvaron, WaitPollsWithOneRequestUntilEveryNodeIsOn)
{
    slow_cluster cluster{{"n1", "n2", "n3"}, {1, 3, 2}, {}, 0, "n[1-3]"};
    testkit::fake_server server(testkit::greeting(), cluster.script());
    const testkit::transcript t = kelvaron(server, {"--wait", "30", "--interval", "0.05", "on", "n[1-3]"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(times_masked(t.out), "n1: on (after T s)\nn2: on (after T s)\nn3: on (after T s)\n");
    EXPECT_EQ(sent(server), (lines{"on n[1-3]\r\n", "status n[1-3]\r\n", "status n[1-3]\r\n",
                                   "status n[1-3]\r\n", "quit\r\n"}));
}

TEST(Kelvaron, WaitEndsAtItsLimitWhenSomeNodeNeverComesOn)
{
    for (const bool json : {false, true}) {
        slow_cluster cluster{{"n1", "n2"}, {2, 0}, {}, 0, "n1,n2"};
        testkit::fake_server server(testkit::greeting(), cluster.script());
        lines args{"--wait", "0.4", "--interval", "0.1", "on", "n1", "n2"};
        if (json)
            args.insert(args.begin(), "--json");
        const auto start = std::chrono::steady_clock::now();
        const testkit::transcript t = kelvaron(server, args);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(t.status, 2) << t.err;
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(times_masked(t.out),
                  json ? "{\"n1\": {\"state\": \"on\", \"reached\": true, \"seconds\": T}, "
                         "\"n2\": {\"state\": \"off\", \"reached\": false, \"seconds\": 0.4}}\n"
                       : "n1: on (after T s)\nn2: off (not on after 0.4 s)\n");
        // Polls at 0, 0.1, 0.2 and 0.3 s; a loaded machine may make fewer.
        std::lock_guard lock(cluster.mutex);
        EXPECT_GE(cluster.polls, 2);
        EXPECT_LE(cluster.polls, 4);
        EXPECT_LT(took, 10s);
    }
}

// A poll that the server never answers is cut when the wait is over, however
// long the time-out of a request.
TEST(Kelvaron, WaitEndsWhenAPollOutlastsIt)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({
        {"on n1", {response({"105 command complete"})}},
        {"status n1", testkit::silence()},
    }));
    const auto start = std::chrono::steady_clock::now();
    const testkit::transcript t = kelvaron(server, {"-t", "60", "--wait", "0.3", "on", "n1"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "kelvaron: no node's state came within the wait\n");
}

// SIGINT or SIGTERM during a wait ends the run at once: nothing printed, no
// quit sent.
TEST(Kelvaron, SignalsEndAWaitAtOnce)
{
    signals_as_at_a_terminal();
    for (const int signal : {SIGINT, SIGTERM}) {
        slow_cluster cluster{{"n1"}, {0}, {}, 0, "n1"};
        testkit::fake_server server(testkit::greeting(), cluster.script());
        testkit::shell_process program({KELVARON_PATH, "-s", server.address(), "--wait", "60", "--interval", "0.05",
                                        "on", "n1"});
        await_lines(server, 4);
        ASSERT_GE(server.received().size(), 4u);  // exprange, on, two polls
        kill(program.pid(), signal);
        const testkit::transcript t = program.finish(std::chrono::seconds(10));
        EXPECT_EQ(t.status, 128 + signal);
        EXPECT_EQ(t.out, "");
        std::this_thread::sleep_for(200ms);  // time for a quit that should not come
        for (const std::string &line : server.received())
            EXPECT_NE(line, "quit\r\n");
    }
}

// A request the server never answers is cut by the signal, whatever its limit.
TEST(Kelvaron, ASignalCutsARequestUnderWay)
{
    signals_as_at_a_terminal();
    testkit::fake_server server(testkit::greeting(), testkit::answers({{"status n1", testkit::silence()}}));
    testkit::shell_process program({KELVARON_PATH, "-s", server.address(), "-t", "600", "status", "n1"});
    await_lines(server, 2);
    ASSERT_EQ(server.received(), (lines{"exprange\r\n", "status n1\r\n"}));
    kill(program.pid(), SIGINT);
    const testkit::transcript t = program.finish(std::chrono::seconds(10));
    EXPECT_EQ(t.status, 130);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
}

// A background job's ignored SIGINT stays ignored: SIGTERM ends the run.
TEST(Kelvaron, AnIgnoredSignalStaysIgnored)
{
    signals_as_at_a_terminal();
    testkit::fake_server server(testkit::greeting(), testkit::answers({{"status n1", testkit::silence()}}));
    testkit::shell_process program({"/bin/sh", "-c", "trap '' INT; exec \"$0\" -s \"$1\" -t 600 status n1",
                                    KELVARON_PATH, server.address()});
    await_lines(server, 2);
    ASSERT_EQ(server.received().size(), 2u);
    kill(program.pid(), SIGINT);
    std::this_thread::sleep_for(100ms);
    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.finish(std::chrono::seconds(10)).status, 143);
}

TEST(Kelvaron, MisuseShowsTheUsageWithStatus64)
{
    const struct {
        lines args;
        std::string first_line;
    } cases[] = {
        {{}, "kelvaron: no command given"},
        {{"reboot", "n1"}, "kelvaron: unknown command \"reboot\""},
        {{"status"}, "kelvaron: status needs at least one node"},
        {{"on", "n1", ""}, "kelvaron: a node word is blank"},
        {{"off", " \t"}, "kelvaron: a node word is blank"},
        {{"status", "n1\r\nquit"}, "kelvaron: a node word holds a line break"},
        {{"nodes", "n1"}, "kelvaron: nodes takes no node words"},
        {{"--wait", "5", "status", "n1"}, "kelvaron: --wait is for on and off only"},
        {{"--wait", "5", "cycle", "n1"}, "kelvaron: --wait is for on and off only"},
        {{"--wait", "5", "nodes"}, "kelvaron: --wait is for on and off only"},
        {{"--interval", "1", "on", "n1"}, "kelvaron: --interval is for --wait only"},
        {{"-t", "0", "nodes"}, "kelvaron: --timeout takes a number of seconds above 0 and at most 2000000, not \"0\""},
        {{"-t", "-1", "nodes"}, "kelvaron: --timeout takes a number of seconds above 0 and at most 2000000, not \"-1\""},
        {{"-t", "1e3", "nodes"}, "kelvaron: --timeout takes a number of seconds above 0 and at most 2000000, not \"1e3\""},
        {{"--wait", "0", "on", "n1"}, "kelvaron: --wait takes a number of seconds above 0 and at most 2000000, not \"0\""},
        {{"--interval", ".", "--wait", "1", "on", "n1"},
         "kelvaron: --interval takes a number of seconds above 0 and at most 2000000, not \".\""},
        {{"-t"}, "kelvaron: -t takes a value"},
        {{"--frobnicate", "nodes"}, "kelvaron: unknown option --frobnicate"},
        {{"on", std::string(50000, 'n'), std::string(50000, 'm'), std::string(50000, 'o')},
         "kelvaron: the node text is too long for one request"},
    };
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first_line);
        lines argv{KELVARON_PATH, "-s", server.address()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const testkit::transcript t = testkit::run(argv, "");
        EXPECT_EQ(t.status, 64);
        EXPECT_EQ(t.out, "");
        EXPECT_EQ(t.err.substr(0, t.err.find('\n')), c.first_line);
        if (c.first_line.find("too long") == std::string::npos) {
            EXPECT_NE(t.err.find("\nUsage: kelvaron "), std::string::npos) << t.err;
        }
    }
    // Only the node text too long for one request got as far as connecting.
    EXPECT_EQ(sent(server), (lines{"quit\r\n"}));
}

TEST(Kelvaron, HelpAndVersionAnswerOnStandardOutput)
{
    const testkit::transcript help = testkit::run({KELVARON_PATH, "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kelvaron [-s SERVER]", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const testkit::transcript version = testkit::run({KELVARON_PATH, "--version"}, "");
    EXPECT_EQ(version.out, "kelvaron " KELVARON_VERSION "\n");
    EXPECT_EQ(version.status, 0);
}

TEST(Kelvaron, AFailedWriteOfTheOutputIsAFailure)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers(cluster_answers()));
    const testkit::transcript t =
        testkit::run({"/bin/sh", "-c", "exec \"$0\" -s \"$1\" nodes >/dev/full", KELVARON_PATH, server.address()}, "");
    EXPECT_EQ(t.err, "kelvaron: write error on standard output: No space left on device\n");
    EXPECT_EQ(t.status, 1);
}

}  // namespace
