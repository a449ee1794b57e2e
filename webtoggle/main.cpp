// SPDX-License-Identifier: MIT
// webtoggle: a line-oriented shell that operates one power-control device
// over HTTP. Options set the base URL, one extra header, the cookie engine
// and libcurl's trace, the authentication scheme and redirects, and for
// https which certificates or key to trust, the client's certificate and old
// devices' TLS; the commands come on standard input (shell.h). --help and
// --version answer on standard output and end the run at once.
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libgen.h>

#include "error.h"
#include "shell.h"

namespace {

// Long-only options, beyond the letters of the short ones.
enum {
    opt_cacert = 256,
    opt_pinnedpubkey,
    opt_digest,
    opt_anyauth,
    opt_location,
    opt_cert,
    opt_key,
    opt_legacy_tls,
    opt_help,
    opt_version,
};

constexpr char usage_text[] = "Usage: webtoggle [--url URL] [--header string] [--cookies]\n";

[[noreturn]] void usage()
{
    std::fputs(usage_text, stderr);
    std::exit(1);
}

[[noreturn]] void help()
{
    std::fputs(usage_text, stdout);
    std::exit(0);
}

[[noreturn]] void version()
{
    std::printf("webtoggle %s %s\n", KELVARON_VERSION, curl_version());
    std::exit(0);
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
        {"digest", no_argument, nullptr, opt_digest},
        {"anyauth", no_argument, nullptr, opt_anyauth},
        {"location", no_argument, nullptr, opt_location},
        {"cert", required_argument, nullptr, opt_cert},
        {"key", required_argument, nullptr, opt_key},
        {"legacy-tls", no_argument, nullptr, opt_legacy_tls},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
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
        case opt_digest:
            given.auth_schemes = CURLAUTH_DIGEST;
            break;
        case opt_anyauth:
            given.auth_schemes = CURLAUTH_ANY;
            break;
        case opt_location:
            given.follow = true;
            break;
        case opt_cert:
            given.cert = optarg;
            break;
        case opt_key:
            given.key = optarg;
            break;
        case opt_legacy_tls:
            given.legacy_tls = true;
            break;
        case opt_help:
            help();
        case opt_version:
            version();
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
