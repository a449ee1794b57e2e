/* SPDX-License-Identifier: MIT */
/* Preloaded (LD_PRELOAD) into a test server that can only listen on every
 * address (gnutls-serv): a bind to the wildcard address, IPv4 or IPv6, binds
 * to the loopback address instead, so the server is reachable from this
 * machine alone. Every other bind is left as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    static int (*real_bind)(int, const struct sockaddr *, socklen_t);
    if (real_bind == NULL)
        *(void **)&real_bind = dlsym(RTLD_NEXT, "bind");
    struct sockaddr_storage copy;
    if (addr == NULL || len > sizeof copy)
        return real_bind(fd, addr, len);
    memcpy(&copy, addr, len);
    if (copy.ss_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in *in = (struct sockaddr_in *)&copy;
        if (in->sin_addr.s_addr == htonl(INADDR_ANY))
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (copy.ss_family == AF_INET6 && len >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)&copy;
        if (IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr))
            in6->sin6_addr = in6addr_loopback;
    }
    return real_bind(fd, (const struct sockaddr *)&copy, len);
}
