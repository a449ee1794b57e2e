/* SPDX-License-Identifier: MIT */
// The SNMP device shell: the run's state, the prompt loop and the commands
// (sessions to one agent, GET, GETNEXT and SET of one variable or several,
// walks of a subtree, MIB loading), shared by the program (main.cpp) and its
// tests.
//
// Every handler makes its checks in a fixed order (arguments first, then the
// session) and reports the first that fails through support::err; the loop
// then goes on. Standard output carries the prompt, the help text, the hint
// line, "error parsing oid" and printed values (printing.h); net-snmp reports
// failed requests on standard error, through support::err as every report of
// its (a request that timed out after answers that net-snmp could not take
// is reported with the reason it refused them). Only an agent's error status
// in the answer to get or set (and running out of memory) ends the program,
// with status 1.
//
// net-snmp's headers define many macros, so this header names its types only
// by their struct tags; include <net-snmp/net-snmp-includes.h> where the
// records themselves are needed.
#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

struct snmp_session;
struct snmp_pdu;

namespace oidtoggle {

/// Initialises net-snmp for the shell under the application name
/// "oidtoggle": none of its persistent state is read, created or written,
/// and each of its reports goes to standard error as one line through
/// support::err ("oidtoggle: ...").
void init_net_snmp();

/// The run's state: the agent and the one session to it. main creates it
/// and passes it down. The session still open at the end of the loop is
/// left open, for the process to exit.
struct shell_state {
    const char *hostname;              ///< the agent (-h), not copied
    snmp_session *session = nullptr;   ///< from start_v1, start_v2c or start_v3 until finish
    long timeout = -1;                 ///< microseconds per try (-t); -1: net-snmp's default
    int retries = -1;                  ///< (-r); -1: net-snmp's default
    char *context = nullptr;           ///< SNMPv3 context of later sessions (-n, context); owned
    /// While a request waits: net-snmp's code for the last answer that
    /// arrived and that it could not take (SNMPERR_SUCCESS for none).
    int refused_answer = 0;
};

/// Prompts, reads, splits and dispatches until end of input.
void shell_loop(shell_state &state);

/// A variable asked for: the word as typed and the OID it resolved to.
struct asked_variable {
    const char *word;
    oid name[MAX_OID_LEN];
    std::size_t length;
};

/// Prints the variables of a response (printing.h), each under the word of
/// the variable asked for when it carries that OID. The caller has checked
/// the error status.
void print_response(snmp_pdu *response, const asked_variable *asked, std::size_t count);

}  // namespace oidtoggle
