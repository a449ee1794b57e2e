// SPDX-License-Identifier: MIT
// The limit for webtoggle's get: N GETs of one URL on one easy handle, each
// done as the shell does it and nothing more. The handle has the options the
// shell sets (5-second limit, error buffer, fail-on-error, http and https as
// the only protocols, and with a CA file those of --cacert; libcurl's default
// HTTP version, so HTTP/2 where the server offers it); every get sets the method and the URL, clears the error
// buffer, performs, empties the URL again and flushes standard output, so each
// body reaches the reader as it does from the shell (which flushes it with the
// next prompt). Bodies go through libcurl's default writer (the shell's own
// writer does the same and notes the last byte). With HEADER, every get
// carries that one extra header line, set once (a CAFILE of "-": none).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: bare_curl URL COUNT [CAFILE|- [HEADER]]\n");
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    curl_global_init(CURL_GLOBAL_ALL);
    CURL *h = curl_easy_init();
    char errbuf[CURL_ERROR_SIZE];
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (argc >= 4 && std::strcmp(argv[3], "-") != 0) {
        curl_easy_setopt(h, CURLOPT_CAINFO, argv[3]);
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    }
    curl_slist *headers = argc == 5 ? curl_slist_append(nullptr, argv[4]) : nullptr;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    int failures = 0;
    for (long i = 0; i < count; ++i) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_URL, argv[1]);
        errbuf[0] = '\0';
        const CURLcode result = curl_easy_perform(h);
        if (result != CURLE_OK) {
            std::printf("Error: %s\n", errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result));
            ++failures;
        }
        curl_easy_setopt(h, CURLOPT_URL, "");
        std::fflush(stdout);
    }
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    curl_global_cleanup();
    return failures == 0 ? 0 : 1;
}
