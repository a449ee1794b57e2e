/* SPDX-License-Identifier: MIT */
// Recorded devices served by snmpsim (Debian's snmpsim), a third agent
// implementation: each device is a data file in snmpsim's .snmprec form
// ("OID|TAG|VALUE" lines: 2 INTEGER, 4 OCTET STRING, 4x the same in hex,
// 6 OBJECT IDENTIFIER...), served in versions 1 and 2c to the community of
// its name and in version 3 under the context of its name, to one v3 user.
//
// The constructor writes the files, starts snmpsimd on a free loopback UDP
// port (as the unprivileged user nobody when the tests run as root, which
// snmpsimd demands) and waits, bounded, until it listens; the destructor
// kills it by its process id.
#pragma once

#include <map>
#include <string>

#include "shell_process.h"
#include "snmp_agent.h"
#include "temp_dir.h"

namespace testkit {

class snmpsim_agent {
public:
    /// devices: name -> the lines of its .snmprec file. Throws
    /// std::runtime_error when snmpsimd does not come up.
    snmpsim_agent(const std::map<std::string, std::string> &devices, const v3_user &user);

    std::string peer() const;  ///< "udp:127.0.0.1:PORT"

private:
    temp_dir dir_;
    int port_ = 0;
    shell_process process_;
};

}  // namespace testkit
