// SPDX-License-Identifier: MIT
#include "hostile_agent.h"

#include <chrono>
#include <sstream>

namespace testkit {

// The log path lies in dir_, which is declared before process_ and so exists before the agent
// starts and outlives it.
hostile_agent::hostile_agent(const std::string &mode, int rows)
    : process_({TESTKIT_DEBIAN_PYTHON, TESTKIT_HOSTILE_AGENT, "--mode", mode, "--log", dir_ / "requests",
                "--rows", std::to_string(rows)})
{
    // The agent's first output line is its port number.
    port_ = std::stoi(process_.read_to("\n", std::chrono::seconds(30)));
}

std::string hostile_agent::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> hostile_agent::take()
{
    // Rereads the whole log each time; taken_ counts the lines that earlier calls already
    // returned, and those are skipped.
    std::istringstream all(dir_.read("requests"));
    std::vector<std::string> lines;
    std::size_t n = 0;
    for (std::string line; std::getline(all, line); ++n)
        if (n >= taken_)
            lines.push_back(line);
    taken_ = n;
    return lines;
}

}  // namespace testkit
