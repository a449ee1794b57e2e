// oidtoggle: a line-oriented shell that operates one power-control device
// through SNMP. Usage: oidtoggle -h hostname
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <libgen.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "error.h"
#include "shell.h"

namespace {

[[noreturn]] void usage()
{
    std::fputs("Usage: oidtoggle -h hostname\n", stderr);
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    support::err_setup(basename(argv[0]));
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
