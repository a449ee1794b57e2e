// SPDX-License-Identifier: MIT
#include "pysnmp_agent.h"

#include <chrono>

namespace testkit {

namespace {

// Turns the users and context into a command line, runs the Python agent with it, and reads the
// kernel-picked port from the first line it prints, which peer() then puts into the address.
std::vector<std::string> agent_argv(const std::vector<v3_user> &users, const std::string &context)
{
    std::vector<std::string> argv{TESTKIT_DEBIAN_PYTHON, TESTKIT_PYSNMP_AGENT};
    if (!context.empty())
        argv.insert(argv.end(), {"--context", context});
    for (const auto &user : users) {
        argv.insert(argv.end(), {"--user", user.name, user.auth, user.passphrase});
        // --user is followed by three values without privacy, five with it.
        if (!user.privacy.empty())
            argv.insert(argv.end(), {user.privacy, user.privacy_passphrase});
    }
    return argv;
}

}  // namespace

// read_to throws if the agent exits or prints no line within 30 seconds.
pysnmp_agent::pysnmp_agent(const std::vector<v3_user> &users, const std::string &context)
    : process_(agent_argv(users, context))
{
    // Localizing every user's keys takes pysnmp a moment per user.
    port_ = std::stoi(process_.read_to("\n", std::chrono::seconds(30)));
}

std::string pysnmp_agent::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

}  // namespace testkit
