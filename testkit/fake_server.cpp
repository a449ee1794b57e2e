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
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the client has gone; what it misses does not matter
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void deliver(int fd, const reply &r)
{
    using namespace std::chrono_literals;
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
        return;
    case delivery::split_crlf:
        if (const auto at = bytes.find("\r\n"); at != std::string_view::npos)
            cut = at + 1;
        break;
    case delivery::split_prompt:
        cut = bytes.size() >= 5 ? bytes.size() - 5 : 0;
        break;
    }
    send_bytes(fd, bytes.substr(0, cut));
    if (cut < bytes.size()) {
        std::this_thread::sleep_for(20ms);
        send_bytes(fd, bytes.substr(cut));
    }
}

}  // namespace

std::string response(std::initializer_list<std::string_view> lines)
{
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
    table.try_emplace("exprange", reply{response({"101 exprange on"})});
    table.try_emplace("quit", reply{"104 goodbye\r\n", delivery::whole, true});
    return [table = std::move(table)](const std::string &command) {
        const auto it = table.find(command);
        return it != table.end() ? it->second : reply{response({"201 unknown command"})};
    };
}

fake_server::fake_server(reply greeting, script answer)
    : greeting_(std::move(greeting)), answer_(std::move(answer))
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error("fake_server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

fake_server::~fake_server()
{
    const char stop = 's';
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string fake_server::address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> fake_server::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void fake_server::serve()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const bool go_on = serve_client(fd);
        close(fd);
        if (!go_on)
            return;
    }
}

bool fake_server::serve_client(int fd)
{
    deliver(fd, greeting_);
    if (greeting_.close_after)
        return true;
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
            if (!pending.empty()) {
                std::lock_guard lock(mutex_);
                received_.push_back(pending);
            }
            return true;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            std::string line = pending.substr(0, end + 2);
            pending.erase(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(line);
            }
            line.resize(line.size() - 2);
            const reply r = answer_(line);
            deliver(fd, r);
            if (r.close_after)
                return true;
        }
    }
}

}  // namespace testkit
