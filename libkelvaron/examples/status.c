/* SPDX-License-Identifier: MIT */
/*
 * status SERVER [NODE]: lists the server's nodes, then shows NODE (the first
 * node when none is given) switched on and off again, with its status before
 * and after each switch. Exits with status 1 at the first failure.
 */
#include <kelvaron.h>

#include <stdio.h>

static int failed(const char *what, int result)
{
    char message[128] = "";
    kl_strerror(result, message, sizeof message);
    fprintf(stderr, "status: %s: %s\n", what, message);
    return 1;
}

static int show_status(kl_connection *server, const char *node)
{
    static const char *const names[] = {"unknown", "off", "on"};
    kl_power_state state = KL_POWER_UNKNOWN;
    int r = kl_node_status(server, node, &state);
    if (r != KL_OK)
        return failed("status", r);
    printf("%s is %s\n", node, names[state]);
    return 0;
}

int main(int argc, char **argv)
{
    kl_connection *server = NULL;
    kl_node_iterator *nodes = NULL;
    const char *name;
    const char *node = argc > 2 ? argv[2] : NULL;
    int r;
    int status = 1;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: status SERVER [NODE]\n");
        return 2;
    }
    r = kl_connect(argv[1], NULL, &server, 0);
    if (r != KL_OK)
        return failed("connect", r);
    printf("connected to %s\n", argv[1]);

    r = kl_node_iterator_create(server, &nodes);
    if (r != KL_OK) {
        failed("nodes", r);
        goto out;
    }
    printf("nodes:");
    while ((name = kl_node_next(nodes)) != NULL) {
        printf(" %s", name);
        if (node == NULL)
            node = name; /* valid until the iterator is destroyed */
    }
    printf("\n");
    if (node == NULL) {
        fprintf(stderr, "status: the server has no nodes\n");
        goto out;
    }

    if (show_status(server, node) != 0)
        goto out;
    r = kl_node_on(server, node);
    if (r != KL_OK) {
        failed("on", r);
        goto out;
    }
    printf("switched %s on\n", node);
    if (show_status(server, node) != 0)
        goto out;
    r = kl_node_off(server, node);
    if (r != KL_OK) {
        failed("off", r);
        goto out;
    }
    printf("switched %s off\n", node);
    status = show_status(server, node);
out:
    kl_node_iterator_destroy(nodes);
    kl_disconnect(server);
    return status;
}
