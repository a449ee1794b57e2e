/* SPDX-License-Identifier: MIT */
// A stand-in for the power-control server, for tests and the demo.
//
// fake_server listens on 127.0.0.1 on a port of the system's choosing and
// serves its clients one after the other in a thread of its own: it sends the
// greeting, then answers each command line it receives (the command without
// its CR LF) with whatever the script returns. It records every line exactly
// as received (CR LF included), and the bytes a client left without a line end
// when it closed, so tests can assert on what went over the wire. A reply can
// be delivered whole, one byte per write, or in two writes split inside its
// first CR LF or inside its prompt; it can close the connection after it
// (an incomplete reply then ends mid-response, an empty one closes at once),
// come only after a delay, or be the last answer of the connection (the
// stand-in then goes on recording what arrives and answers nothing more).
// It listens on ::1 instead when asked, for IPv6 tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

inline constexpr std::string_view server_prompt = "kelvaron> ";

enum class delivery { whole, byte_per_write, split_crlf, split_prompt };

struct reply {
    std::string bytes;
    delivery how = delivery::whole;
    bool close_after = false;
    std::chrono::milliseconds delay{0};  // waited before the first byte
    bool last = false;                   // answer nothing more on this connection
};

/// A reply that never comes: the connection stays open and silent.
inline reply silence()
{
    return {"", delivery::whole, false, {}, true};
}

/// A complete response: each line with CR LF, then the prompt.
std::string response(std::initializer_list<std::string_view> lines);

class fake_server {
public:
    using script = std::function<reply(const std::string &command)>;

    enum class loopback { ipv4, ipv6 };

    fake_server(reply greeting, script answer, loopback on = loopback::ipv4);
    ~fake_server();
    fake_server(const fake_server &) = delete;
    fake_server &operator=(const fake_server &) = delete;

    unsigned short port() const { return port_; }
    /// "127.0.0.1:<port>" or "[::1]:<port>", the server text for kl_connect.
    std::string address() const;
    /// Every line received so far, over all connections, in order.
    std::vector<std::string> received() const;

private:
    void serve();
    bool serve_client(int fd);                      // false when asked to stop
    bool deliver(int fd, const reply &r);           // false when asked to stop
    bool pause(std::chrono::milliseconds length);   // false when asked to stop

    reply greeting_;
    loopback on_;
    script answer_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

/// A script answering from a table of command → reply; "exprange" gets
/// success and "quit" a goodbye and a close unless the table says otherwise,
/// and any other command gets "201 unknown command".
fake_server::script answers(std::map<std::string, reply> table);

/// The usual successful greeting.
reply greeting();

}  // namespace testkit
