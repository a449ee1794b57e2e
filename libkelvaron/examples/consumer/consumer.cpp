// SPDX-License-Identifier: MIT
// consumer SERVER: prints each node of the server with its power state, the
// states asked for in one request.
#include <kelvaron.hpp>

#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: consumer SERVER\n";
        return 2;
    }
    kelvaron::connection server;
    kelvaron::node_list nodes;
    if (std::error_code ec = server.connect(argv[1]); ec || (ec = server.nodes(nodes))) {
        std::cerr << "consumer: " << ec.message() << '\n';
        return 1;
    }
    if (nodes.empty())
        return 0;
    std::string all;
    for (std::string_view name : nodes)
        all.append(all.empty() ? "" : ",").append(name);
    kelvaron::status_list states;
    if (std::error_code ec = server.statuses(all, states)) {
        std::cerr << "consumer: " << ec.message() << '\n';
        return 1;
    }
    for (auto [name, state] : states)
        std::cout << name << ' ' << (state == kelvaron::power::on ? "on" : state == kelvaron::power::off ? "off" : "unknown") << '\n';
    return 0;
}
