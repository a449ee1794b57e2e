/* SPDX-License-Identifier: MIT */
/* oidtoggle's start-up floor: net-snmp's initialisation under the shell's
 * name, then a prompt, flushed, until end of input. */
#include <stdio.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

int main(void)
{
    init_snmp("oidtoggle");
    fputs("oidtoggle> ", stdout);
    fflush(stdout);
    while (getchar() != EOF) {
    }
    return 0;
}
