// SPDX-License-Identifier: MIT
// Several handles driven by one event loop of each kind a caller writes: a
// poll loop, level- and edge-triggered epoll, and libuv's uv_poll. Each
// handle connects, makes one request of every kind and disconnects by steps,
// its loop reacting to KL_WANT_NEW_SOCKET as the manual page says. Run
// against a server text naming two addresses (the test's hosts file, through
// nss_wrapper), the first of which never answers a connection (its accept
// queue is full), the second attempt's socket is made while the first's is
// still open: an epoll loop that stops watching the old socket and watches
// the new one is woken for it, and every result is the blocking call's.
#include "test_client.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <uv.h>

namespace kelvaron::test {
namespace {

constexpr const char *two_addresses = "two.kelvaron.test";  // 127.0.0.2, then 127.0.0.1

bool names_two_addresses()
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(two_addresses, "1", &hints, &found) != 0)
        return false;
    int n = 0;
    for (addrinfo *a = found; a != nullptr; a = a->ai_next)
        ++n;
    freeaddrinfo(found);
    return n == 2;
}

// One handle working through its requests, one after the other.
struct session {
    testkit::fake_server server{testkit::greeting(),
                                testkit::answers({{"status n1", {response({"303 n1: on", "103 done"})}},
                                                  {"on n1", {response({"105 done"}), delivery::byte_per_write}},
                                                  {"nodes", {response({"307 n1", "307 n2", "103 done"})}},
                                                  {"status n[1-3]",
                                                   {response({"303 n1: on", "303 n3: off", "211 errors"}),
                                                    delivery::split_prompt}}})};
    std::unique_ptr<full_listener> silent;  // the first address, when there are two
    std::string text;
    kl_connection *handle = nullptr;
    int stage = 0;  // the request under way
    int result = KL_IN_PROGRESS;
    std::vector<int> results;
    kl_power_state state = -1;
    kl_node_iterator *names = nullptr;
    kl_node_iterator *statuses = nullptr;
    int new_sockets = 0;  // steps that said KL_WANT_NEW_SOCKET
    bool done = false;

    explicit session(bool two)
    {
        text = server.address();
        if (two) {
            silent = std::make_unique<full_listener>(INADDR_LOOPBACK + 1, server.port());
            text = std::string(two_addresses) + ":" + std::to_string(server.port());
        }
    }
    ~session()
    {
        kl_node_iterator_destroy(names);
        kl_node_iterator_destroy(statuses);
        kl_disconnect(handle);
    }

    // Starts the next request, or ends: its start's result.
    int start_next()
    {
        switch (stage++) {
        case 0: return kl_connect_start(text.c_str(), nullptr, &handle, 0, 300);
        case 1: return kl_node_status_start(handle, "n1", &state);
        case 2: return kl_node_on_start(handle, "n1");
        case 3: return kl_node_iterator_create_start(handle, &names);
        case 4: return kl_node_status_iterator_create_start(handle, "n[1-3]", &statuses);
        case 5: return kl_disconnect_start(handle);
        default: done = true; return KL_OK;
        }
    }

    // Steps (right after a start, and after each wake) until the request
    // waits; starts the next one whenever one ends. The wants to wait for,
    // or 0 when all is done.
    int advance()
    {
        int wants = 0;
        for (;;) {
            result = kl_step(handle, 0, &wants);
            if (result == KL_IN_PROGRESS) {
                new_sockets += (wants & KL_WANT_NEW_SOCKET) != 0;
                return wants;
            }
            results.push_back(result);
            for (;;) {
                result = start_next();
                if (done)
                    return 0;
                if (result == KL_IN_PROGRESS)
                    break;
                results.push_back(result);
            }
        }
    }

    void check(bool two) const
    {
        EXPECT_EQ(results, (std::vector<int>{KL_OK, KL_OK, KL_OK, KL_OK, KL_ERR_SRV_QUERY_ERRORS, KL_OK}));
        EXPECT_EQ(state, KL_POWER_ON);
        ASSERT_NE(names, nullptr);
        EXPECT_STREQ(kl_node_next(names), "n1");
        EXPECT_STREQ(kl_node_next(names), "n2");
        EXPECT_EQ(kl_node_next(names), nullptr);
        // The states that came with "query completed with errors".
        ASSERT_NE(statuses, nullptr);
        kl_power_state s = -1;
        EXPECT_STREQ(kl_node_next_status(statuses, &s), "n1");
        EXPECT_EQ(s, KL_POWER_ON);
        EXPECT_STREQ(kl_node_next_status(statuses, &s), "n3");
        EXPECT_EQ(s, KL_POWER_OFF);
        EXPECT_EQ(kl_node_next(statuses), nullptr);
        EXPECT_EQ(new_sockets, two ? 1 : 0);
        EXPECT_EQ(server.received(), (lines{"exprange\r\n", "status n1\r\n", "on n1\r\n", "nodes\r\n",
                                            "status n[1-3]\r\n", "quit\r\n"}));
    }
};

// The kinds of loop, each as simple as its users write it.
struct loop {
    virtual ~loop() = default;
    // The session's request waits for wants (KL_WANT_NEW_SOCKET among them
    // when its socket is new); 0: it is done.
    virtual void watch(session &s, int wants) = 0;
    // Waits at most milliseconds and gives the sessions woken.
    virtual std::vector<session *> wait(int milliseconds) = 0;
};

short poll_events(int wants)
{
    return static_cast<short>((wants & KL_WANT_READ ? POLLIN : 0) | (wants & KL_WANT_WRITE ? POLLOUT : 0));
}

// poll: the socket and events are taken anew before every wait, so a new
// socket needs nothing.
struct poll_loop : loop {
    std::map<session *, int> waiting;
    void watch(session &s, int wants) override
    {
        if (wants == 0)
            waiting.erase(&s);
        else
            waiting[&s] = wants;
    }
    std::vector<session *> wait(int milliseconds) override
    {
        std::vector<pollfd> fds;
        std::vector<session *> who;
        for (const auto &[s, wants] : waiting) {
            fds.push_back({kl_socket(s->handle), poll_events(wants), 0});
            who.push_back(s);
        }
        std::vector<session *> woken;
        if (poll(fds.data(), fds.size(), milliseconds) > 0)
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0)
                    woken.push_back(who[i]);
        return woken;
    }
};

// epoll: the socket registered stays registered until the library reports a
// new one; then it is removed (it is still open) and the new one added.
// Level-triggered, the events follow the wants; edge-triggered, the socket
// is registered once for both directions.
struct epoll_loop : loop {
    bool edge;
    int fd = epoll_create1(EPOLL_CLOEXEC);
    std::map<session *, int> registered;  // the socket each session's is
    explicit epoll_loop(bool edge_triggered) : edge(edge_triggered) {}
    ~epoll_loop() override { close(fd); }

    void watch(session &s, int wants) override
    {
        const auto known = registered.find(&s);
        if (known != registered.end() && (wants == 0 || (wants & KL_WANT_NEW_SOCKET) != 0)) {
            EXPECT_EQ(epoll_ctl(fd, EPOLL_CTL_DEL, known->second, nullptr), 0) << std::strerror(errno);
            registered.erase(known);
        }
        if (wants == 0)
            return;
        epoll_event e{};
        e.events = edge ? EPOLLIN | EPOLLOUT | EPOLLET : poll_events(wants);
        e.data.ptr = &s;
        if (!registered.contains(&s)) {
            EXPECT_EQ(epoll_ctl(fd, EPOLL_CTL_ADD, kl_socket(s.handle), &e), 0) << std::strerror(errno);
            registered[&s] = kl_socket(s.handle);
        } else if (!edge) {
            EXPECT_EQ(epoll_ctl(fd, EPOLL_CTL_MOD, registered[&s], &e), 0) << std::strerror(errno);
        }
    }
    std::vector<session *> wait(int milliseconds) override
    {
        epoll_event events[16];
        std::vector<session *> woken;
        const int n = epoll_wait(fd, events, 16, milliseconds);
        for (int i = 0; i < n; ++i)
            woken.push_back(static_cast<session *>(events[i].data.ptr));
        return woken;
    }
};

// libuv: one uv_poll_t per socket. On a new socket the old one's is stopped
// (before its descriptor is closed, which the next step does) and closed,
// and a new one started.
struct uv_loop : loop {
    uv_loop_t base{};
    std::map<session *, uv_poll_t *> polls;
    std::vector<session *> woken;
    uv_loop() { uv_loop_init(&base); }
    ~uv_loop() override
    {
        for (auto &[s, p] : polls)
            drop(p);
        uv_run(&base, UV_RUN_NOWAIT);
        EXPECT_EQ(uv_loop_close(&base), 0);
    }
    static void drop(uv_poll_t *p)
    {
        uv_poll_stop(p);
        uv_close(reinterpret_cast<uv_handle_t *>(p), [](uv_handle_t *h) { delete reinterpret_cast<uv_poll_t *>(h); });
    }
    void watch(session &s, int wants) override
    {
        auto known = polls.find(&s);
        if (known != polls.end() && (wants == 0 || (wants & KL_WANT_NEW_SOCKET) != 0)) {
            drop(known->second);
            polls.erase(known);
        }
        if (wants == 0)
            return;
        uv_poll_t *&p = polls[&s];
        if (p == nullptr) {
            p = new uv_poll_t;
            EXPECT_EQ(uv_poll_init(&base, p, kl_socket(s.handle)), 0);
            p->data = this;
        }
        const auto woke = [](uv_poll_t *h, int, int) {
            auto *self = static_cast<uv_loop *>(h->data);
            for (auto &[who, poll] : self->polls)
                if (poll == h)
                    self->woken.push_back(who);
            uv_poll_stop(h);  // until the session says what it waits for next
        };
        EXPECT_EQ(uv_poll_start(p, (wants & KL_WANT_READ ? UV_READABLE : 0) | (wants & KL_WANT_WRITE ? UV_WRITABLE : 0),
                                woke),
                  0);
    }
    std::vector<session *> wait(int milliseconds) override
    {
        woken.clear();
        uv_timer_t timer;
        uv_timer_init(&base, &timer);
        uv_timer_start(&timer, [](uv_timer_t *) {}, static_cast<std::uint64_t>(milliseconds), 0);
        uv_run(&base, UV_RUN_ONCE);
        uv_close(reinterpret_cast<uv_handle_t *>(&timer), nullptr);
        uv_run(&base, UV_RUN_NOWAIT);
        return woken;
    }
};

void drive(loop &l, std::vector<std::unique_ptr<session>> &sessions)
{
    std::size_t running = 0;
    for (auto &s : sessions) {
        const int started = s->start_next();
        ASSERT_EQ(started, KL_IN_PROGRESS);
        // Right after the start the socket is there to watch, and new.
        ASSERT_GE(kl_socket(s->handle), 0);
        ASSERT_EQ(kl_wants(s->handle), KL_WANT_WRITE | KL_WANT_NEW_SOCKET);
        l.watch(*s, kl_wants(s->handle));
        ++running;
    }
    // Each wait lasts at most as long as the nearest limit; a session whose
    // limit has passed is stepped (and ends) whether woken or not.
    for (int rounds = 0; running > 0 && rounds < 10000; ++rounds) {
        int bound = 2000;
        for (auto &s : sessions)
            if (!s->done && kl_time_left(s->handle) >= 0)
                bound = std::min(bound, kl_time_left(s->handle));
        std::vector<session *> woken = l.wait(bound);
        for (auto &s : sessions)
            if (!s->done && kl_time_left(s->handle) == 0 && std::find(woken.begin(), woken.end(), s.get()) == woken.end())
                woken.push_back(s.get());
        for (session *s : woken) {
            if (s->done)
                continue;
            const int wants = s->advance();
            l.watch(*s, wants);
            running -= wants == 0;
        }
    }
    EXPECT_EQ(running, 0u);
}

struct kind {
    const char *name;
    std::function<std::unique_ptr<loop>()> make;
};

void PrintTo(const kind &k, std::ostream *out)
{
    *out << k.name;
}

class EventLoop : public ::testing::TestWithParam<std::tuple<kind, bool>> {};

TEST_P(EventLoop, SeveralHandlesEveryRequestAndASocketChange)
{
    const auto &[k, two] = GetParam();
    if (two && !names_two_addresses())
        GTEST_SKIP() << two_addresses << " does not name two addresses here (run under nss_wrapper)";
    std::vector<std::unique_ptr<session>> sessions;
    for (int i = 0; i < 3; ++i)
        sessions.push_back(std::make_unique<session>(two));
    const auto l = k.make();
    drive(*l, sessions);
    for (const auto &s : sessions)
        s->check(two);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventLoop,
    ::testing::Combine(::testing::Values(kind{"poll", [] { return std::unique_ptr<loop>(new poll_loop); }},
                                         kind{"epoll_level", [] { return std::unique_ptr<loop>(new epoll_loop(false)); }},
                                         kind{"epoll_edge", [] { return std::unique_ptr<loop>(new epoll_loop(true)); }},
                                         kind{"uv_poll", [] { return std::unique_ptr<loop>(new uv_loop); }}),
                       ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_two_addresses" : "");
    });

}  // namespace
}  // namespace kelvaron::test
