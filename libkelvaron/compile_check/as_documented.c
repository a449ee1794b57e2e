/* SPDX-License-Identifier: MIT */
/*
 * The C interface used as its header and manual type it, results and states
 * held as kl_result and kl_power_state or as plain int. Compiled, never run,
 * as C99 and C11 and as every C++ standard from C++98, with warnings as
 * errors.
 */
#include <kelvaron.h>

#include <stddef.h>
#include <stdio.h>

static kl_result typed(const char *server)
{
    kl_connection *h = NULL;
    kl_node_iterator *it = NULL;
    kl_power_state st = KL_POWER_UNKNOWN;
    int plain_state = KL_POWER_OFF;
    const char *name;
    char message[64] = "";
    kl_result r = kl_connect(server, NULL, &h, 0);
    int plain = kl_connect_timeout(server, NULL, &h, KL_USE_IPV6, 2000);

    if (r != KL_OK || plain != KL_OK)
        return r;
    r = kl_set_timeout(h, 500);
    r = kl_node_status(h, "n1", &st);
    plain = kl_node_status(h, "n1", &plain_state);
    if (st == KL_POWER_ON && plain_state != KL_POWER_OFF)
        r = kl_node_on(h, "n1");
    plain = kl_node_off(h, "n1") + kl_node_cycle(h, "n1");
    switch (r) {
    case KL_OK:
        break;
    case KL_ERR_TIMEOUT:
    case KL_ERR_SRV_NO_SUCH_NODES:
        printf("%s\n", kl_strerror(r, message, sizeof message));
        break;
    default:
        printf("%s\n", kl_strerror(plain, message, (int)sizeof message));
        break;
    }
    if (kl_node_iterator_create(h, &it) == KL_OK) {
        while ((name = kl_node_next(it)) != NULL)
            printf("%s\n", name);
        kl_node_iterator_reset(it);
        kl_node_iterator_destroy(it);
    }
    kl_disconnect(h);
    return r;
}

int main(int argc, char **argv)
{
    return argc > 1 && typed(argv[1]) != KL_OK;
}
