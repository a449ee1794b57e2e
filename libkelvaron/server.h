// The connection and its line protocol, inside the library.
//
// A request is one command line, "<command>\r\n", written whole to the socket,
// then one response read up to the prompt "kelvaron> ": its lines (each ended
// by CR LF) are split into a string_list, last received first, and the
// response is judged by its first line, in order of arrival, whose code is a
// success code (1, 101 to 105: result 0) or a server error code (201 to 205,
// 208 to 211, 213: that code); with neither, or with no line, the result is 8.
// Nothing survives from one request to the next.
#pragma once

#include "kelvaron.h"
#include "string_list.h"

#include <cstddef>

struct kl_connection {
    int fd;  // the connected stream socket
};

namespace kelvaron::impl {

/// Size of the command buffer and of each step of the receive buffer.
inline constexpr std::size_t buffer_step = 131072;

/// Sends command, whose one "%s" (if any) is replaced by argument (null for a
/// command without one), reads and judges the response. On 0 with lines given
/// the caller owns the (never empty) line list; otherwise it is destroyed.
/// An argument holding CR or LF, or a line longer than 131069 characters
/// without CR LF, gives 6 with nothing sent; a failed write gives 1.
int _server_command(kl_connection *handle, const char *command, const char *argument,
                    string_list *lines) noexcept;

/// Reads one response up to its prompt and judges it (see above).
int _server_recv_response(kl_connection *handle, string_list *lines) noexcept;

/// Splits a complete response of size bytes into lines and judges it: the
/// second half of _server_recv_response. lines may be null.
int _split_response(const char *data, std::size_t size, string_list *lines) noexcept;

}  // namespace kelvaron::impl
