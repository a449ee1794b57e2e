/* SPDX-License-Identifier: MIT */
// The SNMP device shell: the run's state, the prompt loop and the commands
// (sessions to one agent, GET and SET of one variable, MIB loading), shared
// by the program (main.cpp) and its tests.
//
// Every handler makes its checks in a fixed order (arguments first, then the
// session) and reports the first that fails through support::err; the loop
// then goes on. Standard output carries the prompt, the help text, the hint
// line, "error parsing oid" and printed values; net-snmp reports failed
// requests itself on standard error (a request that timed out after answers
// that net-snmp could not take is reported with the reason it refused them). Only an agent's error status (and
// running out of memory) ends the program, with status 1.
//
// net-snmp's headers define many macros, so this header names its types only
// by their struct tags; include <net-snmp/net-snmp-includes.h> where the
// records themselves are needed.
#pragma once

struct snmp_session;
struct snmp_pdu;

namespace oidtoggle {

/// The run's state: the agent and the one session to it. main creates it
/// and passes it down. The session still open at the end of the loop is
/// left open, for the process to exit.
struct shell_state {
    const char *hostname;              ///< the agent (-h), not copied
    snmp_session *session = nullptr;   ///< from start_v1, start_v2c or start_v3 until finish
    /// While a request waits: net-snmp's code for the last answer that
    /// arrived and that it could not take (SNMPERR_SUCCESS for none).
    int refused_answer = 0;
};

/// Prompts, reads, splits and dispatches until end of input.
void shell_loop(shell_state &state);

/// Prints the variables of a response, INTEGER and OCTET STRING values under
/// oid_word as typed, other types through net-snmp's print_variable. An
/// error status ends the program: "error in packet: <text>", status 1.
void print_response(snmp_pdu *response, const char *oid_word);

}  // namespace oidtoggle
