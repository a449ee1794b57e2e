// SPDX-License-Identifier: MIT
// oidtoggle: a line-oriented shell that operates one power-control device
// through SNMP. Usage: oidtoggle -h hostname [-n context] [-t seconds]
// [-r retries]; oidtoggle --help; oidtoggle --version
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libgen.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "error.h"
#include "mem.h"
#include "seconds.h"
#include "shell.h"

namespace {

constexpr const char *usage_text = "Usage: oidtoggle -h hostname\n";
constexpr const char *options_text =
    "  -h, --hostname HOST    the agent: a host name or address, with a transport and port\n"
    "                         as net-snmp takes them (tcp:host:1161, udp6:[::1]:161)\n"
    "  -n, --context NAME     the SNMPv3 context of every v3 session\n"
    "  -t, --timeout SECONDS  the wait for an answer, above 0, fractions allowed\n"
    "  -r, --retries N        the requests sent again before giving up, 0 to 10\n"
    "      --help             this text\n"
    "      --version          the version of oidtoggle and of net-snmp\n";

[[noreturn]] void usage()
{
    std::fputs(usage_text, stderr);
    std::exit(1);
}

// --help and --version are answered before net-snmp is initialised, so that
// neither reads its configuration nor writes its persistent files. A first
// pass of the options looks for them alone, silently; the options proper are
// then parsed without them, so that every other command line (--h for
// --hostname among them) means what it meant.
void answer_help_or_version(int argc, char **argv)
{
    static const option long_options[] = {
        {"hostname", required_argument, nullptr, 'h'},
        {"context", required_argument, nullptr, 'n'},
        {"timeout", required_argument, nullptr, 't'},
        {"retries", required_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'H'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long reorders what it parses: the first pass reads a copy.
    char **copy = static_cast<char **>(support::mem_zalloc(static_cast<int>((argc + 1) * sizeof(char *))));
    for (int i = 0; i < argc; ++i)
        copy[i] = argv[i];
    opterr = 0;
    for (int opt; (opt = getopt_long(argc, copy, "h:n:t:r:", long_options, nullptr)) != -1;) {
        if (opt == 'H') {
            std::fputs(usage_text, stdout);
            std::fputs(options_text, stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
        if (opt == 'V') {
            std::printf("oidtoggle %s (net-snmp %s)\n", OIDTOGGLE_VERSION, netsnmp_get_version());
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
    }
    support::mem_free(copy);
    opterr = 1;
    optind = 0;  // glibc starts the next parse afresh
}

// -t: seconds above 0 (at most a day), fractions allowed, as microseconds.
long read_timeout(const char *word)
{
    double seconds = 0;
    if (!support::read_seconds(word, 86400, &seconds))
        support::err_fatal(false, "timeout must be a number of seconds above 0 (at most 86400): %s", word);
    const long microseconds = static_cast<long>(seconds * 1e6 + 0.5);
    return microseconds > 0 ? microseconds : 1;
}

// -r: 0 to 10.
int read_retries(const char *word)
{
    char *end = nullptr;
    const long n = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || n < 0 || n > 10)
        support::err_fatal(false, "retries must be a number from 0 to 10: %s", word);
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char **argv)
{
    support::err_setup(basename(argv[0]));
    answer_help_or_version(argc, argv);
    // net-snmp reads its configuration under this name, however the program
    // was started, and before the options are looked at.
    oidtoggle::init_net_snmp();

    static const option long_options[] = {
        {"hostname", required_argument, nullptr, 'h'},
        {"context", required_argument, nullptr, 'n'},
        {"timeout", required_argument, nullptr, 't'},
        {"retries", required_argument, nullptr, 'r'},
        {nullptr, 0, nullptr, 0},
    };
    const char *hostname = nullptr, *context = nullptr;
    long timeout = -1;
    int retries = -1;
    for (int opt; (opt = getopt_long(argc, argv, "h:n:t:r:", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'h':
            hostname = optarg;
            break;
        case 'n':
            context = optarg;
            break;
        case 't':
            timeout = read_timeout(optarg);
            break;
        case 'r':
            retries = read_retries(optarg);
            break;
        default:
            usage();
        }
    }
    if (optind != argc || hostname == nullptr)
        usage();

    oidtoggle::shell_state state{hostname};
    state.timeout = timeout;
    state.retries = retries;
    state.context = context != nullptr ? support::mem_strdup(context) : nullptr;
    oidtoggle::shell_loop(state);
    // The session still open is not finished, nor net-snmp shut down.
    std::exit(0);
}
