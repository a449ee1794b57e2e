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

constexpr int limit_ms = 200;      // the limit of calls that are to time out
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

// A listener on 127.0.0.1 whose queue of connections is full: the system
// drops further connection requests, so that an attempt waits for ever.
struct full_listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::vector<int> queued;
    std::string address;

    full_listener()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd, 0), 0);
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size), 0);
        address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        for (int i = 0; i < 2; ++i) {
            queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            (void)connect(queued.back(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        }
        std::this_thread::sleep_for(50ms);
    }
    ~full_listener()
    {
        for (int q : queued)
            close(q);
        close(fd);
    }
};

TEST(TimeLimit, EachConnectionAttemptIsBounded)
{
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
    for (const bool limit_at_connect : {true, false}) {
        for (const auto &c : cases) {
            connected client(testkit::answers({{"status a", c.answer}, {"status b", {response({"303 b: off", "103 done"})}}}),
                             testkit::greeting(), limit_at_connect ? limit_ms : 0);
            if (!limit_at_connect) {
                ASSERT_EQ(kl_set_timeout(client.handle, limit_ms), KL_OK);
            }
            kl_power_state state = KL_POWER_UNKNOWN;
            EXPECT_EQ(unhung([&] { return kl_node_status(client.handle, "a", &state); }), c.result) << c.name;
            EXPECT_EQ(state, KL_POWER_UNKNOWN) << c.name;
            std::this_thread::sleep_for(3 * 1ms * limit_ms);  // a late answer has come by now
            EXPECT_TRUE(refused_as_ended(kl_node_status(client.handle, "b", &state))) << c.name;
            EXPECT_TRUE(refused_as_ended(kl_node_on(client.handle, "b"))) << c.name;
            kl_disconnect(client.handle);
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
    for (delivery how : {delivery::whole, delivery::byte_per_write, delivery::split_crlf, delivery::split_prompt}) {
        connected client(answering("status n1", {bytes, how, false, 20ms}), testkit::greeting(), 5000);
        kl_power_state state = KL_POWER_UNKNOWN;
        EXPECT_EQ(kl_node_status(client.handle, "n1", &state), KL_OK);
        EXPECT_EQ(state, KL_POWER_ON);
        EXPECT_EQ(kl_node_status(client.handle, "n1", &state), KL_OK);  // still in step
    }
}

TEST(TimeLimit, BadLimitsAndHandles)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    const int before = open_descriptors();
    kl_connection *handle = nullptr;
    testkit::fail_allocations_after(-1);
    EXPECT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, -1), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, nullptr, 0, 100), KL_ERR_ARGUMENT);
    EXPECT_EQ(testkit::allocations_seen(), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(descriptors_return_to(before));
    EXPECT_TRUE(server.received().empty());

    EXPECT_EQ(kl_set_timeout(nullptr, 100), KL_ERR_HANDLE);
    ASSERT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, 0), KL_OK);
    EXPECT_EQ(kl_set_timeout(handle, -1), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_set_timeout(handle, 0), KL_OK);
    EXPECT_EQ(kl_set_timeout(handle, 1), KL_OK);
    kl_disconnect(handle);
    EXPECT_EQ(server.received(), (lines{"exprange\r\n", "quit\r\n"}));
}

// Signals without SA_RESTART interrupt blocking reads and writes; with a
// limit the library tries an interrupted read or write again within it. Each
// request's answer names its own node (or is an error of its own), so an
// answer that belonged to another request shows.
void ignore_signal(int) {}

TEST(Signals, InterruptedRequestsFailAndNoRequestGetsAnothersAnswer)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({
                                    {"status a", {response({"303 a: on", "103 done"}), delivery::whole, false, 1ms}},
                                    {"status b", {response({"303 b: off", "103 done"}), delivery::whole, false, 1ms}},
                                    {"status missing", {response({"209 no such nodes"}), delivery::whole, false, 1ms}},
                                }));
    struct sigaction action {}, before {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    std::atomic<bool> stop{false};
    const pthread_t requester = pthread_self();
    std::thread signaller([&] {
        while (!stop) {
            pthread_kill(requester, SIGUSR1);
            std::this_thread::sleep_for(700us);
        }
    });

    const struct {
        const char *node;
        int result;
        kl_power_state state;
    } requests[] = {{"a", KL_OK, KL_POWER_ON}, {"b", KL_OK, KL_POWER_OFF}, {"missing", KL_ERR_SRV_NO_SUCH_NODES, -1}};
    for (const int limit : {0, 5000}) {
        const auto connect = [&] {
            kl_connection *handle = nullptr;
            for (int attempt = 0; attempt < 1000 && handle == nullptr; ++attempt)
                kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, limit);
            return handle;
        };
        // The handle goes on being used after an interruption, as an
        // application would use it: it must refuse, not answer out of step.
        int answered = 0, interrupted = 0, refused = 0;
        kl_connection *handle = connect();
        for (int i = 0; i < 600 && handle != nullptr; ++i) {
            const auto &q = requests[i % 3];
            kl_power_state state = -1;
            const int result = kl_node_status(handle, q.node, &state);
            if (refused_as_ended(result)) {
                ++refused;
                kl_disconnect(handle);
                handle = connect();
            } else if (result == KL_ERR_SYSTEM) {
                EXPECT_EQ(errno, EINTR);
                ++interrupted;
            } else {
                ++answered;
                EXPECT_EQ(result, q.result) << q.node;
                EXPECT_EQ(state, q.state) << q.node;
            }
        }
        kl_disconnect(handle);
        if (limit == 0) {
            EXPECT_GT(answered, 0);
            EXPECT_GT(interrupted, 0);
            EXPECT_GE(refused, interrupted - 1);  // the last one may end the loop
        } else {
            EXPECT_EQ(answered, 600);
        }
    }
    stop = true;
    signaller.join();
    sigaction(SIGUSR1, &before, nullptr);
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
    work.results.reserve(16);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, requests, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(work.results, std::vector<int>(10, KL_OK));
}

}  // namespace
}  // namespace kelvaron::test
