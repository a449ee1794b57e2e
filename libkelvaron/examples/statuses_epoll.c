/*
 * SPDX-License-Identifier: MIT
 *
 * statuses_epoll NODES SERVER...: what the statuses example does (the power
 * state of each node of NODES on every SERVER at once, each within 5
 * seconds), from one edge-triggered epoll loop. Each socket is registered
 * once, for reading and writing; after every wake its handle is stepped until
 * it waits again. When a step reports KL_WANT_NEW_SOCKET (connecting went on
 * to the server's next address) the old socket, still open, is removed and
 * the new one added. Prints "SERVER NODE STATE" for every node, in the order
 * each server answers, and exits with status 1 when any server failed.
 */
#define _POSIX_C_SOURCE 200809L
#include <kelvaron.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <unistd.h>

enum { limit_ms = 5000, most_servers = 64 };

struct server {
    const char *address;
    kl_connection *handle;
    kl_node_iterator *nodes;
    int watched;   /* the socket registered with epoll; -1: none */
    int connected; /* the connect is over and the request started */
    int result;    /* KL_IN_PROGRESS until the server is done with */
};

static void report(const struct server *s, const char *what)
{
    char message[128] = "";
    kl_strerror(s->result, message, sizeof message);
    fprintf(stderr, "statuses_epoll: %s: %s: %s\n", s->address, what, message);
}

/* Registers the handle's socket when it is not the one registered. */
static int watch(int epoll, struct server *s, int wants)
{
    struct epoll_event e;
    if (s->watched >= 0 && (wants & KL_WANT_NEW_SOCKET) == 0)
        return 0;
    if (s->watched >= 0 && epoll_ctl(epoll, EPOLL_CTL_DEL, s->watched, NULL) != 0)
        return -1;
    e.events = EPOLLIN | EPOLLOUT | EPOLLET;
    e.data.ptr = s;
    s->watched = kl_socket(s->handle);
    return epoll_ctl(epoll, EPOLL_CTL_ADD, s->watched, &e);
}

/* Steps the server until its request waits (edge-triggered: nothing is left
 * that the socket could give or take now), starting the status request once
 * connected, and printing its states at the end. */
static void advance(int epoll, struct server *s, const char *nodes)
{
    int wants = 0;
    for (;;) {
        s->result = kl_step(s->handle, 0, &wants);
        if (s->result == KL_IN_PROGRESS) {
            if (watch(epoll, s, wants) != 0) {
                perror("statuses_epoll: epoll_ctl");
                exit(2);
            }
            return;
        }
        if (s->connected || s->result != KL_OK)
            break;
        s->connected = 1;
        s->result = kl_node_status_iterator_create_start(s->handle, nodes, &s->nodes);
        if (s->result != KL_IN_PROGRESS)
            break;
    }
    if (s->watched >= 0)
        epoll_ctl(epoll, EPOLL_CTL_DEL, s->watched, NULL);
    s->watched = -1;
    if (s->result != KL_OK) {
        report(s, s->connected ? "status" : "connect");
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
    int count = argc - 2;
    int failed = 0;
    int epoll;
    int i;

    if (argc < 3 || count > most_servers) {
        fprintf(stderr, "usage: statuses_epoll NODES SERVER...\n");
        return 2;
    }
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        perror("statuses_epoll: epoll_create1");
        return 2;
    }
    for (i = 0; i < count; ++i) {
        struct server *s = &servers[i];
        s->address = argv[i + 2];
        s->handle = NULL;
        s->nodes = NULL;
        s->watched = -1;
        s->connected = 0;
        /* The name lookup blocks here; the first attempt's socket is there
         * to watch as soon as the call returns. */
        s->result = kl_connect_start(s->address, NULL, &s->handle, 0, limit_ms);
        if (s->result != KL_IN_PROGRESS)
            report(s, "connect");
        else if (watch(epoll, s, kl_wants(s->handle)) != 0) {
            perror("statuses_epoll: epoll_ctl");
            return 2;
        }
    }
    for (;;) {
        struct epoll_event events[most_servers];
        int wait = -1;
        int busy = 0;
        int n;
        for (i = 0; i < count; ++i) {
            int left;
            if (servers[i].result != KL_IN_PROGRESS)
                continue;
            ++busy;
            left = kl_time_left(servers[i].handle);
            if (left >= 0 && (wait < 0 || left < wait))
                wait = left;
        }
        if (busy == 0)
            break;
        n = epoll_wait(epoll, events, most_servers, wait);
        for (i = 0; i < n; ++i) {
            struct server *s = events[i].data.ptr;
            if (s->result == KL_IN_PROGRESS)
                advance(epoll, s, argv[1]);
        }
        /* Those whose time is up end with their step. */
        for (i = 0; i < count; ++i)
            if (servers[i].result == KL_IN_PROGRESS && kl_time_left(servers[i].handle) == 0)
                advance(epoll, &servers[i], argv[1]);
    }
    for (i = 0; i < count; ++i) {
        failed |= servers[i].result != KL_OK;
        kl_node_iterator_destroy(servers[i].nodes);
        kl_disconnect(servers[i].handle);
    }
    close(epoll);
    return failed ? 1 : 0;
}
