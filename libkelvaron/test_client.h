/* SPDX-License-Identifier: MIT */
// Test fixture: a stand-in server and one library connection to it.
#pragma once

#include "fake_server.h"
#include "kelvaron.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvaron::test {

using testkit::delivery;
using testkit::reply;
using testkit::response;
using lines = std::vector<std::string>;

struct connected {
    testkit::fake_server server;
    kl_connection *handle = nullptr;

    /// Connected with a limit of milliseconds (0: none).
    explicit connected(testkit::fake_server::script answer, reply greeting = testkit::greeting(), int milliseconds = 0)
        : server(std::move(greeting), std::move(answer))
    {
        EXPECT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, milliseconds), KL_OK);
    }
    ~connected() { kl_disconnect(handle); }

    /// Lines received after "exprange".
    lines sent() const
    {
        lines all = server.received();
        EXPECT_FALSE(all.empty());
        if (!all.empty())
            all.erase(all.begin());
        return all;
    }
};

/// A listener on 127.0.0.1 (or another loopback address, host in the
/// machine's order), on a port of the system's choosing (or port), whose
/// connections the test takes (or leaves queued) itself.
struct loopback_listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    std::string address;  // "127.0.0.1:<port>"

    explicit loopback_listener(int backlog, in_addr_t host = INADDR_LOOPBACK, unsigned short port = 0)
    {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(host);
        addr.sin_port = htons(port);
        socklen_t size = sizeof addr;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size), 0);
        address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    ~loopback_listener() { close(fd); }
    loopback_listener(const loopback_listener &) = delete;
    loopback_listener &operator=(const loopback_listener &) = delete;

    /// The next connection, sending each byte at once (no Nagle delay).
    int take() const
    {
        const int taken = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        setsockopt(taken, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return taken;
    }
};

/// A listener whose queue of connections is full: the system drops further
/// connection requests, so that an attempt waits for ever.
struct full_listener : loopback_listener {
    std::vector<int> queued;

    explicit full_listener(in_addr_t host = INADDR_LOOPBACK, unsigned short port = 0) : loopback_listener(0, host, port)
    {
        for (int i = 0; i < 2; ++i) {
            queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            (void)connect(queued.back(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        }
        usleep(50000);
    }
    ~full_listener()
    {
        for (int q : queued)
            close(q);
    }
};

/// A script giving reply to command (and the usual exprange and quit).
inline testkit::fake_server::script answering(const std::string &command, reply r)
{
    return testkit::answers({{command, std::move(r)}});
}

/// Whether result is the refusal of a request on a connection that has ended.
inline bool refused_as_ended(int result)
{
    return result == KL_ERR_CLOSED;
}

/// Descriptors open in this process (the stand-in's included).
inline int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

/// Whether the descriptors open come back to count within two seconds: the
/// stand-in closes its end of a connection only once it sees the close.
inline bool descriptors_return_to(int count)
{
    for (int i = 0; i < 200; ++i) {
        if (open_descriptors() == count)
            return true;
        usleep(10000);
    }
    return open_descriptors() == count;
}

}  // namespace kelvaron::test
