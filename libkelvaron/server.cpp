// Connecting, disconnecting, result messages, and one request on the wire.
#include "server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvaron::impl {

namespace {

constexpr char prompt[] = "kelvaron> ";
constexpr std::size_t prompt_size = sizeof prompt - 1;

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

// Writes all of line; false when a write fails. MSG_NOSIGNAL: a peer that has
// gone gives EPIPE here instead of a SIGPIPE that would end the application.
bool send_all(int fd, const char *line, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, line, size, MSG_NOSIGNAL);
        if (n < 0)
            return false;
        line += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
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

int _server_recv_response(kl_connection *handle, string_list *lines) noexcept
{
    char *buffer = nullptr;
    std::size_t room = 0;
    std::size_t received = 0;
    for (;;) {
        if (received == room) {
            auto *grown = static_cast<char *>(std::realloc(buffer, room + buffer_step));
            if (grown == nullptr) {
                std::free(buffer);
                return KL_ERR_MEMORY;
            }
            buffer = grown;
            room += buffer_step;
        }
        const ssize_t n = recv(handle->fd, buffer + received, room - received, 0);
        if (n <= 0) {
            std::free(buffer);
            return n == 0 ? KL_ERR_EOF : KL_ERR_SYSTEM;
        }
        received += static_cast<std::size_t>(n);
        // Only the end of what has arrived counts: a prompt with bytes after
        // it does not end the response.
        if (received >= prompt_size && std::memcmp(buffer + received - prompt_size, prompt, prompt_size) == 0)
            break;
    }
    const int result = _split_response(buffer, received, lines);
    std::free(buffer);
    return result;
}

int _server_command(kl_connection *handle, const char *command, const char *argument,
                    string_list *lines) noexcept
{
    const char *hole = std::strstr(command, "%s");
    if (hole == nullptr || argument == nullptr)
        argument = "";
    if (std::strpbrk(argument, "\r\n") != nullptr)
        return KL_ERR_ARGUMENT;

    // The line, its CR LF and a NUL fit the buffer, or nothing is sent: a
    // command never goes out cut short.
    char line[buffer_step];
    const std::size_t head = hole != nullptr ? static_cast<std::size_t>(hole - command) : std::strlen(command);
    const std::size_t middle = std::strlen(argument);
    const char *tail = hole != nullptr ? hole + 2 : command + head;
    const std::size_t rest = std::strlen(tail);
    if (head + middle + rest > buffer_step - 3)
        return KL_ERR_ARGUMENT;
    char *p = line;
    std::memcpy(p, command, head);
    p += head;
    std::memcpy(p, argument, middle);
    p += middle;
    std::memcpy(p, tail, rest);
    p += rest;
    *p++ = '\r';
    *p++ = '\n';
    *p = '\0';

    if (!send_all(handle->fd, line, static_cast<std::size_t>(p - line)))
        return KL_ERR_SYSTEM;
    return _server_recv_response(handle, lines);
}

}  // namespace kelvaron::impl

using namespace kelvaron::impl;

extern "C" {

int kl_connect(const char *server, void *, kl_connection **handle, int flags) noexcept
{
    if (handle == nullptr)
        return KL_ERR_ARGUMENT;
    auto *connection = static_cast<kl_connection *>(std::malloc(sizeof(kl_connection)));
    if (connection == nullptr)
        return KL_ERR_MEMORY;

    // The server text is used whole; its first ':' splits host from service.
    const char *host = server != nullptr ? server : "localhost";
    const char *service = "10101";
    char *host_copy = nullptr;
    if (const char *colon = std::strchr(host, ':'); colon != nullptr) {
        const std::size_t length = static_cast<std::size_t>(colon - host);
        host_copy = static_cast<char *>(std::malloc(length + 1));
        if (host_copy == nullptr) {
            std::free(connection);
            return KL_ERR_MEMORY;
        }
        std::memcpy(host_copy, host, length);
        host_copy[length] = '\0';
        host = host_copy;
        service = colon + 1;
    }

    addrinfo hints{};
    hints.ai_family = (flags & KL_USE_IPV6) != 0 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int looked_up = getaddrinfo(host, service, &hints, &found);
    std::free(host_copy);
    if (looked_up != 0) {
        std::free(connection);
        return KL_ERR_LOOKUP;
    }

    int fd = -1;
    for (const addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        std::free(connection);
        return KL_ERR_CONNECT_FAILED;
    }
    connection->fd = fd;

    int result = _server_recv_response(connection, nullptr);
    if (result == KL_OK)
        result = _server_command(connection, "exprange", nullptr, nullptr);
    if (result != KL_OK) {
        close(fd);
        std::free(connection);
        return result;
    }
    *handle = connection;
    return KL_OK;
}

void kl_disconnect(kl_connection *handle) noexcept
{
    if (handle == nullptr)
        return;
    _server_command(handle, "quit", nullptr, nullptr);
    close(handle->fd);
    std::free(handle);
}

char *kl_strerror(int code, char *buf, int len) noexcept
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
