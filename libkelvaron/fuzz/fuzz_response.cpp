// Arbitrary server bytes through the library: a status request and a nodes
// request each read the input as their reply (response reading, splitting,
// judging, status matching, name extraction and the iterator's walk), with or
// without a time limit; a request after one that broke off must send nothing.
//
// Input: one byte whose low five bits give the length of the node text that
// follows and whose top bit sets a limit, then the reply. The reply goes into
// one end of a socket pair whose writing side is then shut, so that a reply
// without its prompt ends in EOF.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connection whose server has already sent reply and closed its side.
struct replayed {
    int fds[2] = {-1, -1};
    kl_connection connection{-1, 0, false, 0, 0};

    replayed(const std::string &reply, int limit)
    {
        connection.limit = limit;
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        for (std::size_t sent = 0; sent < reply.size();) {
            const ssize_t n = send(fds[1], reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        shutdown(fds[1], SHUT_WR);
        connection.fd = fds[0];
    }
    ~replayed()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }

    // What the library has sent so far.
    std::string sent() const
    {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

// After a request that broke off, the next is refused unsent.
void check_ended(replayed &server, int result)
{
    if (result != KL_ERR_EOF && result != KL_ERR_SYSTEM && result != KL_ERR_TIMEOUT)
        return;
    server.sent();
    const int again = kelvaron::impl::_server_command(&server.connection, "on %s", "x", nullptr);
    if (again != KL_ERR_SYSTEM || errno != ENOTCONN || !server.sent().empty())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 65536)  // the reply must fit the socket's buffer
        return 0;
    const std::size_t node_size = std::min<std::size_t>(data[0] % 32, size - 1);
    const int limit = (data[0] & 0x80) != 0 ? 1000 : 0;
    const std::string node(reinterpret_cast<const char *>(data + 1), node_size);
    const std::string reply(reinterpret_cast<const char *>(data + 1 + node_size), size - 1 - node_size);

    {
        replayed server(reply, limit);
        kl_power_state state = KL_POWER_UNKNOWN;
        const int r = kl_node_status(&server.connection, node.c_str(), &state);
        char message[64];
        kl_strerror(r, message, sizeof message);
        if (r == KL_OK && state != KL_POWER_UNKNOWN && state != KL_POWER_OFF && state != KL_POWER_ON)
            __builtin_trap();
        check_ended(server, r);
    }
    {
        replayed server(reply, limit);
        kl_node_iterator *it = nullptr;
        const int r = kl_node_iterator_create(&server.connection, &it);
        if (r == KL_OK) {
            for (int pass = 0; pass < 2; ++pass) {
                for (const char *name; (name = kl_node_next(it)) != nullptr;)
                    if (name[0] == '\0' || std::strpbrk(name, " \t\n\v\f\r") != nullptr)
                        __builtin_trap();  // a name is a non-empty run without white space
                kl_node_iterator_reset(it);
            }
            kl_node_iterator_destroy(it);
        }
        check_ended(server, r);
    }
    return 0;
}
