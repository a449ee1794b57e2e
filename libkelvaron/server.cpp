// Connecting, disconnecting, result messages, and one request on the wire.
#include "server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace kelvaron::impl {

namespace {

constexpr char prompt[] = "kelvaron> ";
constexpr std::size_t prompt_size = sizeof prompt - 1;
// How long kl_disconnect waits for the answer to "quit" when the handle has
// no limit of its own.
constexpr int quit_limit = 5000;

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The response result a line decides, or -1 when it decides nothing. A code is
// an optionally signed decimal number after optional white space, as scanf's
// %d reads it. Every code looked at is positive and begins with 1 or 2 (after
// any zeros), so a line whose number does not, such as a data line, decides
// nothing; nor does a number of 1000 or more (too large for an int included),
// which is why its value stops growing there.
int line_verdict(const char *text)
{
    while (is_space(*text))
        ++text;
    if (*text == '+')
        ++text;
    if (*text != '0' && *text != '1' && *text != '2')
        return -1;
    unsigned code = 0;
    for (unsigned digit; (digit = static_cast<unsigned char>(*text - '0')) <= 9; ++text)
        code = code < 1000 ? code * 10 + digit : code;
    switch (code) {
    case 1: case 101: case 102: case 103: case 104: case 105:
        return KL_OK;
    case 201: case 202: case 203: case 204: case 205:
    case 208: case 209: case 210: case 211: case 213:
        return static_cast<int>(code);
    default:
        return -1;
    }
}

// The time limit of one call on a handle, or none. The socket stays
// blocking; its own receive and send time-outs bound each read and write, set
// to the time left only when the time-out on the socket differs from it by
// more than a millisecond. A request thus costs no system call for its limit
// while the socket's time-out fits, which is the common case: a request that
// starts finds it at the full limit.
class deadline {
public:
    deadline(kl_connection *handle, int milliseconds) noexcept
        : handle_(handle), milliseconds_(milliseconds > 0 ? milliseconds : 0)
    {
    }

    /// Before a blocking read (SO_RCVTIMEO) or write (SO_SNDTIMEO): KL_OK;
    /// KL_ERR_TIMEOUT when the time is up; KL_ERR_SYSTEM when the socket's
    /// time-out cannot be set.
    int arm(int option) const noexcept
    {
        int &armed = option == SO_RCVTIMEO ? handle_->receive_timeout : handle_->send_timeout;
        int left = 0;
        if (milliseconds_ > 0) {
            left = milliseconds_left();
            if (left <= 0)
                return KL_ERR_TIMEOUT;
            if (armed != 0 && armed - left <= 1 && left - armed <= 1)
                return KL_OK;
        } else if (armed == 0) {
            return KL_OK;
        }
        const timeval timeout{left / 1000, left % 1000 * 1000};
        if (setsockopt(handle_->fd, SOL_SOCKET, option, &timeout, sizeof timeout) != 0)
            return KL_ERR_SYSTEM;
        armed = left;
        return KL_OK;
    }

    /// Whether a failed read or write is to be tried again: with a limit, a
    /// socket time-out before the end (the next arm() tells) and a signal
    /// (the limit bounds the call, not the signal).
    bool again() const noexcept
    {
        return milliseconds_ > 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }

    /// Waits until the connecting socket fd (non-blocking) is writable:
    /// KL_OK, KL_ERR_TIMEOUT, or KL_ERR_SYSTEM when poll fails.
    int wait_connected(int fd) const noexcept
    {
        for (;;) {
            const int left = milliseconds_left();
            if (left <= 0)
                return KL_ERR_TIMEOUT;
            pollfd ready{fd, POLLOUT, 0};
            const int n = poll(&ready, 1, left);
            if (n > 0)
                return KL_OK;
            if (n < 0 && errno != EINTR)
                return KL_ERR_SYSTEM;
        }
    }

private:
    // The time left, rounded up to whole milliseconds, 0 when none; the
    // limit starts with the first look at the clock.
    int milliseconds_left() const noexcept
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!started_) {
            end_ = {now.tv_sec + milliseconds_ / 1000, now.tv_nsec + milliseconds_ % 1000 * 1000000L};
            if (end_.tv_nsec >= 1000000000L) {
                end_.tv_nsec -= 1000000000L;
                ++end_.tv_sec;
            }
            started_ = true;
            return milliseconds_;
        }
        const long long ns =
            (static_cast<long long>(end_.tv_sec) - now.tv_sec) * 1000000000LL + (end_.tv_nsec - now.tv_nsec);
        return ns <= 0 ? 0 : static_cast<int>((ns + 999999) / 1000000);
    }

    kl_connection *handle_;
    int milliseconds_;  // 0: no limit
    mutable bool started_ = false;
    mutable timespec end_{};
};

// The receive buffer of one response, grown in steps and freed with it.
struct response_buffer {
    char *data = nullptr;
    std::size_t room = 0;
    std::size_t size = 0;

    response_buffer() = default;
    response_buffer(const response_buffer &) = delete;
    response_buffer &operator=(const response_buffer &) = delete;
    ~response_buffer() { std::free(data); }

    bool grow() noexcept
    {
        auto *grown = static_cast<char *>(std::realloc(data, room + buffer_step));
        if (grown == nullptr)
            return false;
        data = grown;
        room += buffer_step;
        return true;
    }
};

// Writes all of line; the result of the write. MSG_NOSIGNAL: a peer that has
// gone gives EPIPE here instead of a SIGPIPE that would end the application.
int send_all(int fd, const char *line, std::size_t size, const deadline &limit)
{
    while (size > 0) {
        if (const int armed = limit.arm(SO_SNDTIMEO); armed != KL_OK)
            return armed;
        const ssize_t n = send(fd, line, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (limit.again())
                continue;
            return KL_ERR_SYSTEM;
        }
        line += n;
        size -= static_cast<std::size_t>(n);
    }
    return KL_OK;
}

// Reads into buffer until what has arrived ends with the prompt: KL_OK, or
// the failure that broke the response off.
int read_to_prompt(int fd, response_buffer &buffer, const deadline &limit)
{
    for (;;) {
        if (buffer.size == buffer.room && !buffer.grow())
            return KL_ERR_MEMORY;
        if (const int armed = limit.arm(SO_RCVTIMEO); armed != KL_OK)
            return armed;
        const ssize_t n = recv(fd, buffer.data + buffer.size, buffer.room - buffer.size, 0);
        if (n < 0 && limit.again())
            continue;
        if (n <= 0)
            return n == 0 ? KL_ERR_EOF : KL_ERR_SYSTEM;
        buffer.size += static_cast<std::size_t>(n);
        // Only the end of what has arrived counts: a prompt with bytes after
        // it does not end the response.
        if (buffer.size >= prompt_size &&
            std::memcmp(buffer.data + buffer.size - prompt_size, prompt, prompt_size) == 0)
            return KL_OK;
    }
}

// Reads one response into buffer (which has room) and judges it. A response
// broken off before its prompt ends the connection.
int receive(kl_connection *handle, response_buffer &buffer, const deadline &limit, string_list *lines)
{
    if (const int read = read_to_prompt(handle->fd, buffer, limit); read != KL_OK) {
        handle->ended = true;
        return read;
    }
    return _split_response(buffer.data, buffer.size, lines);
}

// One request within limit: see _server_command.
int request(kl_connection *handle, const char *command, const char *argument, const deadline &limit,
            string_list *lines)
{
    const char *hole = std::strstr(command, "%s");
    if (hole == nullptr)
        argument = "";
    if (argument == nullptr || std::strpbrk(argument, "\r\n") != nullptr)
        return KL_ERR_ARGUMENT;
    // The line, its CR LF and a NUL fit one buffer step, or nothing is sent:
    // a command never goes out cut short.
    const std::size_t head = hole != nullptr ? static_cast<std::size_t>(hole - command) : std::strlen(command);
    const std::size_t middle = std::strlen(argument);
    const char *tail = hole != nullptr ? hole + 2 : command + head;
    const std::size_t rest = std::strlen(tail);
    if (head + middle + rest > buffer_step - 3)
        return KL_ERR_ARGUMENT;
    if (handle->ended) {
        errno = ENOTCONN;
        return KL_ERR_SYSTEM;
    }
    // The line is built in the receive buffer, which thus comes first: running
    // out of memory sends nothing and keeps the connection in step.
    response_buffer buffer;
    if (!buffer.grow())
        return KL_ERR_MEMORY;
    char *p = buffer.data;
    std::memcpy(p, command, head);
    p += head;
    std::memcpy(p, argument, middle);
    p += middle;
    std::memcpy(p, tail, rest);
    p += rest;
    *p++ = '\r';
    *p++ = '\n';
    if (const int sent = send_all(handle->fd, buffer.data, static_cast<std::size_t>(p - buffer.data), limit);
        sent != KL_OK) {
        handle->ended = true;
        return sent;
    }
    return receive(handle, buffer, limit, lines);
}

// Connects a new socket to address, within milliseconds when not 0: KL_OK
// with the socket in *fd (blocking, close-on-exec), KL_ERR_TIMEOUT, or
// KL_ERR_CONNECT_FAILED.
int connect_to(const addrinfo *address, int milliseconds, int *fd)
{
    const int nonblocking = milliseconds > 0 ? SOCK_NONBLOCK : 0;
    const int made = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | nonblocking, 0);
    if (made < 0)
        return KL_ERR_CONNECT_FAILED;
    int result = KL_OK;
    if (connect(made, address->ai_addr, address->ai_addrlen) != 0) {
        result = KL_ERR_CONNECT_FAILED;
        if (milliseconds > 0 && errno == EINPROGRESS) {
            const int ready = deadline(nullptr, milliseconds).wait_connected(made);
            int error = 0;
            socklen_t size = sizeof error;
            if (ready == KL_ERR_TIMEOUT)
                result = KL_ERR_TIMEOUT;
            else if (ready == KL_OK && getsockopt(made, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                result = KL_OK;
        }
    }
    if (result == KL_OK && milliseconds > 0 && fcntl(made, F_SETFL, fcntl(made, F_GETFL) & ~O_NONBLOCK) != 0)
        result = KL_ERR_CONNECT_FAILED;
    if (result == KL_OK)
        *fd = made;
    else
        close(made);
    return result;
}

// Looks the server up and connects to the first address that accepts: KL_OK
// with the socket in *fd, KL_ERR_MEMORY, KL_ERR_LOOKUP, KL_ERR_TIMEOUT (no
// address accepted and an attempt ran out of time) or KL_ERR_CONNECT_FAILED.
int open_socket(const char *server, int flags, int milliseconds, int *fd)
{
    const char *host = nullptr;
    const char *service = nullptr;
    char *copy = nullptr;
    int result = _split_server(server, &host, &service, &copy);
    addrinfo *found = nullptr;
    if (result == KL_OK) {
        addrinfo hints{};
        hints.ai_family = (flags & KL_USE_IPV6) != 0 ? AF_INET6 : AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        result = getaddrinfo(host, service, &hints, &found) == 0 ? KL_ERR_CONNECT_FAILED : KL_ERR_LOOKUP;
    }
    for (const addrinfo *a = found; a != nullptr && result != KL_OK; a = a->ai_next) {
        const int attempt = connect_to(a, milliseconds, fd);
        if (attempt != KL_ERR_CONNECT_FAILED || result != KL_ERR_TIMEOUT)
            result = attempt;
    }
    if (found != nullptr)
        freeaddrinfo(found);
    std::free(copy);
    return result;
}

// Closes and frees a handle; null does nothing.
void close_handle(kl_connection *handle)
{
    if (handle == nullptr)
        return;
    if (handle->fd >= 0)
        close(handle->fd);
    std::free(handle);
}

}  // namespace

int _split_response(const char *data, std::size_t size, string_list *lines) noexcept
{
    string_list list = nullptr;
    int result = KL_ERR_RESPONSE;  // until a line decides
    const char *start = data;      // of the line being scanned
    const char *const end = data + size;
    // The lines end at each CR LF; the bytes after the last one (the prompt)
    // belong to no line. The first coded line in order of arrival decides.
    for (const char *scan = start;;) {
        const char *lf = static_cast<const char *>(std::memchr(scan, '\n', static_cast<std::size_t>(end - scan)));
        if (lf == nullptr)
            break;
        scan = lf + 1;
        if (lf == start || lf[-1] != '\r')
            continue;  // an LF without a CR before it is an ordinary byte
        const std::size_t length = static_cast<std::size_t>(scan - start);
        auto *text = static_cast<char *>(std::malloc(length + 1));
        if (text == nullptr || !string_list_push(&list, text)) {
            string_list_destroy(list);
            return KL_ERR_MEMORY;
        }
        std::memcpy(text, start, length);
        text[length] = '\0';
        if (result == KL_ERR_RESPONSE)
            if (const int verdict = line_verdict(text); verdict >= 0)
                result = verdict;
        start = scan;
    }
    if (list == nullptr)
        return KL_ERR_RESPONSE;
    if (result == KL_OK && lines != nullptr)
        *lines = list;
    else
        string_list_destroy(list);
    return result;
}

// "[address]" and "[address]:service" name the address in brackets; a text
// with two or more colons and no brackets ("::1") is a host; otherwise the
// first colon, if any, splits host from service.
int _split_server(const char *text, const char **host, const char **service, char **copy) noexcept
{
    *host = text != nullptr ? text : "localhost";
    *service = "10101";
    *copy = nullptr;
    if (text == nullptr)
        return KL_OK;
    const char *colon = std::strchr(text, ':');
    const char *close = text[0] == '[' ? std::strchr(text, ']') : nullptr;
    const char *from = text;
    const char *to = colon;
    if (close != nullptr && (close[1] == '\0' || close[1] == ':')) {
        from = text + 1;
        to = close;
        colon = close[1] == ':' ? close + 1 : nullptr;
    } else if (colon == nullptr ||
               (std::strchr(colon + 1, ':') != nullptr && std::strpbrk(text, "[]") == nullptr)) {
        return KL_OK;
    }
    if (colon != nullptr)
        *service = colon + 1;
    const auto length = static_cast<std::size_t>(to - from);
    *copy = static_cast<char *>(std::malloc(length + 1));
    if (*copy == nullptr)
        return KL_ERR_MEMORY;
    std::memcpy(*copy, from, length);
    (*copy)[length] = '\0';
    *host = *copy;
    return KL_OK;
}

int _server_command(kl_connection *handle, const char *command, const char *argument,
                    string_list *lines) noexcept
{
    return request(handle, command, argument, deadline(handle, handle->limit), lines);
}

}  // namespace kelvaron::impl

using namespace kelvaron::impl;

extern "C" {

kl_result kl_connect(const char *server, void *reserved, kl_connection **handle, int flags) noexcept
{
    return kl_connect_timeout(server, reserved, handle, flags, 0);
}

kl_result kl_connect_timeout(const char *server, void *, kl_connection **handle, int flags,
                             int milliseconds) noexcept
{
    if (handle == nullptr || milliseconds < 0)
        return KL_ERR_ARGUMENT;
    auto *connection = static_cast<kl_connection *>(std::malloc(sizeof(kl_connection)));
    if (connection == nullptr)
        return KL_ERR_MEMORY;
    *connection = {-1, milliseconds, false, 0, 0};

    int result = open_socket(server, flags, milliseconds, &connection->fd);
    if (result == KL_OK) {
        // One limit for the greeting and exprange together.
        const deadline limit(connection, milliseconds);
        response_buffer greeting;
        result = greeting.grow() ? receive(connection, greeting, limit, nullptr) : KL_ERR_MEMORY;
        if (result == KL_OK)
            result = request(connection, "exprange", nullptr, limit, nullptr);
    }
    if (result == KL_OK) {
        *handle = connection;
        connection = nullptr;
    }
    close_handle(connection);
    return result;
}

kl_result kl_set_timeout(kl_connection *handle, int milliseconds) noexcept
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    if (milliseconds < 0)
        return KL_ERR_ARGUMENT;
    handle->limit = milliseconds;
    return KL_OK;
}

void kl_disconnect(kl_connection *handle) noexcept
{
    if (handle == nullptr)
        return;
    if (!handle->ended)
        request(handle, "quit", nullptr, deadline(handle, handle->limit > 0 ? handle->limit : quit_limit), nullptr);
    close_handle(handle);
}

char *kl_strerror(kl_result code, char *buf, int len) noexcept
{
    const int error = errno;
    const char *message = nullptr;
    switch (code) {
    case KL_OK: message = "success"; break;
    case KL_ERR_SYSTEM: message = std::strerror(error); break;
    case KL_ERR_LOOKUP: message = "failed to get address info for server"; break;
    case KL_ERR_CONNECT_FAILED: message = "connect failed"; break;
    case KL_ERR_MEMORY: message = "out of memory"; break;
    case KL_ERR_HANDLE: message = "bad server handle"; break;
    case KL_ERR_ARGUMENT: message = "bad argument"; break;
    case KL_ERR_EOF: message = "received unexpected EOF from server"; break;
    case KL_ERR_RESPONSE: message = "unexpected response from server"; break;
    case KL_ERR_TIMEOUT: message = "timed out"; break;
    case KL_ERR_SRV_UNKNOWN_COMMAND: message = "server: unknown command"; break;
    case KL_ERR_SRV_PARSE: message = "server: parse error"; break;
    case KL_ERR_SRV_TOO_LONG: message = "server: command too long"; break;
    case KL_ERR_SRV_INTERNAL: message = "server: internal error"; break;
    case KL_ERR_SRV_HOSTLIST: message = "server: hostlist error"; break;
    case KL_ERR_SRV_IN_PROGRESS: message = "server: command in progress"; break;
    case KL_ERR_SRV_NO_SUCH_NODES: message = "server: no such nodes"; break;
    case KL_ERR_SRV_COMMAND_ERRORS: message = "server: command completed with errors"; break;
    case KL_ERR_SRV_QUERY_ERRORS: message = "server: query completed with errors"; break;
    case KL_ERR_SRV_NOT_IMPLEMENTED: message = "server: not implemented by device"; break;
    default: return buf;
    }
    if (len >= 1) {
        std::strncpy(buf, message, static_cast<std::size_t>(len) - 1);
        buf[len - 1] = '\0';
    }
    errno = error;
    return buf;
}

}  // extern "C"
