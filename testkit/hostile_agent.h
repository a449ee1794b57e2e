/* SPDX-License-Identifier: MIT */
// A version 1 and 2c agent that misbehaves on purpose (hostile_agent.py, raw
// UDP sockets and BER written from the rules): it answers other OIDs than
// asked, two variables for one, binary and control-character strings,
// refuses GETBULK, answers tooBig, returns OIDs that do not increase, or
// never answers, and records every request as one line: the PDU type, for
// GETBULK its non-repeaters and max-repetitions, and the OIDs.
//
// The constructor starts it on a loopback port the kernel picks and waits,
// bounded, until it listens; the destructor kills it by its process id.
#pragma once

#include <string>
#include <vector>

#include "shell_process.h"
#include "temp_dir.h"

namespace testkit {

class hostile_agent {
public:
    /// mode as hostile_agent.py takes it ("good", "other-oid", "toobig"...);
    /// rows: the outlets of its table. Throws std::runtime_error when the
    /// agent does not come up.
    explicit hostile_agent(const std::string &mode, int rows = 48);

    std::string peer() const;  ///< "udp:127.0.0.1:PORT"
    /// The requests received since the last call, one line each
    /// ("getbulk 0 10 .1.3.6...", "getnext 0 0 .1.3.6...").
    std::vector<std::string> take();

private:
    temp_dir dir_;
    shell_process process_;
    int port_ = 0;
    std::size_t taken_ = 0;
};

}  // namespace testkit
