// SPDX-License-Identifier: MIT
// An SNMPv3 agent that is not net-snmp: pysnmp_agent.py (Debian's
// python3-pysnmp4) on a loopback UDP port the kernel picks, with the version
// 3 users given (testkit::v3_user, protocols by net-snmp's names, the -C
// privacy names among them). It serves sysName.0 ("kelvaron-pdu") and two
// read-write outlet states, .1.3.6.1.4.1.8072.9999.42.2.1.3.1 and .2, to
// GET, GETNEXT, GETBULK and SET.
//
// The constructor starts the agent and waits, bounded, until it listens; the
// destructor kills it by its process id.
#pragma once

#include <string>
#include <vector>

#include "shell_process.h"
#include "snmp_agent.h"

namespace testkit {

class pysnmp_agent {
public:
    /// Throws std::runtime_error when the agent does not come up.
    /// With a context name, a second device is served under that context
    /// (sysName "kelvaron-pdu/NAME", outlet states of its own).
    explicit pysnmp_agent(const std::vector<v3_user> &users, const std::string &context = "");

    std::string peer() const;  ///< "udp:127.0.0.1:PORT"

private:
    shell_process process_;
    int port_ = 0;
};

}  // namespace testkit
