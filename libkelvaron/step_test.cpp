// SPDX-License-Identifier: MIT
// The step interface: several handles driven from one poll loop with zero
// waits, by a test that plays the server itself on loopback, one byte at a
// time, stalling after every byte: no step may wait, every result must be
// the blocking call's.
#include "test_client.h"

#include <functional>
#include <poll.h>

namespace kelvaron::test {
namespace {

// One handle and the server's end of its connection.
struct client {
    kl_connection *handle = nullptr;
    int server = -1;
    int result = KL_IN_PROGRESS;
    int wants = 0;
    std::string reply;  // what the server answers next
    std::size_t dripped = 0;
    std::string received;  // what the server has read

    ~client()
    {
        if (server >= 0)
            close(server);  // "quit" then finds the end at once
        kl_disconnect(handle);
    }

    void read_sent()
    {
        char buf[4096];
        for (ssize_t n; (n = recv(server, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            received.append(buf, static_cast<std::size_t>(n));
    }
};

// Steps every client's request to its end: each round the server sends one
// more byte of each reply (once the command has arrived whole, when
// command_size says how long it is), then every client is stepped with a
// zero wait, ready or not, and must still be in progress unless its reply
// is complete. Each step must return at once: a step that waits hangs here.
void drive(std::vector<client> &clients, std::size_t command_size)
{
    for (bool busy = true; busy;) {
        busy = false;
        std::vector<pollfd> ready;
        for (client &c : clients) {
            if (c.result != KL_IN_PROGRESS)
                continue;
            busy = true;
            c.read_sent();
            if (c.received.size() >= command_size && c.dripped < c.reply.size()) {
                ASSERT_EQ(send(c.server, c.reply.data() + c.dripped, 1, MSG_NOSIGNAL), 1);
                ++c.dripped;
            }
            ready.push_back({kl_socket(c.handle), static_cast<short>(c.wants == KL_WANT_WRITE ? POLLOUT : POLLIN), 0});
        }
        poll(ready.data(), ready.size(), 0);
        for (client &c : clients) {
            if (c.result != KL_IN_PROGRESS)
                continue;
            for (int again = 0; again < 2 && c.result == KL_IN_PROGRESS; ++again) {
                c.result = kl_step(c.handle, 0, &c.wants);
                if (c.result == KL_IN_PROGRESS) {
                    ASSERT_TRUE(c.wants == KL_WANT_READ || c.wants == KL_WANT_WRITE);
                }
            }
            // Only the last byte of a reply can end its request.
            if (c.result != KL_IN_PROGRESS) {
                EXPECT_EQ(c.dripped, c.reply.size());
            }
        }
    }
}

TEST(Step, RequestsOfSeveralHandlesDrippedAndStalledAfterEveryByte)
{
    loopback_listener server(16);
    std::vector<client> clients(3);
    for (client &c : clients) {
        ASSERT_EQ(kl_connect_start(server.address.c_str(), nullptr, &c.handle, 0, 0), KL_IN_PROGRESS);
        c.result = kl_step(c.handle, 0, &c.wants);
        c.server = server.take();
        ASSERT_GE(c.server, 0);
        // The greeting, then (once "exprange" has come) its answer, as one
        // script: the drive sends the answer's bytes only after the command.
        c.reply = testkit::greeting().bytes;
    }
    // Greeting: no command precedes it.
    for (client &c : clients)
        while (c.dripped < c.reply.size()) {
            ASSERT_EQ(send(c.server, c.reply.data() + c.dripped++, 1, MSG_NOSIGNAL), 1);
            c.result = kl_step(c.handle, 0, &c.wants);
            ASSERT_EQ(c.result, KL_IN_PROGRESS);
        }
    for (client &c : clients) {
        c.reply = response({"101 exprange"});
        c.dripped = 0;
    }
    drive(clients, 0);
    for (client &c : clients) {
        EXPECT_EQ(c.result, KL_OK);
        EXPECT_EQ(c.received, "exprange\r\n");
    }

    kl_power_state states[3] = {-1, -1, -1};
    kl_node_iterator *iterators[3] = {};
    kl_node_iterator *statuses[3] = {};
    const struct {
        const char *name;
        std::function<int(kl_connection *, int)> start;
        std::string command;
        std::string reply;
        int result;
    } requests[] = {
        {"status", [&](kl_connection *h, int i) { return kl_node_status_start(h, "n1", &states[i]); }, "status n1\r\n",
         response({"303 n1: off", "103 done"}), KL_OK},
        {"on", [](kl_connection *h, int) { return kl_node_on_start(h, "n1"); }, "on n1\r\n", response({"105 done"}),
         KL_OK},
        {"off", [](kl_connection *h, int) { return kl_node_off_start(h, "n[1-2]"); }, "off n[1-2]\r\n",
         response({"209 no such nodes"}), KL_ERR_SRV_NO_SUCH_NODES},
        {"cycle", [](kl_connection *h, int) { return kl_node_cycle_start(h, "n1"); }, "cycle n1\r\n",
         response({"105 done"}), KL_OK},
        {"nodes", [&](kl_connection *h, int i) { return kl_node_iterator_create_start(h, &iterators[i]); },
         "nodes\r\n", response({"307 n1", "307 n2", "103 done"}), KL_OK},
        {"statuses", [&](kl_connection *h, int i) { return kl_node_status_iterator_create_start(h, "n[1-2]", &statuses[i]); },
         "status n[1-2]\r\n", response({"303 n1: on", "303 n2: off", "103 done"}), KL_OK},
    };
    for (const auto &q : requests) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            client &c = clients[i];
            c.received.clear();
            c.reply = q.reply;
            c.dripped = 0;
            c.result = q.start(c.handle, static_cast<int>(i));
            ASSERT_EQ(c.result, KL_IN_PROGRESS) << q.name;
            // One request at a time: a second start is refused, the first
            // goes on.
            EXPECT_EQ(kl_node_on_start(c.handle, "n2"), KL_ERR_BUSY) << q.name;
            EXPECT_EQ(kl_node_on(c.handle, "n2"), KL_ERR_BUSY) << q.name;
        }
        drive(clients, q.command.size());
        for (client &c : clients) {
            EXPECT_EQ(c.result, q.result) << q.name;
            EXPECT_EQ(c.received, q.command) << q.name;
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(states[i], KL_POWER_OFF);
        ASSERT_NE(iterators[i], nullptr);
        EXPECT_STREQ(kl_node_next(iterators[i]), "n1");
        EXPECT_STREQ(kl_node_next(iterators[i]), "n2");
        EXPECT_EQ(kl_node_next(iterators[i]), nullptr);
        kl_node_iterator_destroy(iterators[i]);
        kl_power_state state = -1;
        ASSERT_NE(statuses[i], nullptr);
        EXPECT_STREQ(kl_node_next_status(statuses[i], &state), "n1");
        EXPECT_EQ(state, KL_POWER_ON);
        EXPECT_STREQ(kl_node_next_status(statuses[i], &state), "n2");
        EXPECT_EQ(state, KL_POWER_OFF);
        kl_node_iterator_destroy(statuses[i]);
    }
}

TEST(Step, ArgumentsAndState)
{
    EXPECT_EQ(kl_step(nullptr, 0, nullptr), KL_ERR_HANDLE);
    EXPECT_EQ(kl_socket(nullptr), -1);
    EXPECT_EQ(kl_time_left(nullptr), -1);
    kl_connection *handle = nullptr;
    EXPECT_EQ(kl_connect_start("127.0.0.1:1", nullptr, nullptr, 0, 0), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_connect_start("127.0.0.1:1", nullptr, &handle, 0, -1), KL_ERR_ARGUMENT);
    EXPECT_EQ(handle, nullptr);

    connected client(answering("status n1", {response({"303 n1: on", "103 done"}), delivery::whole, false,
                                             std::chrono::milliseconds(50)}));
    EXPECT_EQ(kl_step(client.handle, 0, nullptr), KL_ERR_ARGUMENT);  // nothing under way
    EXPECT_EQ(kl_time_left(client.handle), -1);
    EXPECT_GE(kl_socket(client.handle), 0);
    // The places are written only when the request ends with success.
    kl_power_state state = -1;
    ASSERT_EQ(kl_node_status_start(client.handle, "n1", &state), KL_IN_PROGRESS);
    EXPECT_EQ(kl_time_left(client.handle), -1);  // no limit
    int wants = 0;
    EXPECT_EQ(kl_step(client.handle, 0, &wants), KL_IN_PROGRESS);
    EXPECT_EQ(wants, KL_WANT_READ);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(kl_step(client.handle, -1, &wants), KL_OK);
    EXPECT_EQ(state, KL_POWER_ON);
    EXPECT_EQ(kl_step(client.handle, 0, nullptr), KL_ERR_ARGUMENT);
    // Disconnecting while a request is under way closes without "quit": the
    // connection is out of step.
    ASSERT_EQ(kl_node_status_start(client.handle, "n1", &state), KL_IN_PROGRESS);
    EXPECT_EQ(kl_step(client.handle, 0, nullptr), KL_IN_PROGRESS);
    kl_disconnect(client.handle);
    client.handle = nullptr;
    for (int i = 0; i < 200 && client.sent().size() < 2; ++i)
        usleep(10000);
    usleep(50000);  // a "quit" sent before the close has come by now
    EXPECT_EQ(client.sent(), (lines{"status n1\r\n", "status n1\r\n"}));
}

// The handle's limit bounds a stepped request too: a caller that waits on
// its own, as long as kl_time_left says, gets KL_ERR_TIMEOUT at the step
// after it, and the connection has ended.
TEST(Step, TheLimitEndsAStalledRequest)
{
    connected client(answering("on n1", testkit::silence()), testkit::greeting(), 100);
    ASSERT_EQ(kl_node_on_start(client.handle, "n1"), KL_IN_PROGRESS);
    int result = KL_IN_PROGRESS, wants = 0, steps = 0;
    while (result == KL_IN_PROGRESS && steps++ < 1000) {
        result = kl_step(client.handle, 0, &wants);
        if (result != KL_IN_PROGRESS)
            break;
        const int left = kl_time_left(client.handle);
        EXPECT_GE(left, 0);
        EXPECT_LE(left, 100);
        pollfd ready{kl_socket(client.handle), static_cast<short>(wants == KL_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&ready, 1, left);
    }
    EXPECT_EQ(result, KL_ERR_TIMEOUT);
    EXPECT_LT(steps, 10);  // the waits were as long as the limit allowed
    EXPECT_TRUE(refused_as_ended(kl_node_on(client.handle, "n1")));
}

}  // namespace
}  // namespace kelvaron::test

namespace kelvaron::test {
namespace {

// Steps the request under way to its end: its result.
int steps_to_end(kl_connection *h)
{
    int r;
    while ((r = kl_step(h, -1, nullptr)) == KL_IN_PROGRESS) {
    }
    return r;
}

// Every request kind, in its blocking and its start form.
struct request_kind {
    const char *name;
    std::function<int(kl_connection *)> call;
};
const std::vector<request_kind> &every_request()
{
    static kl_power_state state;
    static kl_node_iterator *it;  // never written: every call below is refused
    static const std::vector<request_kind> kinds = {
        {"status", [](kl_connection *h) { return kl_node_status(h, "n1", &state); }},
        {"status start", [](kl_connection *h) { return kl_node_status_start(h, "n1", &state); }},
        {"on", [](kl_connection *h) { return kl_node_on(h, "n1"); }},
        {"on start", [](kl_connection *h) { return kl_node_on_start(h, "n1"); }},
        {"off", [](kl_connection *h) { return kl_node_off(h, "n1"); }},
        {"off start", [](kl_connection *h) { return kl_node_off_start(h, "n1"); }},
        {"cycle", [](kl_connection *h) { return kl_node_cycle(h, "n1"); }},
        {"cycle start", [](kl_connection *h) { return kl_node_cycle_start(h, "n1"); }},
        {"nodes", [](kl_connection *h) { return kl_node_iterator_create(h, &it); }},
        {"nodes start", [](kl_connection *h) { return kl_node_iterator_create_start(h, &it); }},
        {"statuses", [](kl_connection *h) { return kl_node_status_iterator_create(h, "n1", &it); }},
        {"statuses start", [](kl_connection *h) { return kl_node_status_iterator_create_start(h, "n1", &it); }},
    };
    return kinds;
}

// While a request is under way, every other is refused with 12 and the
// running one goes on to its own end; so while a connect is under way.
TEST(Codes, BusyWhileARequestOrAConnectIsUnderWay)
{
    connected client(answering("status n1", {response({"303 n1: off", "103 done"}), delivery::whole, false,
                                             std::chrono::milliseconds(30)}));
    kl_power_state state = -1;
    ASSERT_EQ(kl_node_status_start(client.handle, "n1", &state), KL_IN_PROGRESS);
    for (const auto &k : every_request())
        EXPECT_EQ(k.call(client.handle), KL_ERR_BUSY) << k.name;
    EXPECT_EQ(kl_disconnect_start(client.handle), KL_ERR_BUSY);
    EXPECT_EQ(steps_to_end(client.handle), KL_OK);
    EXPECT_EQ(state, KL_POWER_OFF);
    EXPECT_EQ(client.sent(), lines{"status n1\r\n"});
    char message[32];
    EXPECT_STREQ(kl_strerror(KL_ERR_BUSY, message, sizeof message), "request in progress");

    kl_connection *connecting = nullptr;
    ASSERT_EQ(kl_connect_start(client.server.address().c_str(), nullptr, &connecting, 0, 0), KL_IN_PROGRESS);
    for (const auto &k : every_request())
        EXPECT_EQ(k.call(connecting), KL_ERR_BUSY) << k.name;
    kl_disconnect(connecting);
}

// After any exchange that broke off (or a connect that failed), every
// request is refused with 13 and nothing is sent; disconnecting by steps
// has nothing left to wait for.
TEST(Codes, ClosedAfterEveryKindOfBrokenExchange)
{
    const std::string big(200, 'x');
    const struct {
        const char *name;
        reply answer;
        int limit;
        std::size_t reply_limit;
        int result;
    } breaks[] = {
        {"time-out", testkit::silence(), 100, 0, KL_ERR_TIMEOUT},
        {"end of file", {"303 n1: on\r\n", delivery::whole, true}, 0, 0, KL_ERR_EOF},
        {"too large", {response({big, "103 done"})}, 0, 100, KL_ERR_TOO_LARGE},
        {"server closed", {"", delivery::whole, true}, 0, 0, KL_ERR_EOF},
    };
    for (const auto &b : breaks) {
        connected client(answering("status n1", b.answer));
        kl_set_timeout(client.handle, b.limit);
        if (b.reply_limit != 0)
            kl_set_reply_limit(client.handle, b.reply_limit);
        EXPECT_EQ(kl_node_status(client.handle, "n1", nullptr), b.result) << b.name;
        for (const auto &k : every_request())
            EXPECT_EQ(k.call(client.handle), KL_ERR_CLOSED) << b.name << ": " << k.name;
        EXPECT_EQ(kl_disconnect_start(client.handle), KL_OK) << b.name;
        usleep(20000);
        EXPECT_EQ(client.sent(), lines{"status n1\r\n"}) << b.name;
    }
    char message[64];
    EXPECT_STREQ(kl_strerror(KL_ERR_CLOSED, message, sizeof message), "connection closed after an earlier failure");

    loopback_listener refusing(1);
    const std::string address = refusing.address;
    close(refusing.fd);
    refusing.fd = -1;
    kl_connection *handle = nullptr;
    ASSERT_EQ(kl_connect_start(address.c_str(), nullptr, &handle, 0, 0), KL_IN_PROGRESS);
    EXPECT_EQ(steps_to_end(handle), KL_ERR_CONNECT_FAILED);
    for (const auto &k : every_request())
        EXPECT_EQ(k.call(handle), KL_ERR_CLOSED) << "failed connect: " << k.name;
    kl_disconnect(handle);
}

// kl_disconnect_start sends "quit" and is stepped to its answer (or the
// server's end); kl_disconnect then only frees. Given up midway, the handle
// is closed at once.
TEST(Codes, DisconnectingBySteps)
{
    EXPECT_EQ(kl_disconnect_start(nullptr), KL_ERR_HANDLE);
    EXPECT_EQ(kl_wants(nullptr), 0);
    for (const bool wait : {true, false}) {
        connected client(testkit::answers({}));
        EXPECT_EQ(kl_wants(client.handle), 0);  // nothing under way
        ASSERT_EQ(kl_disconnect_start(client.handle), KL_IN_PROGRESS);
        EXPECT_EQ(kl_wants(client.handle), KL_WANT_WRITE);
        EXPECT_EQ(kl_node_on(client.handle, "n1"), KL_ERR_BUSY);
        if (wait) {
            EXPECT_EQ(steps_to_end(client.handle), KL_OK);
            EXPECT_EQ(kl_wants(client.handle), 0);
            EXPECT_EQ(kl_node_on(client.handle, "n1"), KL_ERR_CLOSED);
            EXPECT_EQ(kl_disconnect_start(client.handle), KL_OK);  // nothing left
        } else {
            int wants = 0;
            EXPECT_EQ(kl_step(client.handle, 0, &wants), KL_IN_PROGRESS);  // sent, the answer awaited
            EXPECT_EQ(wants, KL_WANT_READ);
        }
        kl_disconnect(client.handle);
        client.handle = nullptr;
        for (int i = 0; i < 200 && client.sent().empty(); ++i)
            usleep(10000);
        EXPECT_EQ(client.sent(), lines{"quit\r\n"}) << wait;
    }
}

}  // namespace
}  // namespace kelvaron::test
