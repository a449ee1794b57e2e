// The connection and its line protocol, inside the library.
//
// A request is one command line, "<command>\r\n", written whole to the socket,
// then one response read up to the prompt "kelvaron> ": its lines (each ended
// by CR LF) are split into a string_list, last received first, and the
// response is judged by its first line, in order of arrival, whose code is a
// success code (1, 101 to 105: result 0) or a server error code (201 to 205,
// 208 to 211, 213: that code); with neither, or with no line, the result is 8.
//
// A handle with a limit bounds each request, from its first byte sent to its
// prompt read; its socket stays blocking, and the socket's own receive and
// send time-outs bound each read and write by the time left. A signal ends a
// blocking read or write only without a limit. A request that ends before its
// response is whole (time-out, failed or interrupted read or write, end of
// file, no memory to grow the buffer) marks the handle ended: later requests
// fail at once with KL_ERR_SYSTEM (errno ENOTCONN) and send nothing.
#pragma once

#include "kelvaron.h"
#include "string_list.h"

#include <cstddef>

struct kl_connection {
    int fd;               // the connected stream socket
    int limit;            // milliseconds allowed per request; 0: none
    bool ended;           // an exchange broke off midway: the socket is out of step
    int receive_timeout;  // milliseconds of SO_RCVTIMEO on the socket; 0: none
    int send_timeout;     // milliseconds of SO_SNDTIMEO on the socket; 0: none
};

namespace kelvaron::impl {

/// Size of each step of the receive buffer; a command line is at most this
/// less CR, LF and a NUL.
inline constexpr std::size_t buffer_step = 131072;

/// Sends command, whose one "%s" (if any) is replaced by argument (null for a
/// command without one), reads and judges the response. On 0 with lines given
/// the caller owns the (never empty) line list; otherwise it is destroyed.
/// An argument holding CR or LF, or a line longer than 131069 characters
/// without CR LF, gives 6 with nothing sent; so does a null argument for a
/// command with "%s". An ended handle gives 1 (ENOTCONN) with nothing sent.
int _server_command(kl_connection *handle, const char *command, const char *argument,
                    string_list *lines) noexcept;

/// Where a server text points (see kl_connect): host and service, each in
/// the text itself, in *copy (which the caller frees) or a default. 0, or 4
/// when the copy cannot be made.
int _split_server(const char *text, const char **host, const char **service, char **copy) noexcept;

/// Splits a complete response of size bytes (up to and including its prompt)
/// into lines and judges it, as a request does once the prompt has arrived.
/// lines may be null.
int _split_response(const char *data, std::size_t size, string_list *lines) noexcept;

}  // namespace kelvaron::impl
