/*
 * SPDX-License-Identifier: MIT
 *
 * statuses NODES SERVER...: the power state of each node of NODES (a name, a
 * list or a range) on every SERVER at once: all the connections and requests
 * are driven by steps from one poll loop, each within 5 seconds. Prints
 * "SERVER NODE STATE" for every node, in the order each server answers, and
 * exits with status 1 when any server failed.
 */
#include <kelvaron.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

enum { limit_ms = 5000, most_servers = 64 };

struct server {
    const char *address;
    kl_connection *handle;
    kl_node_iterator *nodes;
    int connected; /* the connect is over and the request started */
    int result;    /* KL_IN_PROGRESS until the server is done with */
    int wants;     /* KL_WANT_READ or KL_WANT_WRITE, maybe with KL_WANT_NEW_SOCKET */
};

static void report(const struct server *s, const char *what)
{
    char message[128] = "";
    kl_strerror(s->result, message, sizeof message);
    fprintf(stderr, "statuses: %s: %s: %s\n", s->address, what, message);
}

/* One step of a server whose socket is ready (or whose time is up). */
static void step(struct server *s, const char *nodes)
{
    s->result = kl_step(s->handle, 0, &s->wants);
    if (s->result == KL_IN_PROGRESS)
        return;
    if (!s->connected) {
        if (s->result != KL_OK) {
            report(s, "connect");
            return;
        }
        s->connected = 1;
        s->result = kl_node_status_iterator_create_start(s->handle, nodes, &s->nodes);
        if (s->result == KL_IN_PROGRESS)
            s->result = kl_step(s->handle, 0, &s->wants); /* the command goes out */
        if (s->result == KL_IN_PROGRESS)
            return;
    }
    if (s->result != KL_OK) {
        report(s, "status");
    } else {
        static const char *const names[] = {"unknown", "off", "on"};
        kl_power_state state;
        const char *node;
        while ((node = kl_node_next_status(s->nodes, &state)) != NULL)
            printf("%s %s %s\n", s->address, node, names[state]);
    }
}

int main(int argc, char **argv)
{
    struct server servers[most_servers];
    struct pollfd ready[most_servers];
    int count = argc - 2;
    int busy = 0;
    int failed = 0;
    int i;

    if (argc < 3 || count > most_servers) {
        fprintf(stderr, "usage: statuses NODES SERVER...\n");
        return 2;
    }
    for (i = 0; i < count; ++i) {
        struct server *s = &servers[i];
        s->address = argv[i + 2];
        s->handle = NULL;
        s->nodes = NULL;
        s->connected = 0;
        s->wants = KL_WANT_WRITE;
        /* The name lookup blocks here; a numeric address needs none. */
        s->result = kl_connect_start(s->address, NULL, &s->handle, 0, limit_ms);
        if (s->result != KL_IN_PROGRESS)
            report(s, "connect");
        else
            step(s, argv[1]);
    }
    for (;;) {
        int wait = -1;
        busy = 0;
        for (i = 0; i < count; ++i) {
            const struct server *s = &servers[i];
            int left;
            ready[i].fd = s->result == KL_IN_PROGRESS ? kl_socket(s->handle) : -1; /* -1: not polled */
            /* poll takes the socket anew each time: a new one
             * (KL_WANT_NEW_SOCKET) needs nothing more. */
            ready[i].events = (s->wants & KL_WANT_WRITE) != 0 ? POLLOUT : POLLIN;
            ready[i].revents = 0;
            if (s->result != KL_IN_PROGRESS)
                continue;
            ++busy;
            left = kl_time_left(s->handle);
            if (left >= 0 && (wait < 0 || left < wait))
                wait = left;
        }
        if (busy == 0)
            break;
        if (poll(ready, (nfds_t)count, wait) < 0)
            continue; /* a signal: look again */
        for (i = 0; i < count; ++i)
            if (servers[i].result == KL_IN_PROGRESS &&
                (ready[i].revents != 0 || kl_time_left(servers[i].handle) == 0))
                step(&servers[i], argv[1]);
    }
    for (i = 0; i < count; ++i) {
        failed |= servers[i].result != KL_OK;
        kl_node_iterator_destroy(servers[i].nodes);
        kl_disconnect(servers[i].handle);
    }
    return failed ? 1 : 0;
}
