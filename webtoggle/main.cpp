// webtoggle: a line-oriented shell that operates one power-control device
// over HTTP. Options set the base URL, one extra header, the cookie engine
// and libcurl's trace; the commands come on standard input (shell.h).
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libgen.h>
#include <memory>

#include "error.h"
#include "mem.h"
#include "shell.h"

namespace {

bool cookies_flag = false;
bool verbose_flag = false;

[[noreturn]] void usage()
{
    std::fputs("Usage: webtoggle [--url URL] [--header string] [--cookies]\n", stderr);
    std::exit(1);
}

struct easy_cleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

int main(int argc, char **argv)
{
    using namespace webtoggle;
    support::err_setup(basename(argv[0]));

    static const option long_options[] = {
        {"url", required_argument, nullptr, 'u'},
        {"header", required_argument, nullptr, 'H'},
        {"cookies", no_argument, nullptr, 'c'},
        {"verbose", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "u:H:cv", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'u':
            support::mem_free(base_url);
            base_url = support::mem_strdup(optarg);
            break;
        case 'H':
            support::mem_free(header_text);
            header_text = support::mem_strdup(optarg);
            break;
        case 'c':
            cookies_flag = true;
            break;
        case 'v':
            verbose_flag = true;
            break;
        default:
            usage();
        }
    }
    if (optind < argc)
        usage();

    if (curl_global_init(CURL_GLOBAL_ALL) != 0)
        support::err_fatal(false, "curl_global_init failed");
    std::unique_ptr<CURL, easy_cleanup> handle(curl_easy_init());
    if (!handle)
        support::err_fatal(false, "curl_easy_init failed");

    CURL *h = handle.get();
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    if (verbose_flag) {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        // The trace keeps libcurl's form but never shows credentials.
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, trace);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, stderr);
    }
    if (header_text != nullptr) {
        header_list = curl_slist_append(header_list, header_text);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
    }
    if (cookies_flag)
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");

    shell_loop(h);

    handle.reset();
    support::mem_free(userpwd);
    support::mem_free(base_url);
    support::mem_free(header_text);
    curl_slist_free_all(header_list);
    return 0;
}
