/* SPDX-License-Identifier: MIT */
/* webtoggle's start-up floor: libcurl's initialisation and one easy handle,
 * then a prompt, flushed, until end of input. */
#include <curl/curl.h>
#include <stdio.h>

int main(void)
{
    if (curl_global_init(CURL_GLOBAL_ALL) != 0)
        return 1;
    CURL *handle = curl_easy_init();
    if (handle == NULL)
        return 1;
    fputs("webtoggle> ", stdout);
    fflush(stdout);
    while (getchar() != EOF) {
    }
    curl_easy_cleanup(handle);
    return 0;
}
