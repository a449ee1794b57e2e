// SPDX-License-Identifier: MIT
// kelvaron_standin [NODE...]: a stand-in power-control server simulating a
// small cluster (node01 to node04 unless nodes are named), all nodes off at
// the start. It listens on 127.0.0.1, writes its port as one line on standard
// output, and serves until SIGINT or SIGTERM.
//
// Commands: "nodes" (one "307 <name>" line per node), "status <nodes>" (one
// "303 <name>: on|off" line per node), "on", "off" and "cycle" <nodes>, where
// <nodes> is one name or names joined by ',', each of which may hold one
// range in brackets ("node[01-03,04]"); "exprange" and "quit".
#include "fake_server.h"

#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names a node text stands for: split at the commas outside brackets,
// and "pre[a-b,c]post" expanded over its numbers, as wide as written.
std::vector<std::string> expand(const std::string &text)
{
    std::vector<std::string> names;
    std::string::size_type start = 0;
    int depth = 0;
    for (std::string::size_type i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',') {
            depth += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
            continue;
        }
        if (i < text.size() && depth > 0)
            continue;
        const std::string word = text.substr(start, i - start);
        start = i + 1;
        const auto open = word.find('['), close = word.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            names.push_back(word);
            continue;
        }
        std::istringstream items(word.substr(open + 1, close - open - 1));
        for (std::string item; std::getline(items, item, ',');) {
            const auto dash = item.find('-');
            const std::string low = item.substr(0, dash);
            const std::string high = dash == std::string::npos ? low : item.substr(dash + 1);
            const auto number_like = [](const std::string &t) {
                return !t.empty() && t.size() < 10 && t.find_first_not_of("0123456789") == std::string::npos;
            };
            if (!number_like(low) || !number_like(high)) {
                names.push_back(word);  // answered as no such nodes
                break;
            }
            for (unsigned long n = std::stoul(low); n <= std::stoul(high); ++n) {
                std::string number = std::to_string(n);
                number.insert(0, low.size() > number.size() ? low.size() - number.size() : 0, '0');
                names.push_back(word.substr(0, open) + number + word.substr(close + 1));
            }
        }
    }
    return names;
}

std::string answer(std::map<std::string, bool> &cluster, const std::string &command)
{
    const auto blank = command.find(' ');
    const std::string verb = command.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : command.substr(blank + 1);
    const auto done = [](std::string lines, const char *last) {
        return lines + last + "\r\n" + std::string(testkit::server_prompt);
    };
    if (verb == "exprange" && arg.empty())
        return done("", "101 exprange on");
    if (verb == "nodes" && arg.empty()) {
        std::string lines;
        for (const auto &[name, on] : cluster)
            lines += "307 " + name + "\r\n";
        return done(lines, "103 query complete");
    }
    if (verb != "status" && verb != "on" && verb != "off" && verb != "cycle")
        return done("", "201 unknown command");
    if (arg.empty())
        return done("", "202 parse error");

    std::vector<std::map<std::string, bool>::iterator> nodes;
    for (const std::string &name : expand(arg)) {
        const auto it = cluster.find(name);
        if (it == cluster.end())
            return done("", "209 no such nodes");
        nodes.push_back(it);
    }
    std::string lines;
    for (const auto &it : nodes) {
        if (verb == "status")
            lines += "303 " + it->first + (it->second ? ": on\r\n" : ": off\r\n");
        else
            it->second = verb != "off";
    }
    return done(lines, verb == "status" ? "103 query complete" : "105 command complete");
}

}  // namespace

int main(int argc, char **argv)
{
    std::map<std::string, bool> cluster;
    for (int i = 1; i < argc; ++i)
        cluster[argv[i]] = false;
    if (cluster.empty())
        cluster = {{"node01", false}, {"node02", false}, {"node03", false}, {"node04", false}};

    // The server's thread inherits the blocked signals; main waits for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    testkit::fake_server server(testkit::greeting(), [&cluster](const std::string &command) {
        if (command == "quit")
            return testkit::reply{"104 goodbye\r\n", testkit::delivery::whole, true};
        return testkit::reply{answer(cluster, command)};
    });
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
