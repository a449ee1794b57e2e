// SPDX-License-Identifier: MIT
#include "fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

namespace {

void send_bytes(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test program.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the client has gone; what it misses does not matter
        // send may take just part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string response(std::initializer_list<std::string_view> lines)
{
    // Each line gets CR LF and the prompt follows the last one without a line end; an empty list
    // gives the prompt alone.
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    out += server_prompt;
    return out;
}

reply greeting()
{
    return {response({"101 kelvaron stand-in ready"})};
}

fake_server::script answers(std::map<std::string, reply> table)
{
    // try_emplace adds these two replies just where the table has none, so a test can supply its
    // own "exprange" or "quit".
    table.try_emplace("exprange", reply{response({"101 exprange on"})});
    table.try_emplace("quit", reply{"104 goodbye\r\n", delivery::whole, true});
    // The closure owns the table, so the script does not depend on the caller's map. The whole
    // command must match a key, arguments included.
    return [table = std::move(table)](const std::string &command) {
        const auto it = table.find(command);
        return it != table.end() ? it->second : reply{response({"201 unknown command"})};
    };
}

fake_server::fake_server(reply greeting, script answer, loopback on)
    : greeting_(std::move(greeting)), on_(on), answer_(std::move(answer))
{
    // The zeroed address leaves the port at 0, so the system picks a free one and servers can run
    // side by side.
    sockaddr_storage addr{};
    socklen_t size = 0;
    if (on == loopback::ipv6) {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(addr);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        size = sizeof a6;
    } else {
        auto &a4 = reinterpret_cast<sockaddr_in &>(addr);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof a4;
    }
    listener_ = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The steps depend on this order: getsockname overwrites the address with the port chosen by
    // bind, and the pipe comes last, so a failure leaves no more than the listener to close.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), size) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error(on == loopback::ipv6 ? "fake_server: cannot listen on ::1"
                                                      : "fake_server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(on == loopback::ipv6 ? reinterpret_cast<sockaddr_in6 &>(addr).sin6_port
                                       : reinterpret_cast<sockaddr_in &>(addr).sin_port);
    // Started once the socket, the pipe and the port are ready, since the thread uses the first
    // two at once. A client may connect before the thread accepts; it waits in the listen queue.
    thread_ = std::thread([this] { serve(); });
}

fake_server::~fake_server()
{
    // The byte is never read from the pipe, so it stays visible to each later poll, whichever of
    // serve, pause or serve_client is waiting. The join must come before the closes, because the
    // thread still uses these descriptors.
    const char stop = 's';
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string fake_server::address() const
{
    // The brackets separate the colons of the IPv6 address from the one before the port.
    return (on_ == loopback::ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

std::vector<std::string> fake_server::received() const
{
    // The server thread may be adding a command, so the copy is made under the lock.
    std::lock_guard lock(mutex_);
    return received_;
}

void fake_server::serve()
{
    // Clients are served one after another; the next one waits in the listen queue until
    // serve_client returns.
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listener, so a stop request wins over a client that is waiting.
        if (fds[1].revents != 0)
            return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        // Without this the system may hold back small writes and join them, which would undo the
        // split deliveries.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const bool go_on = serve_client(fd);
        close(fd);
        if (!go_on)
            return;
    }
}

// Waits on the wake pipe instead of sleeping, so the destructor can cut a long delay short. True
// means the full time has passed, false that the server must stop.
bool fake_server::pause(std::chrono::milliseconds length)
{
    if (length.count() <= 0)
        return true;
    const auto end = std::chrono::steady_clock::now() + length;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd wake{wake_[0], POLLIN, 0};
        // The cast drops fractions, so one millisecond is added: 12.4 ms left becomes 12 and is
        // waited for as 13. An interrupted poll goes round again with the time that remains.
        const int n = poll(&wake, 1, left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0);
        if (n > 0)
            return false;
        if (n == 0 && std::chrono::steady_clock::now() >= end)
            return true;
    }
}

// False means that the server was stopped during the delay; a client that has gone away still
// gives true.
bool fake_server::deliver(int fd, const reply &r)
{
    using namespace std::chrono_literals;
    if (!pause(r.delay))
        return false;
    const std::string_view bytes = r.bytes;
    std::size_t cut = bytes.size();
    switch (r.how) {
    case delivery::whole:
        break;
    case delivery::byte_per_write:
        for (char c : bytes) {
            send_bytes(fd, std::string_view(&c, 1));
            std::this_thread::sleep_for(200us);  // lets each byte arrive on its own
        }
        return true;
    case delivery::split_crlf:
        // The cut falls between CR and LF: in "101 ok\r\n" the CR is at 6, so the first write has
        // 7 bytes and the LF starts the second. Without a CR LF the reply goes out whole.
        if (const auto at = bytes.find("\r\n"); at != std::string_view::npos)
            cut = at + 1;
        break;
    case delivery::split_prompt:
        // The last five bytes go in the second write. A reply shorter than that has an empty first
        // part, which sends nothing, and arrives whole after the wait.
        cut = bytes.size() >= 5 ? bytes.size() - 5 : 0;
        break;
    }
    send_bytes(fd, bytes.substr(0, cut));
    if (cut < bytes.size()) {
        // Gives the client time to read the first part by itself.
        std::this_thread::sleep_for(20ms);
        send_bytes(fd, bytes.substr(cut));
    }
    return true;
}

// True lets serve accept the next client, false ends the server thread. A command is recorded,
// then answered, in the order of arrival.
bool fake_server::serve_client(int fd)
{
    if (!deliver(fd, greeting_))
        return false;
    if (greeting_.close_after)
        return true;
    // After a reply marked last the connection stays open and commands are still recorded, but no
    // longer answered.
    bool answering = !greeting_.last;
    // Keeps an incomplete command between reads, since a read may end anywhere, even between CR
    // and LF.
    std::string pending;
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents != 0)
            return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // What the client sent without a closing CR LF is recorded as it stands.
            if (!pending.empty()) {
                std::lock_guard lock(mutex_);
                received_.push_back(pending);
            }
            return true;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        // One read may bring several commands; each complete one is taken from the front, and the
        // rest waits for more bytes.
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            std::string line = pending.substr(0, end + 2);
            pending.erase(0, end + 2);
            {
                // Recorded before the answer goes out, so a client that has its reply finds the
                // command in received(). The lock is released first, so a delayed reply does not
                // block that call.
                std::lock_guard lock(mutex_);
                received_.push_back(line);
            }
            if (!answering)
                continue;
            // The script gets the command without CR LF, while the recorded line keeps it.
            line.resize(line.size() - 2);
            const reply r = answer_(line);
            if (!deliver(fd, r))
                return false;
            // Commands still pending at this point are dropped without being recorded.
            if (r.close_after)
                return true;
            answering = !r.last;
        }
    }
}

}  // namespace testkit
