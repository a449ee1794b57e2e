// Test fixture: a stand-in server and one library connection to it.
#pragma once

#include "fake_server.h"
#include "kelvaron.h"

#include <cerrno>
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

/// A script giving reply to command (and the usual exprange and quit).
inline testkit::fake_server::script answering(const std::string &command, reply r)
{
    return testkit::answers({{command, std::move(r)}});
}

/// Whether result is the refusal of a request on a connection that has ended.
inline bool refused_as_ended(int result)
{
    return result == KL_ERR_SYSTEM && errno == ENOTCONN;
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
