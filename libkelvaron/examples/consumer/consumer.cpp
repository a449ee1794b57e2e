// consumer SERVER: prints each node of the server with its power state.
#include <kelvaron.hpp>

#include <iostream>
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
    for (std::string_view name : nodes) {
        kelvaron::power state{};
        if (std::error_code ec = server.status(name, state)) {
            std::cerr << "consumer: " << ec.message() << '\n';
            return 1;
        }
        std::cout << name << ' ' << (state == kelvaron::power::on ? "on" : state == kelvaron::power::off ? "off" : "unknown") << '\n';
    }
    return 0;
}
