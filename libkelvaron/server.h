/* SPDX-License-Identifier: MIT */
// The connection and its requests, inside the library.
//
// A request is one command line, "<command>\r\n", written whole to the socket,
// then one response read up to its prompt (reply.h). It is a small state
// machine in the handle, advanced by kl_step: each step sends and receives
// what the socket takes and gives without waiting, then waits (poll) as long
// as its caller allows; the blocking calls are a start and steps that wait
// within the request's limit. The socket is non-blocking from the moment it
// is made to the moment it is closed, so a caller's event loop is never
// handed a descriptor that blocks. A signal that interrupts a wait ends the
// step (KL_IN_PROGRESS), not the request.
//
// Connecting tries the server's addresses in turn, each with a socket of its
// own. A socket the caller may be watching is never closed under it: when an
// attempt fails, the next attempt's socket is made while the old one is
// still open (so it never gets the old one's number), the step returns at
// once with KL_WANT_NEW_SOCKET, and the next step (or kl_disconnect) closes
// the old one.
//
// A handle with a limit bounds each request from its start to its prompt
// read; a step never waits past it. A request that ends before its response
// is whole (time-out, failed read or write, end of file, no memory to grow
// the buffer, a response over the reply limit), a connect that failed and a
// "quit" sent mark the handle ended: later requests fail at once with
// KL_ERR_CLOSED and send nothing. The socket stays open until kl_disconnect.
#pragma once

#include "kelvaron.h"
#include "reply.h"

#include <cstddef>
#include <ctime>
#include <sys/types.h>

struct addrinfo;

namespace kelvaron::impl {

/// The longest command line, without its CR LF.
inline constexpr std::size_t command_limit = 131069;
/// The reply limit of a new handle.
inline constexpr std::size_t default_reply_limit = std::size_t{256} << 20;

/// The end of a time limit on the monotonic clock, or none.
class deadline {
public:
    /// No limit.
    deadline() noexcept = default;
    /// milliseconds from now; none when milliseconds is 0.
    explicit deadline(int milliseconds) noexcept;
    /// Milliseconds left, rounded up; 0 once passed; -1 with no limit.
    int left() const noexcept;
    bool passed() const noexcept { return left() == 0; }

private:
    bool set_ = false;
    timespec end_{};
};

enum class stage : unsigned char {
    idle,        // no request under way
    connecting,  // an attempt to connect is under way
    sending,     // the command line is going out
    receiving,   // the response is coming in
};

/// What a connect does once a response has been read.
enum class then : unsigned char { done, send_exprange, finish_connect };

struct request {
    stage now = stage::idle;
    then next = then::done;
    deadline until;
    char *line = nullptr;  // the command line with its CR LF
    std::size_t line_size = 0;
    std::size_t sent = 0;
    reply answer;
    kl_power_state *state_out = nullptr;
    kl_node_iterator **iterator_out = nullptr;
    kl_node_iterator *iterator = nullptr;  // names, statuses: made at the start
    // Connecting: the addresses, the next one to try, the limit of each
    // attempt, the error of the last one and whether one ran out of time.
    addrinfo *addresses = nullptr;
    addrinfo *next_address = nullptr;
    int attempt_limit = 0;
    int attempt_error = 0;
    bool attempt_timed_out = false;
    int attempt_failed = 0;  // the error of the attempt's connect when it failed at once; 0: none
    bool quitting = false;  // the request is the "quit" of disconnecting: its answer is not judged
};

}  // namespace kelvaron::impl

struct kl_connection {
    int fd = -1;  // the stream socket to watch; -1 before one is made
    int old_fd = -1;  // the socket replaced by fd, open until the next step
    bool fresh = false;  // fd is new since the caller was last told (KL_WANT_NEW_SOCKET)
    pid_t owner = 0;  // the process that connected
    int limit = 0;    // milliseconds allowed per request; 0: none
    std::size_t reply_limit = kelvaron::impl::default_reply_limit;
    bool ended = false;  // an exchange broke off midway: the socket is out of step
    int wants = 0;  // what the request under way waits for (kl_wants)
    kelvaron::impl::request work;
    kelvaron::impl::buffer spare;  // the receive buffer between requests
};

namespace kelvaron::impl {

/// Starts the request command, whose one "%s" (if any) is replaced by
/// argument (null for a command without one), reading what keep says of the
/// response; the places are written when it ends with 0. KL_IN_PROGRESS, or
/// the refusal: 6 for an argument holding CR or LF, a null argument for a
/// command with "%s", or a line longer than command_limit; 12 while a request
/// is under way; 13 on an ended handle; 4. Nothing sent in each
/// case. The node text of a status request is the argument.
int _start_command(kl_connection *handle, const char *command, const char *argument, keep what,
                   kl_power_state *state, kl_node_iterator **iterator) noexcept;

/// Steps until the request started is over: its result.
int _finish(kl_connection *handle) noexcept;

/// A handle on an already connected socket, as after kl_connect (for the
/// fuzz target), which becomes non-blocking; null when out of memory.
kl_connection *_connection_on(int fd) noexcept;

/// Where a server text points (see kl_connect): host and service, each in
/// the text itself, in *copy (which the caller frees) or a default. 0, or 4
/// when the copy cannot be made.
int _split_server(const char *text, const char **host, const char **service, char **copy) noexcept;

}  // namespace kelvaron::impl
