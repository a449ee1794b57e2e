/* SPDX-License-Identifier: MIT */
// The command line of kelvaron, read into one record.
//
// parse reads the options and the command, takes the server from -s, else
// from the environment's KELVARON_SERVER (given by the caller), else leaves
// it null (the library's default), and joins the node words with "," into
// one owned node text. Misuse is reported as one "kelvaron: ..." line on
// standard error by parse itself; the caller then shows the usage.
#pragma once

namespace cli {

enum class command { status, on, off, cycle, nodes };

struct invocation {
    const char *server = nullptr;  // points into argv or the environment; null: the library's default
    int timeout_ms = 10000;        // each connect and request
    bool json = false;
    int wait_ms = 0;               // on and off: confirm for this long; 0: do not wait
    int interval_ms = 1000;        // between the polls of a wait
    command what = command::status;
    char *nodes = nullptr;         // the words joined by ","; null for nodes

    invocation() = default;
    ~invocation();
    invocation(const invocation &) = delete;
    invocation &operator=(const invocation &) = delete;
};

enum class parsed { run, help, version, misuse };

parsed parse(int argc, char **argv, const char *env_server, invocation &out);

/// The usage message, for standard error on misuse and standard output for --help.
extern const char usage_text[];

}  // namespace cli
