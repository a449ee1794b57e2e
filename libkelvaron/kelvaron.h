/*
 * libkelvaron: a client for the kelvaron power-control server.
 *
 * A connection handle owns one TCP connection to the server. Every request is
 * one command line followed by the reading of the server's whole response (up
 * to its prompt); the response is judged by its first line with a success or
 * server error code, and the request returns a kl_result. Calls block; a
 * handle made with kl_connect_timeout, or given a limit with kl_set_timeout,
 * bounds each request, and a signal does not end it. Without a limit, a
 * signal handler installed without SA_RESTART interrupts a request's read or
 * write. A request that ends in the middle of an exchange (a time-out, a
 * failed or interrupted read or write, the server closing) ends the
 * connection: later requests on the handle fail at once and send nothing, so
 * no request ever reads an answer that belonged to another. A handle
 * carries one request at a time: do not use one handle from two threads at
 * once; different handles are independent.
 *
 * The library prints nothing, never ends the process and keeps no global
 * state. Failures reach the caller as result codes only; kl_strerror turns a
 * code into its message. Output places are written only on success.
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

#ifdef __cplusplus
extern "C" {
#endif

/* A connection to the server, known only by pointer. */
typedef struct kl_connection kl_connection;

/* A snapshot of the names of the server's nodes, known only by pointer. */
typedef struct kl_node_iterator kl_node_iterator;

/*
 * A result: 0 is success, 1 to 9 are the library's own failures, and the
 * server's error numbers (201 and up) are passed through unchanged. An int,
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
 * KL_ERR_MEMORY; KL_ERR_LOOKUP; KL_ERR_CONNECT_FAILED; or the failure of
 * reading the greeting or of the "exprange" request: KL_ERR_SYSTEM,
 * KL_ERR_MEMORY, KL_ERR_EOF, KL_ERR_RESPONSE or a server error code. On every
 * failure the socket is closed and nothing is stored.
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
 * Sends "quit", waits for the answer (and ignores it), closes the socket and
 * frees the handle, whatever the server does. The wait lasts at most the
 * handle's limit, or 5 seconds when it has none; a handle whose connection
 * has ended is closed and freed at once, without sending. NULL does nothing.
 * The handle is invalid afterwards; iterators made from it stay valid.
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
 * a NULL node, one holding a CR or an LF, or one making the command line
 * longer than 131069 characters (nothing sent in each case). After a request
 * ended in the middle of an exchange (KL_ERR_SYSTEM, KL_ERR_EOF,
 * KL_ERR_TIMEOUT, or KL_ERR_MEMORY while the response was still arriving) the
 * connection is ended: every later request gives KL_ERR_SYSTEM with errno
 * ENOTCONN at once and sends nothing; disconnect and connect again.
 */

/*
 * Asks the server for the power state of node ("status <node>").
 *
 * node: the node text sent as it is (a name or any node list the server
 *   accepts). Only lines "303 <node>: off" and "303 <node>: on" that repeat
 *   it exactly count.
 * state: where the state is stored, only when the result is KL_OK; may be
 *   NULL. KL_POWER_UNKNOWN when the reply holds neither line.
 *
 * Returns KL_OK; KL_ERR_HANDLE; KL_ERR_ARGUMENT; KL_ERR_SYSTEM, KL_ERR_MEMORY,
 * KL_ERR_EOF, KL_ERR_RESPONSE, KL_ERR_TIMEOUT; or a server error code.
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
 * KL_ERR_MEMORY (also before anything is sent); KL_ERR_SYSTEM, KL_ERR_EOF,
 * KL_ERR_RESPONSE, KL_ERR_TIMEOUT; or a server error code.
 */
KL_API kl_result kl_node_iterator_create(kl_connection *handle, kl_node_iterator **iterator) KL_NOEXCEPT;

/* Frees the iterator and its names; every name it handed out becomes invalid.
 * NULL does nothing. */
KL_API void kl_node_iterator_destroy(kl_node_iterator *iterator) KL_NOEXCEPT;

/* Puts the iterator back at its first name. The iterator given here and to
 * kl_node_next must be one from kl_node_iterator_create not yet destroyed. */
KL_API void kl_node_iterator_reset(kl_node_iterator *iterator) KL_NOEXCEPT;

/*
 * The next name and moves on; NULL at the end (and again after it). The name
 * is owned by the iterator and valid until the iterator is destroyed.
 */
KL_API const char *kl_node_next(kl_node_iterator *iterator) KL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KELVARON_H */
