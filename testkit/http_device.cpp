// SPDX-License-Identifier: MIT
#include "http_device.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

namespace {

// mkstemp replaces the X's in place and creates the file, so the log can be opened even before the
// first request. Only the name is kept. An empty TMPDIR counts as unset.
std::string make_log_path()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/http_device.XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("cannot create the request log " + path);
    close(fd);
    return path;
}

// The options for authentication and TLS are left out altogether when their text is empty.
std::vector<std::string> device_argv(const std::string &log, std::string_view auth, int port,
                                     std::string_view tls_pem)
{
    std::vector<std::string> argv{TESTKIT_PYTHON, TESTKIT_HTTP_DEVICE, "--log", log, "--port",
                                  std::to_string(port)};
    if (!auth.empty()) {
        argv.emplace_back("--auth");
        argv.emplace_back(auth);
    }
    if (!tls_pem.empty()) {
        argv.emplace_back("--tls");
        argv.emplace_back(tls_pem);
    }
    return argv;
}

std::string percent_decode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A percent sign without two characters after it is kept literally. Two characters that do
        // not start with a hexadecimal digit make std::stoi throw.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits before decoding, so an encoded tab (%09) inside a field does not divide it. A line with n
// tabs gives n + 1 fields, empty ones included.
std::vector<std::string> split_tabs(std::string_view line)
{
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(percent_decode(line.substr(0, tab)));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

}  // namespace

// Compares names without regard to letter case and returns the first match. The pointer refers
// into headers, so it is valid only while that vector is unchanged.
const std::string *http_request::header(std::string_view name) const
{
    for (const auto &[n, v] : headers)
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), name.size()) == 0)
            return &v;
    return nullptr;
}

http_device::http_device(std::string_view auth, int port, std::string_view tls_pem)
    : log_path_(make_log_path()), process_(device_argv(log_path_, auth, port, tls_pem)), tls_(!tls_pem.empty())
{
    // The script prints its port as its first line. Waiting for it, for up to 20 seconds, also
    // means that the constructor does not return before the script has reported.
    port_ = std::stoi(process_.read_to("\n", std::chrono::seconds(20)));
}

http_device::~http_device()
{
    std::remove(log_path_.c_str());
}

std::string http_device::url(std::string_view path) const
{
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

// Reads the log from the start on every call, so the result covers all requests logged so far, not
// just those since the last call.
std::vector<http_request> http_device::requests() const
{
    std::vector<http_request> got;
    std::ifstream log(log_path_);
    for (std::string line; std::getline(log, line);) {
        const auto f = split_tabs(line);
        if (f.size() < 4)
            throw std::runtime_error("malformed request log line: " + line);
        // The numeric field is third in the log but fourth in the initializer, hence the order 0,
        // 1, 3, 2. Every field from the fifth on is one header.
        http_request r{f[0], f[1], f[3], std::stoi(f[2]), {}};
        for (std::size_t i = 4; i < f.size(); ++i) {
            const std::size_t colon = f[i].find(": ");
            r.headers.emplace_back(f[i].substr(0, colon), colon == std::string::npos ? "" : f[i].substr(colon + 2));
        }
        got.push_back(std::move(r));
    }
    return got;
}

http_peer::http_peer(std::string_view address, std::string_view auth) : http_peer(address, auth, TESTKIT_RAW_HTTP_PEER)
{
}

// log_path_ must be initialized before process_, whose arguments include it.
http_peer::http_peer(std::string_view address, std::string_view auth, const char *script)
    : address_(address), log_path_(make_log_path()),
      process_({TESTKIT_PYTHON, script, "--log", log_path_, "--bind", address_, "--auth", std::string(auth)})
{
    port_ = std::stoi(process_.read_to("\n", std::chrono::seconds(20)));
}

http_peer::~http_peer()
{
    std::remove(log_path_.c_str());
}

std::string http_peer::url(std::string_view path) const
{
    return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

// Each log line holds a connection number and the request's raw bytes, percent-encoded. The bytes
// are kept as received and also parsed into method, path, headers and body.
std::vector<raw_request> http_peer::requests() const
{
    std::vector<raw_request> got;
    std::ifstream log(log_path_);
    for (std::string line; std::getline(log, line);) {
        const auto f = split_tabs(line);
        if (f.size() != 2)
            throw std::runtime_error("malformed request log line: " + line);
        raw_request r{std::stoi(f[0]), f[1], {}};
        // Without a blank line the whole text counts as the head and the body stays empty, so a
        // truncated request can still be inspected.
        const std::size_t head_end = r.bytes.find("\r\n\r\n");
        const std::string head = r.bytes.substr(0, head_end);
        r.parsed.body = head_end == std::string::npos ? "" : r.bytes.substr(head_end + 4);
        // Holds the connection number from the log here, not a TCP port.
        r.parsed.client_port = r.connection;
        std::size_t at = head.find("\r\n");
        const std::string request_line = head.substr(0, at);
        r.parsed.method = request_line.substr(0, request_line.find(' '));
        // For "GET /a HTTP/1.1" the target starts at 4 and the next space is at 6, giving "/a".
        // With no second space, substr clamps the length to the rest of the line.
        const std::size_t target = request_line.find(' ') + 1;
        r.parsed.path = request_line.substr(target, request_line.find(' ', target) - target);
        // at is the CR LF that ends the previous line, so a header starts two bytes later. In "GET
        // / HTTP/1.1\r\nHost: x", at is 14, the header starts at 16 and next is npos, which takes
        // the rest and ends the loop. The final CR LF is not part of head, so no empty header is
        // added.
        while (at != std::string::npos) {
            const std::size_t next = head.find("\r\n", at + 2);
            const std::string header = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
            const std::size_t colon = header.find(':');
            const std::size_t value = header.find_first_not_of(' ', colon + 1);
            r.parsed.headers.emplace_back(header.substr(0, colon),
                                          value == std::string::npos ? "" : header.substr(value));
            at = next;
        }
        got.push_back(std::move(r));
    }
    return got;
}

management_service::management_service(std::string_view auth)
    : http_peer("127.0.0.1", auth, TESTKIT_MANAGEMENT_SERVICE)
{
}

int management_service::sessions() const
{
    // Asked over a connection of its own, which the request log records too.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot reach the management service");
    const std::string ask = "GET /control/sessions HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // A short write is treated as a failure rather than continued.
    if (write(fd, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()))
        throw std::runtime_error("cannot ask the management service");
    // The service keeps the connection open: the answer ends where its
    // Content-Length says.
    std::string got;
    char buf[512];
    std::size_t body = std::string::npos, length = 0;
    // Reads until the header end is found and then until length more bytes have arrived. The size
    // test comes before read, which would otherwise block on the open connection. A read of 0 or
    // an error also ends the loop, and the check after it tells that case apart.
    for (ssize_t n; (body == std::string::npos || got.size() < body + length) && (n = read(fd, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
        if (body == std::string::npos && (body = got.find("\r\n\r\n")) != std::string::npos) {
            body += 4;
            const std::size_t field = got.find("Content-Length: ");
            // The field must lie before the body; this also rules out npos when it is absent. 16
            // is the length of "Content-Length: ", and stoul stops at the CR.
            length = field < body ? std::stoul(got.substr(field + 16)) : 0;
        }
    }
    close(fd);
    if (body == std::string::npos || got.size() < body + length)
        throw std::runtime_error("no answer from the management service: " + got);
    // The body is expected to start with the count in decimal; std::stoi throws if it does not.
    return std::stoi(got.substr(body));
}

// Port 0 lets the kernel choose a free port, and getsockname then reads the choice back. The
// socket is bound but does not listen, so connections to the port are refused, while holding the
// descriptor keeps the number from being handed out elsewhere.
closed_port::closed_port() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
}

closed_port::~closed_port()
{
    // Gives the port back to the system; from here on another socket may take it.
    close(fd);
}

}  // namespace testkit
