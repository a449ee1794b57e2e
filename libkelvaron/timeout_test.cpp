// SPDX-License-Identifier: MIT
// Time limits, connections that end in the middle of an exchange, signals,
// and requests on a small thread stack.
#include "test_client.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <failalloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace kelvaron::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The other times follow from this value: a late answer is delayed 2 * 200 = 400 ms, and the wait
// for it to arrive is 3 * 200 = 600 ms.
constexpr int limit_ms = 200;      // the limit of calls that are to time out
// Far above the 200 ms limits and the five seconds a disconnect may take, so a slow machine does
// not fail a call that ends as it should.
constexpr auto hang_guard = 10s;   // a call that takes this long has hung

// Runs call and fails the test when it hangs; its result.
template <class Call>
int unhung(Call call)
{
    const auto start = steady_clock::now();
    const int result = call();
    EXPECT_LT(steady_clock::now() - start, hang_guard);
    return result;
}

// Each case stops the server at another point of connecting, and the same limit must end the call
// at all of them. In the last case a good answer does come, but after 400 ms, when the 200 ms have
// run out.
TEST(TimeLimit, ConnectEndsAgainstAServerThatNeverGreetsOrAnswersExprange)
{
    const struct {
        const char *name;
        reply greeting;
        reply exprange;
    } cases[] = {
        {"never greets", testkit::silence(), {response({"101 ok"})}},
        {"stalls mid-greeting", {"101 hello\r\nkelv", delivery::whole, false, {}, true}, {response({"101 ok"})}},
        {"never answers exprange", testkit::greeting(), testkit::silence()},
        {"answers exprange late", testkit::greeting(), {response({"101 ok"}), delivery::whole, false, 2 * 1ms * limit_ms}},
    };
    for (const auto &c : cases) {
        testkit::fake_server server(c.greeting, answering("exprange", c.exprange));
        const int before = open_descriptors();
        kl_connection *handle = nullptr;
        EXPECT_EQ(unhung([&] { return kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, limit_ms); }),
                  KL_ERR_TIMEOUT)
            << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
        EXPECT_TRUE(descriptors_return_to(before)) << c.name;
    }
}

TEST(TimeLimit, EachConnectionAttemptIsBounded)
{
    // Nobody greets or answers here: the listener's queue is already full, so the limit has to end
    // the wait for the TCP connection itself.
    full_listener server;
    const int before = open_descriptors();
    kl_connection *handle = nullptr;
    EXPECT_EQ(unhung([&] { return kl_connect_timeout(server.address.c_str(), nullptr, &handle, 0, limit_ms); }),
              KL_ERR_TIMEOUT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(descriptors_return_to(before));
}

// After a request broke off, for whatever reason, the handle refuses every
// later request at once and sends nothing, kl_disconnect included: no answer
// that arrives late can reach another request.
TEST(Ended, ARequestBrokenOffEndsTheConnection)
{
    // The first three cases run into the limit; the last ends earlier, with the server's close,
    // and so must give KL_ERR_EOF instead of a time-out.
    const struct {
        const char *name;
        reply answer;
        int result;
    } cases[] = {
        {"stalls mid-response", {"303 a: on\r\n", delivery::whole, false, {}, true}, KL_ERR_TIMEOUT},
        {"answers late", {response({"303 a: on", "103 done"}), delivery::whole, false, 2 * 1ms * limit_ms}, KL_ERR_TIMEOUT},
        {"never answers", testkit::silence(), KL_ERR_TIMEOUT},
        {"closes mid-response", {"303 a: on\r\n", delivery::whole, true}, KL_ERR_EOF},
    };
    // The limit is given once to the connect call and once through kl_set_timeout on a handle
    // connected without one; both ways must behave alike.
    for (const bool limit_at_connect : {true, false}) {
        for (const auto &c : cases) {
            // The script has a good answer for "status b", so a refusal further down comes from
            // the handle and not from a server with nothing to say.
            connected client(testkit::answers({{"status a", c.answer}, {"status b", {response({"303 b: off", "103 done"})}}}),
                             testkit::greeting(), limit_at_connect ? limit_ms : 0);
            if (!limit_at_connect) {
                ASSERT_EQ(kl_set_timeout(client.handle, limit_ms), KL_OK);
            }
            kl_power_state state = KL_POWER_UNKNOWN;
            EXPECT_EQ(unhung([&] { return kl_node_status(client.handle, "a", &state); }), c.result) << c.name;
            // In two of the cases the line "303 a: on" has arrived by now, yet the state must stay
            // untouched because the response never became complete.
            EXPECT_EQ(state, KL_POWER_UNKNOWN) << c.name;
            // The sleep begins after the time-out at about 200 ms and ends near 800 ms, well past
            // the late answer at 400 ms. Were that answer still read, "b" would be reported as on.
            std::this_thread::sleep_for(3 * 1ms * limit_ms);  // a late answer has come by now
            EXPECT_TRUE(refused_as_ended(kl_node_status(client.handle, "b", &state))) << c.name;
            EXPECT_TRUE(refused_as_ended(kl_node_on(client.handle, "b"))) << c.name;
            kl_disconnect(client.handle);
            // The destructor of connected disconnects whatever handle holds, so it is cleared here
            // to keep the same handle from being released twice.
            client.handle = nullptr;
            EXPECT_EQ(state, KL_POWER_UNKNOWN) << c.name;
            EXPECT_EQ(client.sent(), lines{"status a\r\n"}) << c.name;
        }
    }
}

TEST(TimeLimit, DisconnectWaitsForTheAnswerToQuitAtMostTheLimitOrFiveSeconds)
{
    for (const int limit : {limit_ms, 0}) {
        connected client(answering("quit", testkit::silence()), testkit::greeting(), limit);
        // With limit 0 the handle has no limit of its own, and the five seconds apply. The check
        // is only that the call returns within hang_guard; the 0 returned is there because unhung
        // passes on a result.
        unhung([&] {
            kl_disconnect(client.handle);
            return 0;
        });
        client.handle = nullptr;
        EXPECT_EQ(client.sent(), lines{"quit\r\n"}) << limit;
    }
}

TEST(TimeLimit, ARequestWithinItsLimitSucceedsHoweverItArrives)
{
    const std::string bytes = response({"303 n1: on", "103 done"});
    // The same bytes arrive in four different cuts. The limit of 5000 ms is generous, so a failure
    // points to how the pieces are put together rather than to the time taken.
    for (delivery how : {delivery::whole, delivery::byte_per_write, delivery::split_crlf, delivery::split_prompt}) {
        connected client(answering("status n1", {bytes, how, false, 20ms}), testkit::greeting(), 5000);
        kl_power_state state = KL_POWER_UNKNOWN;
        EXPECT_EQ(kl_node_status(client.handle, "n1", &state), KL_OK);
        EXPECT_EQ(state, KL_POWER_ON);
        // Bytes left unread from the first answer would be taken for the start of this one, so a
        // second success shows that the first was consumed whole.
        EXPECT_EQ(kl_node_status(client.handle, "n1", &state), KL_OK);  // still in step
    }
}

TEST(TimeLimit, BadLimitsAndHandles)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    const int before = open_descriptors();
    kl_connection *handle = nullptr;
    testkit::fail_allocations_after(-1);
    // Bad arguments must be refused before any work: the checks below expect no allocation, no
    // descriptor left open and nothing received by the server.
    EXPECT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, -1), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, nullptr, 0, 100), KL_ERR_ARGUMENT);
    EXPECT_EQ(testkit::allocations_seen(), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(descriptors_return_to(before));
    EXPECT_TRUE(server.received().empty());

    EXPECT_EQ(kl_set_timeout(nullptr, 100), KL_ERR_HANDLE);
    ASSERT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, 0), KL_OK);
    EXPECT_EQ(kl_set_timeout(handle, -1), KL_ERR_ARGUMENT);
    // Zero is valid and means no limit, so only negative values are refused. The 1 ms set next is
    // the limit in force when kl_disconnect waits for the answer to "quit".
    EXPECT_EQ(kl_set_timeout(handle, 0), KL_OK);
    EXPECT_EQ(kl_set_timeout(handle, 1), KL_OK);
    kl_disconnect(handle);
    // "quit" went out; within 1 ms the stand-in may not have read it yet.
    for (int i = 0; i < 200 && server.received().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    // A single "exprange" shows that only the one valid connect reached the server.
    EXPECT_EQ(server.received(), (lines{"exprange\r\n", "quit\r\n"}));
}

// A handler without SA_RESTART, run every millisecond on the requesting
// thread while it lives, interrupts every wait of the library's.
void ignore_signal(int) {}

struct signal_storm {
    struct sigaction before {};
    std::atomic<bool> stop{false};
    // Atomic because the test reads the count while the signalling thread is still adding to it.
    std::atomic<long> sent{0};
    std::thread signaller;

    signal_storm()
    {
        // The zeroed structure leaves sa_flags without SA_RESTART, so an interrupted wait fails
        // with EINTR instead of being resumed by the system.
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        // The handler must be in place before the thread starts, since the default action of
        // SIGUSR1 ends the process.
        EXPECT_EQ(sigaction(SIGUSR1, &action, &before), 0);
        // The capture is evaluated here, in the constructing thread, so target is that thread and
        // not the new one. The object must therefore be created on the thread that makes the
        // library calls.
        signaller = std::thread([this, target = pthread_self()] {
            while (!stop) {
                pthread_kill(target, SIGUSR1);
                ++sent;
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~signal_storm()
    {
        // The order matters: the sender is stopped and joined before the old action returns, or a
        // last SIGUSR1 could meet the default action and end the process.
        stop = true;
        signaller.join();
        sigaction(SIGUSR1, &before, nullptr);
    }
};

// A signal never ends a blocking call, with or without a limit: each answer
// is the request's own (each names its node, or is an error of its own), and
// the connection goes on.
TEST(Signals, BlockingCallsGoOnAfterEachSignal)
{
    // Sending byte by byte with a 2 ms delay makes the library wait often enough for signals, sent
    // about every millisecond, to fall into those waits.
    const auto later = [](std::string bytes) { return reply{std::move(bytes), delivery::byte_per_write, false, 2ms}; };
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({
                                    {"status a", later(response({"303 a: on", "103 done"}))},
                                    {"status b", later(response({"303 b: off", "103 done"}))},
                                    {"status missing", later(response({"209 no such nodes"}))},
                                    {"status a,b", later(response({"303 a: on", "303 b: off", "103 done"}))},
                                }));
    signal_storm storm;
    const struct {
        const char *node;
        int result;
        kl_power_state state;
    } requests[] = {{"a", KL_OK, KL_POWER_ON}, {"b", KL_OK, KL_POWER_OFF}, {"missing", KL_ERR_SRV_NO_SUCH_NODES, -1}};
    for (const int limit : {0, 5000}) {
        kl_connection *handle = nullptr;
        ASSERT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, limit), KL_OK);
        // The 150 rounds ask for each node 50 times, and neighbouring requests always expect
        // different outcomes (on, off, error, on, ...), so an answer shifted by one request is
        // noticed at once.
        for (int i = 0; i < 150; ++i) {
            const auto &q = requests[i % 3];
            kl_power_state state = -1;
            ASSERT_EQ(kl_node_status(handle, q.node, &state), q.result) << q.node << " " << limit;
            EXPECT_EQ(state, q.state) << q.node;
        }
        kl_node_iterator *it = nullptr;
        ASSERT_EQ(kl_node_status_iterator_create(handle, "a,b", &it), KL_OK);
        EXPECT_STREQ(kl_node_next(it), "a");
        EXPECT_STREQ(kl_node_next(it), "b");
        kl_node_iterator_destroy(it);
        kl_disconnect(handle);
    }
    // Guards against a test that passes only because hardly any signals were sent.
    EXPECT_GT(storm.sent, 100);
}

// A signal during a step's wait returns control to the caller at once; the
// request goes on with the next steps.
TEST(Signals, AStepsWaitEndsAtASignalAndTheRequestGoesOn)
{
    // The answer comes after 300 ms, which leaves room for far more than the ten interruptions
    // demanded at the end, even if signals are sent more slowly than planned.
    connected client(answering("status a", {response({"303 a: on", "103 done"}), delivery::whole, false, 300ms}));
    signal_storm storm;
    kl_power_state state = -1;
    ASSERT_EQ(kl_node_status_start(client.handle, "a", &state), KL_IN_PROGRESS);
    int result = KL_IN_PROGRESS, steps = 0, interrupted = 0;
    // The cap on steps turns a request that never finishes into a failed check instead of an
    // endless loop.
    while (result == KL_IN_PROGRESS && steps < 100000) {
        const auto start = steady_clock::now();
        // Cleared before each step so that the EINTR checked below comes from this step and not
        // from an earlier call.
        errno = 0;
        result = kl_step(client.handle, 10000, nullptr);
        ++steps;
        if (result == KL_IN_PROGRESS) {
            EXPECT_EQ(errno, EINTR);
            // The step was allowed 10000 ms, so returning within 100 ms shows that the signal
            // ended the wait.
            EXPECT_LT(steady_clock::now() - start, 100ms);
            ++interrupted;
        }
    }
    EXPECT_EQ(result, KL_OK);
    EXPECT_EQ(state, KL_POWER_ON);
    EXPECT_GT(interrupted, 10);
}

// No request needs much of its caller's stack: all of them run on a thread
// with 64 KiB of it.
TEST(Stack, RequestsRunOnAThreadWith64KiBOfStack)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({
                                    {"status n1", {response({"303 n1: on", "103 done"})}},
                                    {"on n1", {response({"105 done"})}},
                                    {"nodes", {response({"307 n1", "307 n2", "103 done"})}},
                                }));
    // The thread only records results here; they are compared after pthread_join, which also makes
    // its writes visible to the main thread without a lock.
    struct run {
        std::string address;
        std::vector<int> results;
    } work{server.address(), {}};
    const auto requests = [](void *arg) -> void * {
        auto &w = *static_cast<run *>(arg);
        for (const int limit : {0, 5000}) {
            kl_connection *handle = nullptr;
            kl_power_state state = KL_POWER_UNKNOWN;
            kl_node_iterator *it = nullptr;
            w.results.push_back(kl_connect_timeout(w.address.c_str(), nullptr, &handle, 0, limit));
            w.results.push_back(kl_node_status(handle, "n1", &state));
            w.results.push_back(state == KL_POWER_ON ? KL_OK : -1);
            w.results.push_back(kl_node_on(handle, "n1"));
            w.results.push_back(kl_node_iterator_create(handle, &it));
            kl_node_iterator_destroy(it);
            kl_disconnect(handle);
        }
        return nullptr;
    };
    // Space for 16 covers the ten results pushed, so the vector does not have to grow on the small
    // stack's thread.
    work.results.reserve(16);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, requests, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // Two limits with five results each make ten. The parentheses matter: braces would build a
    // vector of the two elements 10 and KL_OK.
    EXPECT_EQ(work.results, std::vector<int>(10, KL_OK));
}

}  // namespace
}  // namespace kelvaron::test
