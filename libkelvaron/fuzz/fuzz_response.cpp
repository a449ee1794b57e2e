// SPDX-License-Identifier: MIT
// Arbitrary server bytes through the library: each input is the reply to one
// request (a status, a switch, the node list or per-node statuses), read
// twice: by the blocking call with the whole reply waiting, and by zero-wait
// steps with the reply arriving in pieces of the input's size. Both must give
// the same result and the same names and states (the blocking call gets the
// reply up to the first piece that ends with a prompt at the start of a
// line, where the stepped response ends); a request after one that broke off
// must send nothing.
//
// Input: a byte whose low five bits give the length of the node text that
// follows, whose next two bits choose the request and whose top bit sets a
// time limit; a byte giving the size of the pieces (0: one piece); a byte
// giving the reply limit in units of 64 bytes (0: the default); the node
// text; the reply. The reply goes into one end of a socket pair whose
// writing side is then shut, so that a reply without its prompt ends in EOF.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct input {
    int kind;
    int limit;
    std::size_t piece;
    std::size_t reply_limit;
    std::string node;
    std::string reply;
};

// A connection whose server end is kept here.
struct replayed {
    int server = -1;
    kl_connection *handle = nullptr;

    explicit replayed(const input &in)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            __builtin_trap();
        server = fds[1];
        handle = kelvaron::impl::_connection_on(fds[0]);
        if (handle == nullptr)
            __builtin_trap();
        kl_set_timeout(handle, in.limit);
        if (in.reply_limit != 0)
            kl_set_reply_limit(handle, in.reply_limit);
    }
    ~replayed()
    {
        shutdown(server, SHUT_WR);  // "quit" finds the end at once
        kl_disconnect(handle);
        close(server);
    }

    void write(const char *data, std::size_t size) const
    {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = send(server, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                __builtin_trap();
            sent += static_cast<std::size_t>(n);
        }
    }

    // What the library has sent so far.
    std::string sent() const
    {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = recv(server, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

struct outcome {
    int result = -100;
    kl_power_state state = -1;
    std::vector<std::string> names;
    std::vector<kl_power_state> states;

    bool operator==(const outcome &) const = default;
};

int start(kl_connection *h, const input &in, outcome &out, kl_node_iterator **it)
{
    switch (in.kind) {
    case 0: return kl_node_status_start(h, in.node.c_str(), &out.state);
    case 1: return kl_node_on_start(h, in.node.c_str());
    case 2: return kl_node_iterator_create_start(h, it);
    default: return kl_node_status_iterator_create_start(h, in.node.c_str(), it);
    }
}

// The names and states of it, twice over (the second time after a reset),
// checked to be the same.
void walk(kl_node_iterator *it, outcome &out)
{
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t i = 0;
        kl_power_state state = -1;
        for (const char *name; (name = kl_node_next_status(it, &state)) != nullptr; ++i) {
            if (state != KL_POWER_UNKNOWN && state != KL_POWER_OFF && state != KL_POWER_ON)
                __builtin_trap();
            if (pass == 0) {
                out.names.emplace_back(name);
                out.states.push_back(state);
            } else if (i >= out.names.size() || out.names[i] != name || out.states[i] != state) {
                __builtin_trap();
            }
        }
        if (kl_node_next(it) != nullptr)
            __builtin_trap();
        kl_node_iterator_reset(it);
    }
    kl_node_iterator_destroy(it);
}

// After a request that broke off, the next is refused unsent.
void check_ended(replayed &server, int result)
{
    if (result != KL_ERR_EOF && result != KL_ERR_SYSTEM && result != KL_ERR_TIMEOUT && result != KL_ERR_TOO_LARGE)
        return;
    server.sent();
    if (kl_node_on(server.handle, "x") != KL_ERR_CLOSED || !server.sent().empty())
        __builtin_trap();
}

outcome blocking(const input &in)
{
    replayed server(in);
    server.write(in.reply.data(), in.reply.size());
    shutdown(server.server, SHUT_WR);
    outcome out;
    kl_node_iterator *it = nullptr;
    out.result = start(server.handle, in, out, &it);
    if (out.result == KL_IN_PROGRESS)
        out.result = kelvaron::impl::_finish(server.handle);
    if (it != nullptr)
        walk(it, out);
    char message[64];
    kl_strerror(out.result, message, sizeof message);
    check_ended(server, out.result);
    return out;
}

outcome stepped(const input &in)
{
    replayed server(in);
    outcome out;
    kl_node_iterator *it = nullptr;
    out.result = start(server.handle, in, out, &it);
    int wants = 0;
    if (out.result == KL_IN_PROGRESS)  // the command goes out
        out.result = kl_step(server.handle, 0, &wants);
    bool shut = false;
    for (std::size_t at = 0; out.result == KL_IN_PROGRESS; at += in.piece) {
        if (at < in.reply.size()) {
            server.write(in.reply.data() + at, std::min(in.piece, in.reply.size() - at));
        } else if (!shut) {
            shutdown(server.server, SHUT_WR);
            shut = true;
        }
        out.result = kl_step(server.handle, 0, &wants);
        if (out.result == KL_IN_PROGRESS && wants != KL_WANT_READ && wants != KL_WANT_WRITE)
            __builtin_trap();
    }
    if (it != nullptr)
        walk(it, out);
    check_ended(server, out.result);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3 || size > 65536)  // the reply must fit the socket's buffer
        return 0;
    input in;
    in.kind = (data[0] >> 5) & 3;
    in.limit = (data[0] & 0x80) != 0 ? 1000 : 0;
    in.piece = data[1] != 0 ? data[1] : size;
    in.reply_limit = std::size_t{data[2]} * 64;
    const std::size_t node_size = std::min<std::size_t>(data[0] % 32, size - 3);
    in.node.assign(reinterpret_cast<const char *>(data + 3), node_size);
    in.reply.assign(reinterpret_cast<const char *>(data + 3 + node_size), size - 3 - node_size);
    if (in.node.find('\0') != std::string::npos)
        in.node.resize(in.node.find('\0'));

    // Only the end of what has arrived counts: pieces that end with a prompt
    // that begins a line end the response there, so the blocking call is
    // given the reply up to the first such end.
    input cut = in;
    for (std::size_t end = in.piece; end < in.reply.size(); end += in.piece)
        if (end >= 10 && in.reply.compare(end - 10, 10, "kelvaron> ") == 0 &&
            (end == 10 || (end >= 12 && in.reply.compare(end - 12, 2, "\r\n") == 0))) {
            cut.reply.resize(end);
            break;
        }
    const outcome whole = blocking(cut);
    const outcome pieces = stepped(in);
    // A limit of one second can pass in any run on a loaded machine.
    const auto agree = [](const outcome &a, const outcome &b) {
        return a == b || a.result == KL_ERR_TIMEOUT || b.result == KL_ERR_TIMEOUT;
    };
    if (!agree(whole, pieces))
        __builtin_trap();
    return 0;
}
