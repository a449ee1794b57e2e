/* SPDX-License-Identifier: MIT */
/* The floor for a shell's start-up: print a prompt, flush, end at end of input. */
#include <stdio.h>

int main(void)
{
    fputs("prompt> ", stdout);
    fflush(stdout);
    while (getchar() != EOF) {
    }
    return 0;
}
