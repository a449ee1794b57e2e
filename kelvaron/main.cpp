// SPDX-License-Identifier: MIT
// kelvaron: the power-control server from the command line. One command per
// run (status, on, off, cycle, nodes), one request for it, and for on and off
// with --wait the polls that confirm it; the result on standard output, one
// "kelvaron: ..." line on standard error for a failure, and the exit status
// (client.h). SIGINT and SIGTERM end the run at once, with 130 and 143.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "client.h"
#include "error.h"
#include "invocation.h"

namespace {

// Ends the process at once: the kernel closes the connection, and the request
// under way (or the wait between polls) is cut without sending anything more.
extern "C" void end_at_once(int signal)
{
    _exit(128 + signal);
}

// A signal the run was started with ignored (a background job's SIGINT, as
// nohup leaves it) stays ignored.
void end_on_signals()
{
    struct sigaction action {};
    action.sa_handler = end_at_once;
    sigemptyset(&action.sa_mask);
    constexpr int ending[] = {SIGINT, SIGTERM};
    for (const int signal : ending) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    support::err_setup(argv[0]);
    end_on_signals();

    cli::invocation given;
    switch (cli::parse(argc, argv, std::getenv("KELVARON_SERVER"), given)) {
    case cli::parsed::misuse:
        std::fputs(cli::usage_text, stderr);
        return cli::exit_misuse;
    case cli::parsed::help:
        std::fputs(cli::usage_text, stdout);
        return std::fflush(stdout) == 0 ? cli::exit_done : cli::exit_failed;
    case cli::parsed::version:
        std::printf("kelvaron %s\n", KELVARON_VERSION);
        return std::fflush(stdout) == 0 ? cli::exit_done : cli::exit_failed;
    case cli::parsed::run:
        break;
    }
    return cli::run(given);
}
