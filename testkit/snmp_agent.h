// A real SNMP agent for tests: Debian's snmpd on a free loopback UDP port.
//
// Each agent gets a temporary folder of its own for its configuration, log,
// pid file and persistent state (SNMP_PERSISTENT_DIR), so nothing under
// /etc/snmp or /var/lib/snmp is read or written. It offers a read-only and a
// read-write community for versions 1 and 2c, a version 3 user with MD5
// authentication and no privacy, a fixed sysName, and whatever extra
// configuration lines the test adds (pass directives). The agent is started
// in the foreground (-f) by the constructor, which waits, bounded, until it
// has opened its port, and stopped by its process id in the destructor. A
// test may stop it and start it again on the same port in between.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "temp_dir.h"

namespace testkit {

/// net-snmp's client side for oidtoggle under test, kept away from
/// /etc/snmp, ~/.snmp and /var/lib/snmp: a configuration folder with an
/// snmp.conf that loads no MIB modules (plus extra lines), a persistent
/// folder, and MIB modules looked for in the project's MIB folder
/// (oidtoggle/mibs).
class snmp_client_config {
public:
    /// Extra lines for a client that gives up on an agent after one second.
    static constexpr const char *quick_timeout = "timeout 1\nretries 0\n";

    explicit snmp_client_config(const std::string &extra = "");
    /// The environment entries that point net-snmp there.
    std::vector<std::string> env() const;

private:
    temp_dir dir_;
};

/// A loopback UDP port that is bound but never read: an agent that does not
/// answer. The port stays taken while the object lives.
class silent_udp_port {
public:
    silent_udp_port();
    ~silent_udp_port();
    silent_udp_port(const silent_udp_port &) = delete;
    silent_udp_port &operator=(const silent_udp_port &) = delete;

    int port() const { return port_; }
    std::string peer() const;  ///< "udp:127.0.0.1:PORT"
    /// Whether a datagram arrived since the last call (reads them all).
    bool received();

private:
    int fd_ = -1;
    int port_ = 0;
};

class snmp_agent {
public:
    static constexpr const char *ro_community = "ro-outlets";
    static constexpr const char *rw_community = "rw-outlets";
    static constexpr const char *v3_user = "kelvtest";
    static constexpr const char *v3_passphrase = "outlet-pass-1";
    static constexpr const char *sys_name = "kelvaron-pdu";

    /// Throws std::runtime_error when snmpd does not come up.
    explicit snmp_agent(const std::vector<std::string> &extra_conf = {});
    ~snmp_agent();
    snmp_agent(const snmp_agent &) = delete;
    snmp_agent &operator=(const snmp_agent &) = delete;

    int port() const { return port_; }
    std::string peer() const;  ///< "udp:127.0.0.1:PORT"
    /// The agent's own folder; a pass script may keep its state below it.
    const temp_dir &dir() const { return dir_; }
    pid_t pid() const { return pid_; }

    /// Stops snmpd by its process id (SIGTERM, then SIGKILL after 5 s); the
    /// port stays this agent's, for restart.
    void stop();
    /// Starts snmpd again on the same port, with the same configuration and
    /// persistent state. Throws std::runtime_error when it does not come up.
    void restart();

private:
    bool start();

    temp_dir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testkit
