// webtoggle: a line-oriented shell that operates one power-control device
// over HTTP. Options set the base URL, one extra header, the cookie engine
// and libcurl's trace, and which certificates or key to trust for https;
// the commands come on standard input (shell.h).
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libgen.h>

#include "error.h"
#include "shell.h"

namespace {

// Long-only options, beyond the letters of the short ones.
enum { opt_cacert = 256, opt_pinnedpubkey };

[[noreturn]] void usage()
{
    std::fputs("Usage: webtoggle [--url URL] [--header string] [--cookies]\n", stderr);
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    support::err_setup(basename(argv[0]));

    static const option long_options[] = {
        {"url", required_argument, nullptr, 'u'},
        {"header", required_argument, nullptr, 'H'},
        {"cookies", no_argument, nullptr, 'c'},
        {"verbose", no_argument, nullptr, 'v'},
        {"cacert", required_argument, nullptr, opt_cacert},
        {"pinnedpubkey", required_argument, nullptr, opt_pinnedpubkey},
        {nullptr, 0, nullptr, 0},
    };
    webtoggle::options given;
    for (int opt; (opt = getopt_long(argc, argv, "u:H:cv", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'u':
            given.url = optarg;
            break;
        case 'H':
            given.header = optarg;
            break;
        case 'c':
            given.cookies = true;
            break;
        case 'v':
            given.trace_to = stderr;
            break;
        case opt_cacert:
            given.cacert = optarg;
            break;
        case opt_pinnedpubkey:
            given.pinned_key = optarg;
            break;
        default:
            usage();
        }
    }
    if (optind != argc)
        usage();

    if (curl_global_init(CURL_GLOBAL_ALL) != 0)
        support::err_fatal(false, "curl_global_init failed");
    webtoggle::shell_state state;
    webtoggle::start(state, given);
    webtoggle::shell_loop(state);
    return 0;  // the state is released on the way out
}
