/*
 * libkelvaron: a client for the kelvaron power-control server.
 *
 * A connection handle owns one TCP connection to the server. Every request is
 * one command line followed by the reading of the server's whole response (up
 * to its prompt); the response is judged by its first line with a success or
 * server error code, and the request returns a kl_result. Calls block, with no
 * time-out. A handle carries one request at a time: do not use one handle from
 * two threads at once; different handles are independent.
 *
 * The library prints nothing, never ends the process and keeps no global
 * state. Failures reach the caller as result codes only; kl_strerror turns a
 * code into its message. Output places are written only on success.
 *
 * Valid C99 and C++. Link with pkg-config's libkelvaron, or in CMake with
 * find_package(kelvaron) and the target kelvaron::kelvaron.
 */
#ifndef KELVARON_H
#define KELVARON_H

#if defined(KELVARON_BUILDING) && defined(__GNUC__)
#define KL_API __attribute__((visibility("default")))
#else
#define KL_API
#endif

#ifdef __cplusplus
#define KL_NOEXCEPT noexcept
extern "C" {
#else
#define KL_NOEXCEPT
#endif

/* A connection to the server, known only by pointer. */
typedef struct kl_connection kl_connection;

/* A snapshot of the names of the server's nodes, known only by pointer. */
typedef struct kl_node_iterator kl_node_iterator;

/*
 * Result codes. 0 is success, 1 to 8 are the library's own failures, and the
 * server's error numbers (201 and up) are passed through unchanged. The values
 * never change.
 */
typedef enum kl_result {
    KL_OK = 0,                        /* the operation succeeded */
    KL_ERR_SYSTEM = 1,                /* a read or write failed; errno tells why */
    KL_ERR_LOOKUP = 2,                /* the server's address could not be looked up */
    KL_ERR_CONNECT_FAILED = 3,        /* no address of the server accepted a connection */
    KL_ERR_MEMORY = 4,                /* an allocation failed */
    KL_ERR_HANDLE = 5,                /* a request was given a null handle */
    KL_ERR_ARGUMENT = 6,              /* no place for the handle, or an unusable argument */
    KL_ERR_EOF = 7,                   /* the server closed the connection mid-response */
    KL_ERR_RESPONSE = 8,              /* a response with no success or server error line */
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
} kl_result;

/* kl_connect flag: look the server up as IPv6 only. Other bits are ignored. */
#define KL_USE_IPV6 1

/* The power state of a node, as kl_node_status reports it. */
typedef enum kl_power_state {
    KL_POWER_UNKNOWN = 0, /* the reply holds neither the on nor the off line */
    KL_POWER_OFF = 1,     /* the reply holds the node's off line */
    KL_POWER_ON = 2       /* the reply holds the node's on line, not the off line */
} kl_power_state;

/*
 * Connects to the server, reads its greeting and sends "exprange".
 *
 * server: "host" or "host:service", used whole; it splits at its first ':'
 *   (the service after it may be empty or hold further colons). NULL means
 *   "localhost"; no colon means service "10101". Only read during the call.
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
KL_API int kl_connect(const char *server, void *reserved, kl_connection **handle, int flags) KL_NOEXCEPT;

/*
 * Sends "quit", reads (and ignores) the answer, closes the socket and frees
 * the handle, whatever the server does. NULL does nothing. The handle is
 * invalid afterwards; iterators made from it stay valid.
 */
KL_API void kl_disconnect(kl_connection *handle) KL_NOEXCEPT;

/*
 * Writes the message for code into buf and returns buf.
 *
 * At most len - 1 characters of the message are copied (a longer message is
 * cut) and the rest of the len bytes are set to NUL, so the text is always
 * terminated. len <= 0 writes nothing. A code with no message (9, 206, 207,
 * 212, negative values and every other code not in kl_result) leaves buf
 * unchanged. For KL_ERR_SYSTEM the message is strerror(errno) as errno stands
 * when kl_strerror runs: call it before anything else changes errno.
 */
KL_API char *kl_strerror(int code, char *buf, int len) KL_NOEXCEPT;

/*
 * Asks the server for the power state of node ("status <node>").
 *
 * node: the node text sent as it is (a name or any node list the server
 *   accepts); not NULL. Only lines "303 <node>: off" and "303 <node>: on"
 *   that repeat it exactly count.
 * state: where the state is stored, only when the result is KL_OK; may be
 *   NULL. KL_POWER_UNKNOWN when the reply holds neither line.
 *
 * Returns KL_OK; KL_ERR_HANDLE for a NULL handle (nothing sent);
 * KL_ERR_ARGUMENT when node holds a CR or an LF, or when the command line
 * would be longer than 131069 characters (nothing sent); KL_ERR_SYSTEM,
 * KL_ERR_MEMORY, KL_ERR_EOF, KL_ERR_RESPONSE; or a server error code.
 */
KL_API int kl_node_status(kl_connection *handle, const char *node, kl_power_state *state) KL_NOEXCEPT;

/*
 * Switch node on ("on <node>"), off ("off <node>") or power-cycle it
 * ("cycle <node>"). node as for kl_node_status. Returns KL_OK when the reply
 * is decided by a success line, the server error code when it is decided by
 * an error line (for instance KL_ERR_SRV_NO_SUCH_NODES), KL_ERR_HANDLE,
 * KL_ERR_ARGUMENT, KL_ERR_SYSTEM, KL_ERR_MEMORY, KL_ERR_EOF or
 * KL_ERR_RESPONSE, as for kl_node_status.
 */
KL_API int kl_node_on(kl_connection *handle, const char *node) KL_NOEXCEPT;
KL_API int kl_node_off(kl_connection *handle, const char *node) KL_NOEXCEPT;
KL_API int kl_node_cycle(kl_connection *handle, const char *node) KL_NOEXCEPT;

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
 * KL_ERR_RESPONSE; or a server error code.
 */
KL_API int kl_node_iterator_create(kl_connection *handle, kl_node_iterator **iterator) KL_NOEXCEPT;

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
