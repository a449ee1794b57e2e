// Arbitrary server bytes through the library: a status request and a nodes
// request each read the input as their reply (response reading, splitting,
// judging, status matching, name extraction and the iterator's walk).
//
// Input: one byte giving the length (mod 32) of the node text that follows,
// then the reply. The reply goes into one end of a socket pair whose writing
// side is then shut, so that a reply without its prompt ends in EOF.
#include "server.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connection whose server has already sent reply and closed its side.
struct replayed {
    int fds[2] = {-1, -1};
    kl_connection connection{-1};

    explicit replayed(const std::string &reply)
    {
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > 65536)  // the reply must fit the socket's buffer
        return 0;
    const std::size_t node_size = std::min<std::size_t>(data[0] % 32, size - 1);
    const std::string node(reinterpret_cast<const char *>(data + 1), node_size);
    const std::string reply(reinterpret_cast<const char *>(data + 1 + node_size), size - 1 - node_size);

    {
        replayed server(reply);
        kl_power_state state = KL_POWER_UNKNOWN;
        const int r = kl_node_status(&server.connection, node.c_str(), &state);
        char message[64];
        kl_strerror(r, message, sizeof message);
        if (r == KL_OK && state != KL_POWER_UNKNOWN && state != KL_POWER_OFF && state != KL_POWER_ON)
            __builtin_trap();
    }
    {
        replayed server(reply);
        kl_node_iterator *it = nullptr;
        if (kl_node_iterator_create(&server.connection, &it) == KL_OK) {
            for (int pass = 0; pass < 2; ++pass) {
                for (const char *name; (name = kl_node_next(it)) != nullptr;)
                    if (name[0] == '\0' || std::strpbrk(name, " \t\n\v\f\r") != nullptr)
                        __builtin_trap();  // a name is a non-empty run without white space
                kl_node_iterator_reset(it);
            }
            kl_node_iterator_destroy(it);
        }
    }
    return 0;
}
