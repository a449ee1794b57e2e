// SPDX-License-Identifier: MIT
#include "invocation.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "error.h"
#include "mem.h"
#include "seconds.h"

namespace cli {

const char usage_text[] =
    "Usage: kelvaron [-s SERVER] [-t SECONDS] [--json] status NODES...\n"
    "       kelvaron [-s SERVER] [-t SECONDS] [--json] [--wait SECONDS [--interval SECONDS]] on NODES...\n"
    "       kelvaron [-s SERVER] [-t SECONDS] [--json] [--wait SECONDS [--interval SECONDS]] off NODES...\n"
    "       kelvaron [-s SERVER] [-t SECONDS] cycle NODES...\n"
    "       kelvaron [-s SERVER] [-t SECONDS] [--json] nodes\n"
    "       kelvaron --help | --version\n";

invocation::~invocation()
{
    support::mem_free(nodes);
}

namespace {

// The longest duration taken, so that its milliseconds fit an int: 24 days.
constexpr double longest_seconds = 2000000;

// Reads a duration (support/seconds.h) in whole milliseconds rounded up.
bool read_seconds(const char *option, const char *text, int &ms)
{
    double seconds = 0;
    if (!support::read_seconds(text, longest_seconds, &seconds)) {
        support::err(false, "%s takes a number of seconds above 0 and at most %.0f, not \"%s\"", option,
                     longest_seconds, text);
        return false;
    }
    ms = static_cast<int>(std::ceil(seconds * 1000));
    return true;
}

// Whether a node word names something: not empty, not only white space, and
// within one line.
bool usable_word(const char *word)
{
    if (std::strpbrk(word, "\r\n") != nullptr) {
        support::err(false, "a node word holds a line break");
        return false;
    }
    for (const char *p = word; *p != '\0'; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return true;
    }
    support::err(false, "a node word is blank");
    return false;
}

struct command_name {
    const char *name;
    command what;
};
constexpr command_name commands[] = {
    {"status", command::status}, {"on", command::on},       {"off", command::off},
    {"cycle", command::cycle},   {"nodes", command::nodes},
};

enum { opt_json = 256, opt_wait, opt_interval, opt_help, opt_version };

}  // namespace

parsed parse(int argc, char **argv, const char *env_server, invocation &out)
{
    static const option long_options[] = {
        {"server", required_argument, nullptr, 's'},
        {"timeout", required_argument, nullptr, 't'},
        {"json", no_argument, nullptr, opt_json},
        {"wait", required_argument, nullptr, opt_wait},
        {"interval", required_argument, nullptr, opt_interval},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    out.server = env_server != nullptr && *env_server != '\0' ? env_server : nullptr;
    bool interval_given = false;
    opterr = 0;  // the reports below say what was wrong, in the program's form
    for (int opt; (opt = getopt_long(argc, argv, ":s:t:", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 's':
            out.server = optarg;
            break;
        case 't':
            if (!read_seconds("--timeout", optarg, out.timeout_ms))
                return parsed::misuse;
            break;
        case opt_json:
            out.json = true;
            break;
        case opt_wait:
            if (!read_seconds("--wait", optarg, out.wait_ms))
                return parsed::misuse;
            break;
        case opt_interval:
            if (!read_seconds("--interval", optarg, out.interval_ms))
                return parsed::misuse;
            interval_given = true;
            break;
        case opt_help:
            return parsed::help;
        case opt_version:
            return parsed::version;
        case ':':
            support::err(false, "%s takes a value", argv[optind - 1]);
            return parsed::misuse;
        default:
            support::err(false, "unknown option %s", argv[optind - 1]);
            return parsed::misuse;
        }
    }
    if (optind == argc) {
        support::err(false, "no command given");
        return parsed::misuse;
    }
    const char *name = argv[optind++];
    const command_name *found = nullptr;
    for (const command_name &c : commands) {
        if (std::strcmp(c.name, name) == 0)
            found = &c;
    }
    if (found == nullptr) {
        support::err(false, "unknown command \"%s\"", name);
        return parsed::misuse;
    }
    out.what = found->what;
    if (out.wait_ms > 0 && out.what != command::on && out.what != command::off) {
        support::err(false, "--wait is for on and off only");
        return parsed::misuse;
    }
    if (interval_given && out.wait_ms == 0) {
        support::err(false, "--interval is for --wait only");
        return parsed::misuse;
    }

    if (out.what == command::nodes) {
        if (optind != argc) {
            support::err(false, "nodes takes no node words");
            return parsed::misuse;
        }
        return parsed::run;
    }
    if (optind == argc) {
        support::err(false, "%s needs at least one node", name);
        return parsed::misuse;
    }
    std::size_t length = 0;
    for (int i = optind; i < argc; ++i) {
        if (!usable_word(argv[i]))
            return parsed::misuse;
        length += std::strlen(argv[i]) + 1;
    }
    if (length > 1u << 30) {
        support::err(false, "the node words are too long");
        return parsed::misuse;
    }
    out.nodes = static_cast<char *>(support::mem_zalloc(static_cast<int>(length)));
    char *end = out.nodes;
    for (int i = optind; i < argc; ++i) {
        if (end != out.nodes)
            *end++ = ',';
        const std::size_t n = std::strlen(argv[i]);
        std::memcpy(end, argv[i], n);
        end += n;
    }
    return parsed::run;
}

}  // namespace cli
