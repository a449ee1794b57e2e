/* SPDX-License-Identifier: MIT */
// A real SNMP agent for tests: Debian's snmpd on a free loopback port, UDP
// and TCP.
//
// Each agent gets a temporary folder of its own for its configuration, log,
// pid file and persistent state (SNMP_PERSISTENT_DIR), so nothing under
// /etc/snmp or /var/lib/snmp is read or written. It offers a read-only and a
// read-write community for versions 1 and 2c, a version 3 user with MD5
// authentication and no privacy, a fixed sysName, and whatever extra
// configuration lines the test adds (pass directives, more v3 users, a fixed
// engine). The agent is started in the foreground (-f) by the constructor,
// which waits, bounded, until it has opened its port, and stopped by its
// process id in the destructor. A test may stop it and start it again on the
// same port in between, with other extra lines if it likes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace testkit {

/// net-snmp's client side for oidtoggle under test, kept away from
/// /etc/snmp, ~/.snmp and /var/lib/snmp: a configuration folder with an
/// snmp.conf that loads no MIB modules (plus extra lines), a persistent
/// folder that is named but not made (the shell must not make it), and MIB modules looked for in the project's MIB folder
/// (oidtoggle/mibs), or in the folders given (MIBDIRS, separated by colons).
class snmp_client_config {
public:
    /// Extra lines for a client that gives up on an agent after one second.
    static constexpr const char *quick_timeout = "timeout 1\nretries 0\n";
    /// The project's MIB folder.
    static const char *const project_mibs;

    explicit snmp_client_config(const std::string &extra = "", std::string mibdirs = project_mibs);
    /// The environment entries that point net-snmp there.
    std::vector<std::string> env() const;

private:
    temp_dir dir_;
    std::string mibdirs_;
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

/// A version 3 user for the agent: protocols by net-snmp's names (privacy
/// empty for none) and passphrases.
struct v3_user {
    std::string name, auth, passphrase, privacy, privacy_passphrase;

    /// The agent's configuration lines that create the user (createUser) and
    /// give it read-write access at its security level.
    std::vector<std::string> agent_conf() const;
};

/// One user for every pair of an authentication protocol (MD5, SHA, SHA-224,
/// SHA-256, SHA-384, SHA-512) and a privacy protocol (none, DES, AES,
/// AES-192, AES-256, AES-192-C, AES-256-C), each with passphrases of its own. Creating them makes
/// snmpd's start about 0.2 s slower, so an agent has them only when a test
/// adds their lines.
std::vector<v3_user> protocol_pair_users();

/// A stand-in agent on a loopback UDP port that records every datagram it
/// receives, in a thread of its own, and answers each version 1 or 2c request
/// at once with the request itself made a response: the same request id and
/// variables, no error. So a SET completes as if the agent had taken the
/// value, and the test sees the bytes that would have gone to a device.
class recording_udp_agent {
public:
    recording_udp_agent();
    ~recording_udp_agent();
    recording_udp_agent(const recording_udp_agent &) = delete;
    recording_udp_agent &operator=(const recording_udp_agent &) = delete;

    std::string peer() const;  ///< "udp:127.0.0.1:PORT"
    /// The datagrams received since the last call, in order.
    std::vector<std::string> take();

private:
    void serve();

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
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
    std::string peer() const;      ///< "udp:127.0.0.1:PORT"
    std::string tcp_peer() const;  ///< "tcp:127.0.0.1:PORT": the agent listens on TCP too
    /// The agent's own folder; a pass script may keep its state below it.
    const temp_dir &dir() const { return dir_; }
    pid_t pid() const { return pid_; }

    /// Stops snmpd by its process id (SIGTERM, then SIGKILL after 5 s); the
    /// port stays this agent's, for restart.
    void stop();
    /// Starts snmpd again on the same port, with the same configuration and
    /// persistent state. Throws std::runtime_error when it does not come up.
    void restart();
    /// The same with the extra configuration lines given in place of the
    /// constructor's.
    void restart(const std::vector<std::string> &extra_conf);

    /// Configuration lines that fix the agent's engine ID (snmpd makes a new
    /// one at each start of a test agent) and set its boots counter to boots
    /// when it starts: after restart with a lower count, the agent is one
    /// that was reset, or that keeps no persistent state.
    static std::vector<std::string> engine_conf(const std::string &engine_id, unsigned boots);

private:
    bool start();
    void write_conf(const std::vector<std::string> &extra_conf) const;

    temp_dir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testkit
