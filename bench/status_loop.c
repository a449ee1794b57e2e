/* SPDX-License-Identifier: MIT */
/*
 * status_loop SERVER NODE COUNT: COUNT status requests for NODE over one
 * connection, as an application makes them from C; prints the mean time of
 * one round trip in nanoseconds (connecting not counted). The reference for
 * the Python binding's benchmark (python_bench.py).
 */
#include <kelvaron.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

int main(int argc, char **argv)
{
    kl_connection *server = NULL;
    kl_power_state state;
    long count;
    double start;
    int r;

    if (argc != 4 || (count = strtol(argv[3], NULL, 10)) <= 0) {
        fprintf(stderr, "usage: status_loop SERVER NODE COUNT\n");
        return 2;
    }
    r = kl_connect(argv[1], NULL, &server, 0);
    start = now_ns();
    for (long i = 0; r == KL_OK && i < count; ++i)
        r = kl_node_status(server, argv[2], &state);
    if (r != KL_OK) {
        fprintf(stderr, "status_loop: result %d\n", r);
        return 1;
    }
    printf("%.0f\n", (now_ns() - start) / count);
    kl_disconnect(server);
    return 0;
}
