// SPDX-License-Identifier: MIT
#include "snmpsim_agent.h"

#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testkit {

namespace {

// A loopback UDP port that was free a moment ago.
int free_udp_port()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0)
        throw std::runtime_error("no free UDP port");
    close(fd);
    return ntohs(addr.sin_port);
}

// snmpsim's name for a protocol of net-snmp's.
std::string snmpsim_protocol(std::string name)
{
    std::erase(name, '-');
    return name;
}

// Writes the data files into dir (readable by nobody) and gives snmpsimd's
// command line.
std::vector<std::string> prepare(const temp_dir &dir, int port, const std::map<std::string, std::string> &devices,
                                 const v3_user &user)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "cache");
    for (const auto &[name, lines] : devices)
        dir.write("data/" + name + ".snmprec", lines);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "cache", fs::perms::all);
    std::vector<std::string> argv{"/usr/bin/snmpsimd", "--data-dir=" + dir / "data", "--cache-dir=" + dir / "cache",
                                  "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port),
                                  "--logging-method=stdout", "--v3-user=" + user.name,
                                  "--v3-auth-key=" + user.passphrase, "--v3-auth-proto=" + snmpsim_protocol(user.auth)};
    if (!user.privacy.empty()) {
        argv.push_back("--v3-priv-key=" + user.privacy_passphrase);
        argv.push_back("--v3-priv-proto=" + snmpsim_protocol(user.privacy));
    }
    if (geteuid() == 0) {
        argv.push_back("--process-user=nobody");
        argv.push_back("--process-group=nogroup");
    }
    return argv;
}

}  // namespace

snmpsim_agent::snmpsim_agent(const std::map<std::string, std::string> &devices, const v3_user &user)
    : port_(free_udp_port()), process_(prepare(dir_, port_, devices, user), {"PYTHONUNBUFFERED=1"})
{
    process_.read_prompts("Listening at UDP/IPv4 endpoint", 1, std::chrono::seconds(30));
}

std::string snmpsim_agent::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

}  // namespace testkit
