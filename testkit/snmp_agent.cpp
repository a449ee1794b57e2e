#include "snmp_agent.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testkit {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A UDP socket bound to 127.0.0.1 on a port the kernel picked; *port gets it.
int bind_loopback_udp(int *port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        close(fd);
        fail("bind");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

silent_udp_port::silent_udp_port()
{
    fd_ = bind_loopback_udp(&port_);
}

silent_udp_port::~silent_udp_port()
{
    close(fd_);
}

bool silent_udp_port::received()
{
    char buf[2048];
    bool any = false;
    while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0)
        any = true;
    return any;
}

std::string silent_udp_port::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

snmp_agent::snmp_agent(const std::vector<std::string> &extra_conf)
{
    std::string conf = std::string("rocommunity ") + ro_community + " 127.0.0.1\n" +
                       "rwcommunity " + rw_community + " 127.0.0.1\n" +
                       "createUser " + v3_user + " MD5 \"" + v3_passphrase + "\"\n" +
                       "rwuser " + v3_user + " auth\n" +
                       "sysName " + sys_name + "\n";
    for (const auto &line : extra_conf)
        conf += line + "\n";
    dir_.write("snmpd.conf", conf);
    std::filesystem::create_directories(dir_ / "persist/cert_indexes");

    // The port is free when it is picked, but another process may take it
    // before snmpd binds it: then snmpd exits and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        close(bind_loopback_udp(&port_));
        if (start())
            return;
    }
    throw std::runtime_error("snmpd did not start; its log:\n" + read_file(dir_ / "snmpd.log"));
}

void snmp_agent::restart()
{
    stop();
    if (!start())
        throw std::runtime_error("snmpd did not start again on its port; its log:\n" +
                                 read_file(dir_ / "snmpd.log"));
}

// Starts snmpd on port_; false when it exits at once (the port was taken).
bool snmp_agent::start()
{
    std::filesystem::remove(dir_ / "snmpd.log");

    const std::string endpoint = "udp:127.0.0.1:" + std::to_string(port_);
    const std::string log = dir_ / "snmpd.log", conf = dir_ / "snmpd.conf", pidfile = dir_ / "snmpd.pid";
    const std::string env_persist = "SNMP_PERSISTENT_DIR=" + dir_ / "persist";
    const std::string env_confpath = "SNMPCONFPATH=" + dir_.path();
    const std::string env_home = "HOME=" + dir_.path();
    const char *argv[] = {"/usr/sbin/snmpd", "-f", "-Lf", log.c_str(), "-C", "-c", conf.c_str(),
                          "-p", pidfile.c_str(), endpoint.c_str(), nullptr};
    const char *envp[] = {env_persist.c_str(), env_confpath.c_str(), env_home.c_str(),
                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "MIBS=", nullptr};

    pid_ = fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        execve(argv[0], const_cast<char **>(argv), const_cast<char **>(envp));
        _exit(127);
    }

    // snmpd logs its version once its ports are open.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (read_file(log).find("NET-SNMP version") != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    stop();
    throw std::runtime_error("snmpd did not come up within 10 s; its log:\n" + read_file(log));
}

void snmp_agent::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

snmp_agent::~snmp_agent()
{
    stop();
}

std::string snmp_agent::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

snmp_client_config::snmp_client_config(const std::string &extra)
{
    dir_.write("snmp.conf", "mibs :\n" + extra);
    // net-snmp reports creating this folder on standard error otherwise.
    std::filesystem::create_directories(dir_ / "persist/cert_indexes");
}

std::vector<std::string> snmp_client_config::env() const
{
    return {"SNMPCONFPATH=" + dir_.path(), "SNMP_PERSISTENT_DIR=" + dir_ / "persist", "HOME=" + dir_.path(),
            "MIBDIRS=" TESTKIT_MIBDIR};
}

}  // namespace testkit
