/* SPDX-License-Identifier: MIT */
/*
 * libkelvaron: a client for the kelvaron power-control server.
 *
 * A connection handle owns one TCP connection to the server. Every request is
 * one command line followed by the reading of the server's whole response (up
 * to its prompt); the response is judged by its first line with a success or
 * server error code, and the request returns a kl_result.
 *
 * Each request exists in two forms. The blocking call (kl_node_status, ...)
 * returns once the request is over. The step form starts the request
 * (kl_node_status_start, ...) and lets the caller advance it with kl_step
 * whenever the connection's socket (kl_socket) is ready, so that one thread
 * with poll, epoll or an event loop can drive many handles; a blocking call
 * is its start and a loop of kl_step. A handle made with kl_connect_timeout,
 * or given a limit with kl_set_timeout, bounds each request in either form. A
 * signal never ends a blocking call: the call goes on once the handler
 * returns (a step that waits returns to its caller instead). A response is at
 * most 256 MiB unless kl_set_reply_limit says otherwise.
 *
 * A request that ends in the middle of an exchange (a time-out, a failed read
 * or write, the server closing, a response over the reply limit) ends the
 * connection: later requests on the handle fail at once with KL_ERR_CLOSED
 * and send nothing, so no request ever reads an answer that belonged to
 * another. A handle carries
 * one request at a time and belongs to the process that connected it: do not
 * use one handle from two threads at once; different handles are
 * independent.
 *
 * The library prints nothing, never ends the process and keeps no global
 * state but one pointer for kelvaron.hpp (kl_cxx_category). Failures reach
 * the caller as result codes only; kl_strerror turns a code into its
 * message. Output places are written only on success, with one
 * exception: per-node statuses that end in "completed with errors" (see
 * kl_node_status_iterator_create).
 *
 * Valid C99 and later and C++98 and later. Link with pkg-config's libkelvaron,
 * or in CMake with find_package(kelvaron) and the target kelvaron::kelvaron.
 */
#ifndef KELVARON_H
#define KELVARON_H

#if defined(KELVARON_BUILDING) && defined(__GNUC__)
#define KL_API __attribute__((visibility("default")))
#else
#define KL_API
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define KL_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define KL_NOEXCEPT throw()
#else
#define KL_NOEXCEPT
#endif

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A connection to the server, known only by pointer. */
typedef struct kl_connection kl_connection;

/* A snapshot of node names (with their power states, for a status
 * iterator), known only by pointer. */
typedef struct kl_node_iterator kl_node_iterator;

/*
 * A result: 0 is success, 1 to 10, 12 and 13 are the library's own failures,
 * 11 says a stepped request goes on, and the server's error numbers (201 and
 * up) are passed through unchanged. An int,
 * so that it holds every code the server may send; the named codes below are
 * int constants. Their values never change.
 */
typedef int kl_result;

enum kl_result_code {
    KL_OK = 0,                        /* the operation succeeded */
    KL_ERR_SYSTEM = 1,                /* a read or write failed; errno tells why */
    KL_ERR_LOOKUP = 2,                /* the server's address could not be looked up */
    KL_ERR_CONNECT_FAILED = 3,        /* no address of the server accepted a connection */
    KL_ERR_MEMORY = 4,                /* an allocation failed */
    KL_ERR_HANDLE = 5,                /* a request was given a null handle */
    KL_ERR_ARGUMENT = 6,              /* no place for the handle, or an unusable argument */
    KL_ERR_EOF = 7,                   /* the server closed the connection mid-response */
    KL_ERR_RESPONSE = 8,              /* a response with no success or server error line */
    KL_ERR_TIMEOUT = 9,               /* the call's time limit passed */
    KL_ERR_TOO_LARGE = 10,            /* a response grew past the reply limit */
    KL_IN_PROGRESS = 11,              /* started, or stepped and not finished: step again */
    KL_ERR_BUSY = 12,                 /* a request is already under way on the handle */
    KL_ERR_CLOSED = 13,               /* the connection ended after an earlier failure */
    KL_ERR_SRV_UNKNOWN_COMMAND = 201, /* server: unknown command */
    KL_ERR_SRV_PARSE = 202,           /* server: parse error */
    KL_ERR_SRV_TOO_LONG = 203,        /* server: command too long */
    KL_ERR_SRV_INTERNAL = 204,        /* server: internal error */
    KL_ERR_SRV_HOSTLIST = 205,        /* server: hostlist error */
    KL_ERR_SRV_IN_PROGRESS = 208,     /* server: command in progress */
    KL_ERR_SRV_NO_SUCH_NODES = 209,   /* server: no such nodes */
    KL_ERR_SRV_COMMAND_ERRORS = 210,  /* server: command completed with errors */
    KL_ERR_SRV_QUERY_ERRORS = 211,    /* server: query completed with errors */
    KL_ERR_SRV_NOT_IMPLEMENTED = 213  /* server: not implemented by device */
};

/* kl_connect flag: look the server up as IPv6 only. Other bits are ignored. */
#define KL_USE_IPV6 1

/* The power state of a node, as kl_node_status reports it: an int holding one
 * of the constants below. */
typedef int kl_power_state;

enum kl_power_state_value {
    KL_POWER_UNKNOWN = 0, /* the reply holds neither the on nor the off line */
    KL_POWER_OFF = 1,     /* the reply holds the node's off line */
    KL_POWER_ON = 2       /* the reply holds the node's on line, not the off line */
};

/*
 * Connects to the server, reads its greeting and sends "exprange".
 *
 * server: "host", "host:service", "[address]" or "[address]:service", used
 *   whole. A text with one colon splits at it (the service after it may be
 *   empty); a text with two or more colons and no brackets, such as "::1" or
 *   "fe80::1%eth0", is a host without a service; brackets enclose an IPv6
 *   address. NULL means "localhost"; no service means "10101". Only read
 *   during the call.
 * reserved: ignored; pass NULL.
 * handle: where the new handle is stored, only when the result is KL_OK. The
 *   handle belongs to the library until kl_disconnect.
 * flags: KL_USE_IPV6 or 0.
 *
 * Returns KL_OK; KL_ERR_ARGUMENT when handle is NULL (nothing else happens);
 * KL_ERR_MEMORY; KL_ERR_LOOKUP; KL_ERR_CONNECT_FAILED, with errno set to the
 * error of the last address tried (ECONNREFUSED, ENETUNREACH, ETIMEDOUT, ...);
 * or the failure of reading the greeting or of the "exprange" request:
 * KL_ERR_SYSTEM, KL_ERR_MEMORY, KL_ERR_EOF, KL_ERR_RESPONSE, KL_ERR_TOO_LARGE
 * or a server error code. On every failure the socket is closed and nothing
 * is stored.
 */
KL_API kl_result kl_connect(const char *server, void *reserved, kl_connection **handle, int flags) KL_NOEXCEPT;

/*
 * kl_connect with a time limit. milliseconds > 0 bounds each connection
 * attempt, and the greeting and "exprange" together (the name lookup takes as
 * long as the system's takes); the handle keeps the limit for its requests
 * and kl_disconnect (see kl_set_timeout). 0 means no limit: exactly
 * kl_connect. Returns what kl_connect does, KL_ERR_ARGUMENT also for a
 * negative limit (nothing else happens), and KL_ERR_TIMEOUT when the limit
 * passed: on the greeting or "exprange", or on an attempt when no address
 * accepted the connection.
 */
KL_API kl_result kl_connect_timeout(const char *server, void *reserved, kl_connection **handle, int flags,
                                    int milliseconds) KL_NOEXCEPT;

/*
 * Sets the limit for each later request on handle, from its first byte sent
 * to its prompt read, and for kl_disconnect: milliseconds > 0, or 0 for none.
 * A request whose limit passes returns KL_ERR_TIMEOUT and ends the
 * connection. Returns KL_OK; KL_ERR_HANDLE for a NULL handle;
 * KL_ERR_ARGUMENT for a negative limit (the limit is unchanged).
 */
KL_API kl_result kl_set_timeout(kl_connection *handle, int milliseconds) KL_NOEXCEPT;

/*
 * Sets the most bytes one response on handle may have, its prompt included
 * (from now on: a response under way is held to it too); 0 for no limit, and
 * every other value as meant (SIZE_MAX, or any value larger than memory can
 * hold, is no practical limit). A new handle allows 268435456 (256 MiB); the
 * greeting and the answer to "exprange" are held to that too. A response that
 * grows past the limit ends its request with KL_ERR_TOO_LARGE and ends the
 * connection. Returns KL_OK, or KL_ERR_HANDLE for a NULL handle.
 */
KL_API kl_result kl_set_reply_limit(kl_connection *handle, size_t bytes) KL_NOEXCEPT;

/*
 * Sends "quit", waits for the answer (and ignores it), closes the socket and
 * frees the handle, whatever the server does. The wait lasts at most the
 * handle's limit, or 5 seconds when it has none. A handle whose connection
 * has ended, whose connect or request is still in progress, or that was
 * connected by another process (a child after fork) is closed and freed at
 * once without sending, so that a child never ends its parent's session;
 * so is one after kl_disconnect_start, finished or not. NULL does nothing. The handle is invalid afterwards; iterators made from
 * it stay valid.
 */
KL_API void kl_disconnect(kl_connection *handle) KL_NOEXCEPT;

/*
 * Writes the message for code into buf and returns buf.
 *
 * At most len - 1 characters of the message are copied (a longer message is
 * cut) and the rest of the len bytes are set to NUL, so the text is always
 * terminated. len <= 0 writes nothing. A code with no message (206, 207, 212,
 * negative values and every other code not named above) leaves buf
 * unchanged. For KL_ERR_SYSTEM the message is strerror(errno) as errno stands
 * when kl_strerror runs: call it before anything else changes errno.
 */
KL_API char *kl_strerror(kl_result code, char *buf, int len) KL_NOEXCEPT;

/*
 * Every request below: KL_ERR_HANDLE for a NULL handle, KL_ERR_ARGUMENT for
 * a NULL node, an empty one or one of white space only (a request naming no
 * node), one holding a CR or an LF, or one making the command line longer
 * than 131069 characters (nothing sent in each case); KL_ERR_BUSY while a
 * request is under way on the handle (see the step interface). After a
 * request ended in the middle of an exchange (KL_ERR_SYSTEM, KL_ERR_EOF,
 * KL_ERR_TIMEOUT, KL_ERR_TOO_LARGE, or KL_ERR_MEMORY while the response was
 * coming), after a failed connect and after kl_disconnect_start, the
 * connection is ended: every later request gives KL_ERR_CLOSED at once and
 * sends nothing; disconnect and connect again.
 */

/*
 * Asks the server for the power state of node ("status <node>").
 *
 * node: the node text sent as it is (a name or any node list the server
 *   accepts). Only lines "303 <node>: off" and "303 <node>: on" that repeat
 *   it exactly count; for the state of each node of a list or range, see
 *   kl_node_status_iterator_create.
 * state: where the state is stored, only when the result is KL_OK; may be
 *   NULL. KL_POWER_UNKNOWN when the reply holds neither line.
 *
 * Returns KL_OK; KL_ERR_HANDLE; KL_ERR_ARGUMENT; KL_ERR_SYSTEM, KL_ERR_MEMORY,
 * KL_ERR_EOF, KL_ERR_RESPONSE, KL_ERR_TIMEOUT, KL_ERR_TOO_LARGE; or a server
 * error code.
 */
KL_API kl_result kl_node_status(kl_connection *handle, const char *node, kl_power_state *state) KL_NOEXCEPT;

/*
 * Switch node on ("on <node>"), off ("off <node>") or power-cycle it
 * ("cycle <node>"). node as for kl_node_status. Returns KL_OK when the reply
 * is decided by a success line, the server error code when it is decided by
 * an error line (for instance KL_ERR_SRV_NO_SUCH_NODES), or a failure as for
 * kl_node_status.
 */
KL_API kl_result kl_node_on(kl_connection *handle, const char *node) KL_NOEXCEPT;
KL_API kl_result kl_node_off(kl_connection *handle, const char *node) KL_NOEXCEPT;
KL_API kl_result kl_node_cycle(kl_connection *handle, const char *node) KL_NOEXCEPT;

/*
 * Asks the server for the names of all its nodes ("nodes") and makes an
 * iterator over copies of them, in the order the server sent them, positioned
 * at the first name.
 *
 * iterator: where the iterator is stored, only when the result is KL_OK; may
 *   be NULL (the request is made and the names dropped). The iterator belongs
 *   to the caller, who destroys it with kl_node_iterator_destroy; it needs no
 *   connection and may outlive the handle.
 *
 * Returns KL_OK; KL_ERR_HANDLE for a NULL handle (nothing sent);
 * KL_ERR_MEMORY; KL_ERR_SYSTEM, KL_ERR_EOF, KL_ERR_RESPONSE, KL_ERR_TIMEOUT,
 * KL_ERR_TOO_LARGE; or a server error code.
 */
KL_API kl_result kl_node_iterator_create(kl_connection *handle, kl_node_iterator **iterator) KL_NOEXCEPT;

/*
 * Asks the server for the power state of each node of nodes ("status
 * <nodes>": a name, a list or a range) and makes an iterator over the
 * reply's per-node lines: every line "303 NAME: WORD" (CR LF ended), in the
 * order received, NAME being the text between "303 " and the line's last
 * ": ". kl_node_next_status gives each NAME with its state. Results,
 * argument checks (those of kl_node_status for nodes) and ownership as for
 * kl_node_iterator_create; a reply with no such line gives an empty
 * iterator. The one exception to "stored only on success": a reply decided
 * by KL_ERR_SRV_COMMAND_ERRORS or KL_ERR_SRV_QUERY_ERRORS ("completed with
 * errors": some node did not answer) stores the iterator too, over the
 * states that did come, and returns that code.
 */
KL_API kl_result kl_node_status_iterator_create(kl_connection *handle, const char *nodes,
                                                kl_node_iterator **iterator) KL_NOEXCEPT;

/* Frees the iterator and its names; every name it handed out becomes invalid.
 * NULL does nothing. */
KL_API void kl_node_iterator_destroy(kl_node_iterator *iterator) KL_NOEXCEPT;

/* Puts the iterator back at its first name. The iterator given here, to
 * kl_node_next and to kl_node_next_status must be one from
 * kl_node_iterator_create or kl_node_status_iterator_create not yet
 * destroyed. */
KL_API void kl_node_iterator_reset(kl_node_iterator *iterator) KL_NOEXCEPT;

/*
 * The next name and moves on; NULL at the end (and again after it). The name
 * is owned by the iterator and valid until the iterator is destroyed.
 */
KL_API const char *kl_node_next(kl_node_iterator *iterator) KL_NOEXCEPT;

/*
 * kl_node_next, and when state is not NULL (and a name is given) the name's
 * power state: KL_POWER_OFF for the word "off", KL_POWER_ON for "on",
 * KL_POWER_UNKNOWN for any other word and for every name of a node-list
 * iterator.
 */
KL_API const char *kl_node_next_status(kl_node_iterator *iterator, kl_power_state *state) KL_NOEXCEPT;

/*
 * A position in an iterator's names that belongs to the caller, for walks
 * that leave the iterator's own position alone: any number of cursors may
 * walk one iterator at once, also in different threads, since walking with
 * a cursor only reads the iterator. Its members are the library's; a cursor
 * set to all zeros ({0}) stands before the first name.
 */
typedef struct kl_node_cursor {
    const void *reserved[3];
} kl_node_cursor;

/*
 * kl_node_next_status from cursor's position in iterator, which it moves
 * on: the next name (NULL at the end, and again after it) and, when state is
 * not NULL and a name is given, its state. The name is the one
 * kl_node_next_status gives, valid until the iterator is destroyed. The
 * cursor must be all zeros or have been moved on only over this iterator.
 */
KL_API const char *kl_node_cursor_next(const kl_node_iterator *iterator, kl_node_cursor *cursor,
                                       kl_power_state *state) KL_NOEXCEPT;

/*
 * The step interface: requests driven by the caller's own waiting.
 *
 * Each request has a start call, taking the blocking call's arguments. It
 * checks them as the blocking call does and returns that call's refusal
 * (nothing sent), or KL_IN_PROGRESS: the request is under way, and kl_step
 * advances it. The places given for the state or iterator are kept and
 * written when the request ends with KL_OK, exactly as the blocking call
 * writes them: they must stay valid until then.
 *
 *     r = kl_node_status_start(handle, "n1", &state);
 *     while (r == KL_IN_PROGRESS) {
 *         r = kl_step(handle, 0, &wants);
 *         if (r == KL_IN_PROGRESS)
 *             wait until kl_socket(handle) is ready as wants says, for at
 *             most kl_time_left(handle) milliseconds (-1: no bound);
 *     }
 *     r is now what kl_node_status would have returned.
 *
 * The limit of the handle (kl_set_timeout) runs from the start call; it is
 * enforced by kl_step, so a caller that waits on its own steps again once
 * kl_time_left has passed. A handle carries one request at a time: a start
 * call, or a blocking call, while a request is under way gives KL_ERR_BUSY
 * and leaves that request as it was. kl_disconnect during a request closes
 * the connection without sending.
 *
 * Right after a start call kl_socket gives the socket to watch and kl_wants
 * what for. The socket is non-blocking from the moment it is made to the
 * moment kl_disconnect closes it. It changes only while connecting (each
 * address tried has its own): the step that goes on to a new socket returns
 * at once with KL_WANT_NEW_SOCKET in wants. The old socket is then still
 * open (so the new one never has its number) and is closed by the next step
 * or by kl_disconnect. A poll loop, which takes kl_socket before each wait,
 * needs to do nothing; an epoll loop removes the old socket from its set and
 * adds the new one; a libuv loop stops (uv_poll_stop) and closes the old
 * socket's uv_poll_t and starts one for the new socket, before stepping
 * again. An edge-triggered loop steps right after each start call and after
 * each wake until the step returns KL_IN_PROGRESS: a step that returns it
 * has left nothing the socket could give or take at that moment.
 */

/* kl_step wants: the socket must be readable, or writable, before the next
 * step can go on. */
#define KL_WANT_READ 1
#define KL_WANT_WRITE 2
/* kl_step wants, beside one of the two: the socket to watch is a new one
 * (kl_socket), not the one the last step or the start call left, even when
 * it has the same number. */
#define KL_WANT_NEW_SOCKET 4

/*
 * Starts connecting (kl_connect_timeout's arguments; 0 milliseconds for no
 * limit). The name lookup is made here and blocks as long as the system's
 * does; a numeric address ("192.0.2.7", "[2001:db8::7]") needs no lookup and
 * returns at once. The first address's socket is made and its connect
 * started here too: kl_socket gives it, and kl_wants gives KL_WANT_WRITE |
 * KL_WANT_NEW_SOCKET. Returns KL_IN_PROGRESS with the new handle stored in
 * *handle; or, with nothing stored, KL_ERR_ARGUMENT, KL_ERR_MEMORY,
 * KL_ERR_LOOKUP, or KL_ERR_CONNECT_FAILED when no address could have a
 * socket (errno says why). kl_step then connects, reads the greeting and
 * sends "exprange", and ends with what kl_connect_timeout returns (errno as
 * it says after KL_ERR_CONNECT_FAILED). After a failure the handle refuses
 * requests (KL_ERR_CLOSED) and keeps its last socket open until
 * kl_disconnect; free it with kl_disconnect in every case. The socket
 * changes while connecting: see KL_WANT_NEW_SOCKET.
 */
KL_API kl_result kl_connect_start(const char *server, void *reserved, kl_connection **handle, int flags,
                                  int milliseconds) KL_NOEXCEPT;

/* The start calls of the requests above: see the step interface. */
KL_API kl_result kl_node_status_start(kl_connection *handle, const char *node, kl_power_state *state) KL_NOEXCEPT;
KL_API kl_result kl_node_on_start(kl_connection *handle, const char *node) KL_NOEXCEPT;
KL_API kl_result kl_node_off_start(kl_connection *handle, const char *node) KL_NOEXCEPT;
KL_API kl_result kl_node_cycle_start(kl_connection *handle, const char *node) KL_NOEXCEPT;
KL_API kl_result kl_node_iterator_create_start(kl_connection *handle, kl_node_iterator **iterator) KL_NOEXCEPT;
KL_API kl_result kl_node_status_iterator_create_start(kl_connection *handle, const char *nodes,
                                                      kl_node_iterator **iterator) KL_NOEXCEPT;

/*
 * Advances the request under way on handle: sends and reads what the socket
 * takes and gives without waiting, and when that does not finish it, waits
 * for the socket at most milliseconds (0: not at all; negative: as long as
 * the request needs, within the handle's limit) and goes on.
 *
 * Returns KL_IN_PROGRESS while the request goes on, with *wants (when wants
 * is not NULL) set to KL_WANT_READ or KL_WANT_WRITE, what the socket must be
 * before the next step can do anything, with KL_WANT_NEW_SOCKET beside it
 * when the socket is a new one (the step then returns at once, whatever
 * milliseconds says). That includes a wait cut short by a signal (errno
 * EINTR): the request goes on with the next step. Otherwise the
 * request is over and the result is the request's own, as its blocking call
 * returns it. KL_ERR_HANDLE for a NULL handle; KL_ERR_ARGUMENT when no
 * request is under way.
 */
KL_API kl_result kl_step(kl_connection *handle, int milliseconds, int *wants) KL_NOEXCEPT;

/* The handle's socket, for the caller's poll, epoll or event loop; -1 for a
 * NULL handle. Only wait on it: reading, writing or closing it breaks the
 * connection. */
KL_API int kl_socket(const kl_connection *handle) KL_NOEXCEPT;

/* What the request under way waits for now, as the last step (or the start
 * call) said: KL_WANT_READ or KL_WANT_WRITE, with KL_WANT_NEW_SOCKET when
 * that call left a socket not reported before; 0 when no request is under
 * way or handle is NULL. */
KL_API int kl_wants(const kl_connection *handle) KL_NOEXCEPT;

/*
 * Starts ending the connection without waiting: sends "quit" and returns
 * KL_IN_PROGRESS while its answer is awaited (kl_step advances it, within
 * the handle's limit, or 5 seconds without one), or KL_OK when nothing is
 * left to wait for (the connection had ended, or belongs to another
 * process). KL_ERR_HANDLE for a NULL handle; KL_ERR_BUSY while another
 * request is under way. kl_disconnect after it, finished or not, closes and
 * frees the handle at once.
 */
KL_API kl_result kl_disconnect_start(kl_connection *handle) KL_NOEXCEPT;

/* Milliseconds (rounded up) until the limit of the request under way passes,
 * 0 once it has: step then, and the step ends it with KL_ERR_TIMEOUT. -1 when
 * no request is under way, the handle has no limit, or handle is NULL. */
KL_API int kl_time_left(const kl_connection *handle) KL_NOEXCEPT;

/*
 * For kelvaron.hpp, which compares error codes by their category's address:
 * the one category object of the process, whatever shared objects include
 * that header and however they are built and loaded. The first call with a
 * candidate that is not NULL makes it the one (and keeps the shared object
 * that holds it loaded for the life of the process); every call returns the
 * one, or NULL while there is none. Programs have no use for it.
 */
KL_API const void *kl_cxx_category(const void *candidate) KL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KELVARON_H */
