// SPDX-License-Identifier: MIT
#include "snmp_agent.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace testkit {

namespace {

using namespace std::chrono_literals;

// Provides the SNMP peers that tests talk to on loopback UDP ports: a silent socket, a recorder
// that echoes requests back as responses, and a real snmpd run as a child process, along with the
// settings a client needs. The recorder works in its own thread and shares its list of messages
// with the test under a mutex. The snmpd wrapper writes its configuration first, then picks a
// port, starts the daemon and watches its log until it is ready. Its port and folder outlast a
// restart, so the peer text stays valid. Failed system calls end up as exceptions carrying the
// errno text.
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
    // The address still has port 0 here, so the kernel picks one, and getsockname puts it into
    // addr.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        close(fd);
        fail("bind");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Whether a TCP listener could bind 127.0.0.1:port now (snmpd listens on
// the UDP port's number over TCP too, and that number may be a TCP
// connection's local port).
bool tcp_port_free(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

// Reads a BER length at bytes[*at], moving *at past it; false when it is not
// one of the short or one- and two-byte long forms, or runs past the end.
bool ber_length(const std::string &bytes, std::size_t *at, std::size_t *length)
{
    if (*at >= bytes.size())
        return false;
    const auto first = static_cast<unsigned char>(bytes[(*at)++]);
    if (first < 0x80) {
        *length = first;
    } else if (first == 0x81 || first == 0x82) {
        *length = 0;
        // The low seven bits give the number of length bytes, most significant first: 82 01 2c
        // reads as 1 * 256 + 44 = 300.
        for (int n = first & 0x7f; n > 0; --n) {
            if (*at >= bytes.size())
                return false;
            *length = *length << 8 | static_cast<unsigned char>(bytes[(*at)++]);
        }
    } else {
        return false;
    }
    return *at + *length <= bytes.size();
}

// Where the PDU's tag stands in a version 1 or 2c message (a sequence of the
// version, the community and the PDU), or 0 when it is none.
std::size_t pdu_tag_at(const std::string &message)
{
    // The scan starts at 1, behind the sequence tag. With a one-byte length and the community
    // "public", the version fills 2 to 4, the community's tag is at 5 and its length at 6, and the
    // PDU's tag is at 13. Index 0 can mean "none" because the sequence tag is always there.
    std::size_t at = 1, length = 0;
    if (message.empty() || message[0] != '\x30' || !ber_length(message, &at, &length))
        return 0;
    // The version must be a one-byte integer of 0 (version 1) or 1 (version 2c), so version 3
    // messages are turned away here.
    if (at + 5 > message.size() || message.compare(at, 2, "\x02\x01") != 0 || static_cast<unsigned char>(message[at + 2]) > 1)
        return 0;
    at += 4;  // the community, an OCTET STRING
    if (at >= message.size() || message[at - 1] != '\x04' || !ber_length(message, &at, &length))
        return 0;
    at += length;
    return at < message.size() ? at : 0;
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
    // An empty datagram returns 0 and still counts. Reading until the queue is empty means that
    // the next call reports only what came after this one.
    while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0)
        any = true;
    return any;
}

std::string silent_udp_port::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> v3_user::agent_conf() const
{
    std::string create = "createUser " + name + " " + auth + " \"" + passphrase + "\"";
    if (!privacy.empty())
        create += " " + privacy + " \"" + privacy_passphrase + "\"";
    // The access line asks for the strongest level the user has: "priv" with a privacy protocol,
    // otherwise "auth".
    return {create, "rwuser " + name + (privacy.empty() ? " auth" : " priv")};
}

std::vector<v3_user> protocol_pair_users()
{
    std::vector<v3_user> users;
    // Six authentication protocols times seven privacy choices, the empty one meaning none, give
    // 42 users, with names such as "kelv-MD5" and "kelv-SHA-256-AES-192".
    for (const char *auth : {"MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"})
        for (const char *privacy : {"", "DES", "AES", "AES-192", "AES-256", "AES-192-C", "AES-256-C"}) {
            const std::string pair = std::string(auth) + (*privacy != '\0' ? "-" : "") + privacy;
            users.push_back({"kelv-" + pair, auth, "auth-pass-" + pair, privacy,
                             *privacy != '\0' ? "priv-pass-" + pair : ""});
        }
    return users;
}

recording_udp_agent::recording_udp_agent()
{
    fd_ = bind_loopback_udp(&port_);
    // The socket is bound before the thread starts, so a request sent right after construction
    // waits in its queue.
    thread_ = std::thread([this] { serve(); });
}

recording_udp_agent::~recording_udp_agent()
{
    stop_ = true;
    // serve() uses fd_ until it returns, so the join has to come before the close.
    thread_.join();
    close(fd_);
}

std::string recording_udp_agent::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> recording_udp_agent::take()
{
    const std::lock_guard lock(mutex_);
    return std::exchange(received_, {});
}

void recording_udp_agent::serve()
{
    char buf[65536];
    pollfd pfd{fd_, POLLIN, 0};
    while (!stop_) {
        // The short timeout makes the loop look at stop_ about every 20 ms even when nothing
        // arrives.
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0)
            continue;
        std::string message(buf, static_cast<std::size_t>(n));
        {
            const std::lock_guard lock(mutex_);
            // Recording comes before the answer, so a client that has its response can count on
            // take() holding the request. The list gets its own copy, untouched by the tag change
            // below.
            received_.push_back(message);
        }
        if (const std::size_t tag = pdu_tag_at(message); tag != 0) {
            // Only the PDU type changes. The request ID and the variables go back as they came,
            // which lets the client match the response to its request.
            message[tag] = '\xa2';  // GetResponse
            sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&from), from_len);
        }
    }
}

void snmp_agent::write_conf(const std::vector<std::string> &extra_conf) const
{
    std::string conf = std::string("rocommunity ") + ro_community + " 127.0.0.1\n" +
                       "rwcommunity " + rw_community + " 127.0.0.1\n" +
                       "createUser " + v3_user + " MD5 \"" + v3_passphrase + "\"\n" +
                       "rwuser " + v3_user + " auth\n" +
                       "sysName " + sys_name + "\n";
    for (const auto &line : extra_conf)
        conf += line + "\n";
    dir_.write("snmpd.conf", conf);
}

std::vector<std::string> snmp_agent::engine_conf(const std::string &engine_id, unsigned boots)
{
    // snmpd counts a start on top of the engineBoots it read, and keeps it
    // only when oldEngineID names the engine ID it has.
    return {"exactEngineID " + engine_id, "oldEngineID " + engine_id, "engineBoots " + std::to_string(boots - 1)};
}

snmp_agent::snmp_agent(const std::vector<std::string> &extra_conf)
{
    write_conf(extra_conf);
    std::filesystem::create_directories(dir_ / "persist/cert_indexes");

    // The port is free when it is picked, but another process may take it
    // before snmpd binds it: then snmpd exits and another port is tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        close(bind_loopback_udp(&port_));
        if (tcp_port_free(port_) && start())
            return;
    }
    throw std::runtime_error("snmpd did not start; its log:\n" + dir_.read("snmpd.log"));
}

// The new lines replace the earlier extra ones, since the whole file is written again. The second
// stop(), inside restart(), finds no process and returns.
void snmp_agent::restart(const std::vector<std::string> &extra_conf)
{
    stop();
    write_conf(extra_conf);
    restart();
}

void snmp_agent::restart()
{
    stop();
    // Until snmpd has it again, the port's number may serve as another
    // connection's local port for a moment: snmpd is started once more then.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (start())
            return;
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("snmpd did not start again on its port; its log:\n" + dir_.read("snmpd.log"));
}

// Starts snmpd on port_; false when it exits at once (the port was taken).
bool snmp_agent::start()
{
    std::filesystem::remove(dir_ / "snmpd.log");

    const std::string endpoint = "udp:127.0.0.1:" + std::to_string(port_) + ",tcp:127.0.0.1:" + std::to_string(port_);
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
        if (dir_.read("snmpd.log").find("NET-SNMP version") != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    stop();
    throw std::runtime_error("snmpd did not come up within 10 s; its log:\n" + dir_.read("snmpd.log"));
}

void snmp_agent::stop()
{
    // This also guards the kill below, where a pid of -1 would address every process the user may
    // signal.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    // waitpid returns 0 while snmpd is still running. It gets 5 s to shut down on SIGTERM before
    // SIGKILL, and either way it is reaped.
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
    // The body runs before the members are destroyed, so snmpd is gone before dir_ is.
    stop();
}

std::string snmp_agent::peer() const
{
    return "udp:127.0.0.1:" + std::to_string(port_);
}

std::string snmp_agent::tcp_peer() const
{
    return "tcp:127.0.0.1:" + std::to_string(port_);
}

const char *const snmp_client_config::project_mibs = TESTKIT_MIBDIR;

snmp_client_config::snmp_client_config(const std::string &extra, std::string mibdirs)
    : mibdirs_(std::move(mibdirs))
{
    dir_.write("snmp.conf", "mibs :\n" + extra);
}

std::vector<std::string> snmp_client_config::env() const
{
    // Passed as env to run() or shell_process, these entries precede the inherited ones and so win
    // over equal names there.
    return {"SNMPCONFPATH=" + dir_.path(), "SNMP_PERSISTENT_DIR=" + dir_ / "persist", "HOME=" + dir_.path(),
            "MIBDIRS=" + mibdirs_};
}

}  // namespace testkit
