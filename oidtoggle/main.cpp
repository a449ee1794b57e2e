// SPDX-License-Identifier: MIT
// oidtoggle: a line-oriented shell that operates one power-control device
// through SNMP. Usage: oidtoggle -h hostname; oidtoggle --help; oidtoggle --version
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libgen.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "error.h"
#include "mem.h"
#include "shell.h"

namespace {

constexpr const char *usage_text = "Usage: oidtoggle -h hostname\n";

[[noreturn]] void usage()
{
    std::fputs(usage_text, stderr);
    std::exit(1);
}

// --help and --version are answered before net-snmp is initialised, so that
// neither reads its configuration nor writes its persistent files. A first
// pass of the options looks for them alone, silently; the options proper are
// then parsed as before, with -h and --hostname only, so that every other
// command line (--h for --hostname among them) means what it meant.
void answer_help_or_version(int argc, char **argv)
{
    static const option long_options[] = {
        {"hostname", required_argument, nullptr, 'h'},
        {"help", no_argument, nullptr, 'H'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long reorders what it parses: the first pass reads a copy.
    char **copy = static_cast<char **>(support::mem_zalloc(static_cast<int>((argc + 1) * sizeof(char *))));
    for (int i = 0; i < argc; ++i)
        copy[i] = argv[i];
    opterr = 0;
    for (int opt; (opt = getopt_long(argc, copy, "h:", long_options, nullptr)) != -1;) {
        if (opt == 'H') {
            std::fputs(usage_text, stdout);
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

}  // namespace

int main(int argc, char **argv)
{
    support::err_setup(basename(argv[0]));
    answer_help_or_version(argc, argv);
    // net-snmp reads its configuration under this name, however the program
    // was started, and before the options are looked at.
    init_snmp("oidtoggle");

    static const option long_options[] = {
        {"hostname", required_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char *hostname = nullptr;
    for (int opt; (opt = getopt_long(argc, argv, "h:", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'h':
            hostname = optarg;
            break;
        default:
            usage();
        }
    }
    if (optind != argc || hostname == nullptr)
        usage();

    oidtoggle::shell_state state{hostname};
    oidtoggle::shell_loop(state);
    // The session still open is not finished, nor net-snmp shut down.
    std::exit(0);
}
