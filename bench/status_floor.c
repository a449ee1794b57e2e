/* SPDX-License-Identifier: MIT */
/*
 * status_floor SERVER NODES: what `kelvaron -s SERVER status NODES` does,
 * written as the shortest C program on the library would write it: connect,
 * one status request for the node text, one "NAME: STATE" line per node,
 * disconnect.
 * status_floor --ask SERVER NODE: connect, ask the state of NODE and exit,
 * printing nothing and sending no quit.
 * The floors of the client's benchmark (scripts/bench-kelvaron.sh).
 */
#include <kelvaron.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    static const char *const names[] = {"unknown", "off", "on"};
    kl_connection *server = NULL;
    kl_node_iterator *states = NULL;
    kl_power_state state = KL_POWER_UNKNOWN;
    const char *name;
    int ask = argc == 4 && strcmp(argv[1], "--ask") == 0;
    int r;

    if (argc != 3 + ask) {
        fprintf(stderr, "usage: status_floor [--ask] SERVER NODES\n");
        return 2;
    }
    r = kl_connect_timeout(argv[1 + ask], NULL, &server, 0, 10000);
    if (r == KL_OK && ask)
        return kl_node_status(server, argv[2 + ask], &state) == KL_OK ? 0 : 1;
    if (r == KL_OK)
        r = kl_node_status_iterator_create(server, argv[2], &states);
    if (r != KL_OK) {
        fprintf(stderr, "status_floor: result %d\n", r);
        return 1;
    }
    while ((name = kl_node_next_status(states, &state)) != NULL)
        printf("%s: %s\n", name, names[state]);
    kl_node_iterator_destroy(states);
    kl_disconnect(server);
    return 0;
}
