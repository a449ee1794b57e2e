// SPDX-License-Identifier: MIT
// Connecting, disconnecting, result messages, and stepping a request on the
// wire.
#include "server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace kelvaron::impl {

deadline::deadline(int milliseconds) noexcept
{
    if (milliseconds <= 0)
        return;
    clock_gettime(CLOCK_MONOTONIC, &end_);
    end_.tv_sec += milliseconds / 1000;
    end_.tv_nsec += milliseconds % 1000 * 1000000L;
    if (end_.tv_nsec >= 1000000000L) {
        end_.tv_nsec -= 1000000000L;
        ++end_.tv_sec;
    }
    set_ = true;
}

int deadline::left() const noexcept
{
    if (!set_)
        return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns =
        (static_cast<long long>(end_.tv_sec) - now.tv_sec) * 1000000000LL + (end_.tv_nsec - now.tv_nsec);
    return ns <= 0 ? 0 : static_cast<int>((ns + 999999) / 1000000);
}

namespace {

// How long kl_disconnect waits for the answer to "quit" when the handle has
// no limit of its own.
constexpr int quit_limit = 5000;

bool would_block()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Frees what the request holds and makes the handle idle; errno is kept.
void clear(kl_connection *handle)
{
    const int error = errno;
    request &w = handle->work;
    std::free(w.line);
    reply_end(w.answer, &handle->spare);
    kl_node_iterator_destroy(w.iterator);
    if (w.addresses != nullptr)
        freeaddrinfo(w.addresses);
    w = request{};
    errno = error;
}

// Closes the socket that fd replaced, if it is still open; errno is kept.
void close_old(kl_connection *handle)
{
    if (handle->old_fd >= 0) {
        const int error = errno;
        close(handle->old_fd);
        handle->old_fd = -1;
        errno = error;
    }
}

// Closes and frees a handle; null does nothing.
void destroy(kl_connection *handle)
{
    if (handle == nullptr)
        return;
    const int error = errno;
    clear(handle);
    buffer_free(handle->spare);
    close_old(handle);
    if (handle->fd >= 0)
        close(handle->fd);
    handle->~kl_connection();
    std::free(handle);
    errno = error;
}

// Makes the request's line from command with argument in place of its
// "%s"; see _start_command for the refusals.
int make_line(request &w, const char *command, const char *argument)
{
    const char *hole = std::strstr(command, "%s");
    if (hole == nullptr)
        argument = "";
    if (argument == nullptr || std::strpbrk(argument, "\r\n") != nullptr)
        return KL_ERR_ARGUMENT;
    const std::size_t head = hole != nullptr ? static_cast<std::size_t>(hole - command) : std::strlen(command);
    const std::size_t middle = std::strlen(argument);
    const char *tail = hole != nullptr ? hole + 2 : command + head;
    const std::size_t rest = std::strlen(tail);
    if (head + middle + rest > command_limit)
        return KL_ERR_ARGUMENT;
    w.line_size = head + middle + rest + 2;
    w.line = static_cast<char *>(std::malloc(w.line_size));
    if (w.line == nullptr)
        return KL_ERR_MEMORY;
    char *p = w.line;
    std::memcpy(p, command, head);
    std::memcpy(p += head, argument, middle);
    std::memcpy(p += middle, tail, rest);
    std::memcpy(p + rest, "\r\n", 2);
    // A status request looks for its node text, as sent, in the reply.
    w.answer.node = w.line + head;
    w.answer.node_size = middle;
    return KL_OK;
}

// Readies the handle's request to send command (or, with null, only to read
// a response: the greeting), reading what keep says: KL_OK or KL_ERR_MEMORY.
int begin_exchange(kl_connection *handle, const char *command, keep what)
{
    request &w = handle->work;
    std::free(w.line);
    w.line = nullptr;
    w.line_size = w.sent = 0;
    reply_end(w.answer, &handle->spare);
    if (!reply_begin(w.answer, what, nullptr, 0, &handle->spare))
        return KL_ERR_MEMORY;
    if (command != nullptr) {
        if (make_line(w, command, nullptr) != KL_OK)
            return KL_ERR_MEMORY;
        w.now = stage::sending;
    } else {
        w.now = stage::receiving;
    }
    return KL_OK;
}

// The socket of an attempt has connected: the greeting is read next,
// within the connect's limit.
int connected(kl_connection *handle)
{
    request &w = handle->work;
    freeaddrinfo(w.addresses);
    w.addresses = w.next_address = nullptr;
    w.until = deadline(w.attempt_limit);
    w.next = then::send_exprange;
    return begin_exchange(handle, nullptr, keep::verdict);
}

// Starts the next attempt: a socket for the next address that can have one,
// its connect started. The socket it replaces stays open (old_fd) until the
// next step. KL_IN_PROGRESS, or, with no address left, the connect's
// failure (errno the last attempt's error).
int next_attempt(kl_connection *handle)
{
    request &w = handle->work;
    for (addrinfo *a; (a = w.next_address) != nullptr;) {
        w.next_address = a->ai_next;
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            w.attempt_error = errno;
            continue;
        }
        if (handle->fd >= 0) {
            close_old(handle);
            handle->old_fd = handle->fd;
        }
        handle->fd = fd;
        handle->fresh = true;
        w.until = deadline(w.attempt_limit);
        // A connect that fails at once is taken as failed by the next step:
        // the caller watches this socket (which polls as ready) meanwhile.
        w.attempt_failed = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (w.attempt_failed == EINPROGRESS || w.attempt_failed == EINTR)
            w.attempt_failed = 0;
        return KL_IN_PROGRESS;
    }
    errno = w.attempt_error;
    return w.attempt_timed_out ? KL_ERR_TIMEOUT : KL_ERR_CONNECT_FAILED;
}

// Goes on connecting: the attempt under way, or the next address. KL_OK once
// connected, KL_IN_PROGRESS with *wants (with a new socket: handle->fresh),
// or the connect's failure.
int advance_connect(kl_connection *handle, int *wants)
{
    request &w = handle->work;
    int error = w.attempt_failed;
    if (error == 0) {
        pollfd ready{handle->fd, POLLOUT, 0};
        int n;
        while ((n = poll(&ready, 1, 0)) < 0 && errno == EINTR) {
        }
        socklen_t size = sizeof error;
        if (n == 0 && !w.until.passed()) {
            *wants = KL_WANT_WRITE;
            return KL_IN_PROGRESS;
        }
        if (n == 0) {
            w.attempt_timed_out = true;
            error = ETIMEDOUT;
        } else if (n < 0 || getsockopt(handle->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        } else if (error == 0) {
            return connected(handle);
        }
    }
    w.attempt_error = error;
    const int r = next_attempt(handle);
    *wants = KL_WANT_WRITE;
    return r;
}

// Does what the socket allows of the request without waiting: KL_IN_PROGRESS
// with *wants, or the request's end. Every failure of the exchange itself
// ends the connection.
int advance(kl_connection *handle, int *wants)
{
    request &w = handle->work;
    for (;;) {
        if (w.now == stage::connecting) {
            if (const int r = advance_connect(handle, wants); r != KL_OK)
                return r;
            continue;
        }
        if (w.until.passed()) {
            handle->ended = true;
            return KL_ERR_TIMEOUT;
        }
        if (w.now == stage::sending) {
            // MSG_NOSIGNAL: a peer that has gone gives EPIPE here instead of
            // a SIGPIPE that would end the application.
            const ssize_t n = send(handle->fd, w.line + w.sent, w.line_size - w.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && would_block()) {
                *wants = KL_WANT_WRITE;
                return KL_IN_PROGRESS;
            }
            if (n < 0) {
                handle->ended = true;
                return KL_ERR_SYSTEM;
            }
            w.sent += static_cast<std::size_t>(n);
            if (w.sent < w.line_size)
                continue;
            // The answer cannot have come yet: wait for it before reading.
            w.now = stage::receiving;
            *wants = KL_WANT_READ;
            return KL_IN_PROGRESS;
        }
        std::size_t room = 0;
        char *space = reply_space(w.answer, handle->reply_limit, &room);
        if (space == nullptr) {
            handle->ended = true;
            return KL_ERR_MEMORY;
        }
        const ssize_t n = recv(handle->fd, space, room, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && would_block()) {
            *wants = KL_WANT_READ;
            return KL_IN_PROGRESS;
        }
        if (n <= 0) {
            handle->ended = true;
            return n == 0 ? KL_ERR_EOF : KL_ERR_SYSTEM;
        }
        const int r = reply_take(w.answer, static_cast<std::size_t>(n), handle->reply_limit);
        if (r == KL_IN_PROGRESS)
            continue;
        if (r == KL_ERR_TOO_LARGE)
            handle->ended = true;
        if (r == KL_OK && w.next == then::send_exprange) {
            w.next = then::finish_connect;
            if (begin_exchange(handle, "exprange", keep::verdict) != KL_OK)
                return KL_ERR_MEMORY;
            continue;
        }
        return r;
    }
}

// Ends the request with result: the places written on success, everything
// freed; a connect that failed closes its socket.
int finish(kl_connection *handle, int result)
{
    request &w = handle->work;
    const bool connecting = w.now == stage::connecting || w.next != then::done;
    // The answer to "quit" only has to come, or the server to close.
    if (w.quitting && result != KL_ERR_TIMEOUT && result != KL_ERR_SYSTEM && result != KL_ERR_MEMORY)
        result = KL_OK;
    if (result == KL_OK && w.state_out != nullptr)
        *w.state_out = w.answer.off ? KL_POWER_OFF : w.answer.on ? KL_POWER_ON : KL_POWER_UNKNOWN;
    // Per-node statuses that end in "completed with errors" are kept too:
    // the states that did come (unless some could not be kept).
    const bool partial = (result == KL_ERR_SRV_COMMAND_ERRORS || result == KL_ERR_SRV_QUERY_ERRORS) &&
                         w.answer.what == keep::statuses && !w.answer.out_of_memory;
    if ((result == KL_OK || partial) && w.iterator != nullptr) {
        w.iterator->names = reply_entries(w.answer);
        iterator_at(*w.iterator, w.iterator->names.first);
        if (w.iterator_out != nullptr) {
            *w.iterator_out = w.iterator;
            w.iterator = nullptr;
        }
    }
    if (connecting && result != KL_OK)
        handle->ended = true;  // the socket stays open for a caller still watching it
    clear(handle);
    return result;
}

}  // namespace

int _start_command(kl_connection *handle, const char *command, const char *argument, keep what,
                   kl_power_state *state, kl_node_iterator **iterator) noexcept
{
    request &w = handle->work;
    if (w.now != stage::idle)
        return KL_ERR_BUSY;
    request next;
    int result = make_line(next, command, argument);
    if (result == KL_OK && handle->ended)
        result = KL_ERR_CLOSED;
    // Everything is allocated before anything is sent: running out of
    // memory sends nothing and keeps the connection in step.
    if (result == KL_OK && !reply_begin(next.answer, what, next.answer.node, next.answer.node_size, &handle->spare))
        result = KL_ERR_MEMORY;
    if (result == KL_OK && (what == keep::names || what == keep::statuses) &&
        (next.iterator = static_cast<kl_node_iterator *>(std::calloc(1, sizeof(kl_node_iterator)))) == nullptr)
        result = KL_ERR_MEMORY;
    if (result != KL_OK) {
        std::free(next.line);
        reply_end(next.answer, &handle->spare);
        std::free(next.iterator);
        return result;
    }
    next.now = stage::sending;
    next.until = deadline(handle->limit);
    next.state_out = state;
    next.iterator_out = iterator;
    w = next;
    handle->wants = KL_WANT_WRITE;
    return KL_IN_PROGRESS;
}

int _finish(kl_connection *handle) noexcept
{
    int result;
    do
        result = kl_step(handle, -1, nullptr);
    while (result == KL_IN_PROGRESS);
    return result;
}

kl_connection *_connection_on(int fd) noexcept
{
    void *place = std::malloc(sizeof(kl_connection));
    if (place == nullptr)
        return nullptr;
    auto *handle = new (place) kl_connection{};
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    handle->fd = fd;
    handle->owner = getpid();
    return handle;
}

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

}  // namespace kelvaron::impl

using namespace kelvaron::impl;

extern "C" {

kl_result kl_connect_start(const char *server, void *, kl_connection **handle, int flags, int milliseconds) noexcept
{
    if (handle == nullptr || milliseconds < 0)
        return KL_ERR_ARGUMENT;
    kl_connection *connection = _connection_on(-1);
    if (connection == nullptr)
        return KL_ERR_MEMORY;
    connection->limit = milliseconds;
    request &w = connection->work;
    const char *host = nullptr;
    const char *service = nullptr;
    char *copy = nullptr;
    int result = _split_server(server, &host, &service, &copy);
    if (result == KL_OK) {
        addrinfo hints{};
        hints.ai_family = (flags & KL_USE_IPV6) != 0 ? AF_INET6 : AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        result = getaddrinfo(host, service, &hints, &w.addresses) == 0 ? KL_IN_PROGRESS : KL_ERR_LOOKUP;
        if (result != KL_IN_PROGRESS)
            w.addresses = nullptr;
    }
    std::free(copy);
    if (result != KL_IN_PROGRESS) {
        destroy(connection);
        return result;
    }
    w.next_address = w.addresses;
    w.attempt_limit = milliseconds;
    w.now = stage::connecting;
    // The first attempt's socket, to be watched from now on.
    if (next_attempt(connection) != KL_IN_PROGRESS) {
        destroy(connection);
        return KL_ERR_CONNECT_FAILED;
    }
    connection->fresh = false;
    connection->wants = KL_WANT_WRITE | KL_WANT_NEW_SOCKET;
    *handle = connection;
    return KL_IN_PROGRESS;
}

kl_result kl_connect(const char *server, void *reserved, kl_connection **handle, int flags) noexcept
{
    return kl_connect_timeout(server, reserved, handle, flags, 0);
}

kl_result kl_connect_timeout(const char *server, void *reserved, kl_connection **handle, int flags,
                             int milliseconds) noexcept
{
    kl_connection *connection = nullptr;
    int result = kl_connect_start(server, reserved, handle != nullptr ? &connection : nullptr, flags, milliseconds);
    if (result == KL_IN_PROGRESS)
        result = _finish(connection);
    if (result == KL_OK)
        *handle = connection;
    else
        destroy(connection);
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

kl_result kl_set_reply_limit(kl_connection *handle, size_t bytes) noexcept
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    handle->reply_limit = bytes;
    return KL_OK;
}

kl_result kl_disconnect_start(kl_connection *handle) noexcept
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    if (handle->work.now != stage::idle)
        return KL_ERR_BUSY;
    // Only the process that connected says goodbye: a child's handle is a
    // copy of its parent's, on the same connection.
    if (handle->ended || handle->owner != getpid())
        return KL_OK;
    const int limit = handle->limit;
    handle->limit = limit > 0 ? limit : quit_limit;
    const int result = _start_command(handle, "quit", nullptr, keep::verdict, nullptr, nullptr);
    handle->limit = limit;
    // Whatever comes of it, the connection is over; without the memory to
    // send "quit" there is nothing to wait for.
    handle->ended = true;
    handle->work.quitting = result == KL_IN_PROGRESS;
    return result == KL_IN_PROGRESS ? KL_IN_PROGRESS : KL_OK;
}

void kl_disconnect(kl_connection *handle) noexcept
{
    if (handle != nullptr && !handle->ended && kl_disconnect_start(handle) == KL_IN_PROGRESS)
        _finish(handle);
    destroy(handle);
}

kl_result kl_step(kl_connection *handle, int milliseconds, int *wants) noexcept
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    close_old(handle);  // the caller was told of its replacement by the last step
    request &w = handle->work;
    if (w.now == stage::idle)
        return KL_ERR_ARGUMENT;
    const deadline mine(milliseconds > 0 ? milliseconds : 0);
    for (;;) {
        int want = KL_WANT_READ;
        const int result = advance(handle, &want);
        if (result != KL_IN_PROGRESS)
            return finish(handle, result);
        // A new socket is reported at once: the caller must watch it
        // instead of the old one before anything is waited for.
        const bool fresh = handle->fresh;
        handle->fresh = false;
        handle->wants = want | (fresh ? KL_WANT_NEW_SOCKET : 0);
        if (wants != nullptr)
            *wants = handle->wants;
        if (fresh || milliseconds == 0)
            return KL_IN_PROGRESS;
        int bound = w.until.left();
        if (milliseconds > 0) {
            const int wait = mine.left();
            if (wait == 0)
                return KL_IN_PROGRESS;
            bound = bound < 0 || wait < bound ? wait : bound;
        }
        pollfd ready{handle->fd, static_cast<short>(want == KL_WANT_READ ? POLLIN : POLLOUT), 0};
        if (poll(&ready, 1, bound) < 0) {
            if (errno == EINTR)
                return KL_IN_PROGRESS;
            handle->ended = true;
            return finish(handle, KL_ERR_SYSTEM);
        }
    }
}

int kl_socket(const kl_connection *handle) noexcept
{
    return handle != nullptr ? handle->fd : -1;
}

int kl_wants(const kl_connection *handle) noexcept
{
    return handle != nullptr && handle->work.now != stage::idle ? handle->wants : 0;
}

int kl_time_left(const kl_connection *handle) noexcept
{
    return handle != nullptr && handle->work.now != stage::idle ? handle->work.until.left() : -1;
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
    case KL_ERR_TOO_LARGE: message = "response too large"; break;
    case KL_IN_PROGRESS: message = "in progress"; break;
    case KL_ERR_BUSY: message = "request in progress"; break;
    case KL_ERR_CLOSED: message = "connection closed after an earlier failure"; break;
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
