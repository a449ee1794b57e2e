// The SNMP device shell: sessions to one agent, GET and SET of one variable,
// MIB loading, and the prompt loop that dispatches the command words.
//
// Every handler makes its checks in a fixed order (arguments first, then the
// session) and reports the first that fails through support::err; the loop
// then goes on. Standard output carries the prompt, the help text, the hint
// line, "error parsing oid" and printed values; net-snmp reports failed
// requests itself on standard error. Only an agent's error status (and
// running out of memory) ends the program, with status 1.
//
// net-snmp's headers define many macros, so this header names its types only
// by their struct tags; include <net-snmp/net-snmp-includes.h> where the
// records themselves are needed.
#pragma once

struct snmp_session;
struct snmp_pdu;

namespace oidtoggle {

/// Prompts, reads and performs command lines until end of input. The shell's
/// session lives here; it is left open at the end, for the process to exit.
void shell_loop(const char *hostname);

void cmd_help();

/// start_v1 and start_v2c: version is SNMP_VERSION_1 or SNMP_VERSION_2c.
/// Refuses while a session is open.
void cmd_start_community(char **argv, long version, const char *hostname,
                         snmp_session **current_session);

/// start_v3: authentication with HMAC-MD5, no privacy. Replaces an open
/// session, closing it, whether the new one opens or not.
void cmd_start_v3(char **argv, const char *hostname, snmp_session **current_session);

void cmd_finish(snmp_session **current_session);
void cmd_mib(char **argv);
void cmd_get(char **argv, snmp_session *current_session);
void cmd_set(char **argv, snmp_session *current_session);

/// Prints the variables of a response, INTEGER and OCTET STRING values under
/// oid_word as typed, other types through net-snmp's print_variable. An
/// error status ends the program: "error in packet: <text>", status 1.
void print_response(snmp_pdu *response, const char *oid_word);

}  // namespace oidtoggle
