/* SPDX-License-Identifier: MIT */
// What a SET may send. net-snmp's snmp_add_var parses the value word by the
// type letter, and for some words it sends something else than was typed:
// numbers that do not fit their type lose their high bits or wrap (i
// 4294967296 goes out as 0, u -1 as 4294967295), a BITS value reaching
// beyond the first 256 bytes is sent partly from bytes it never initialised,
// and an OBJECT IDENTIFIER value goes through the name guess that oid_words.h
// keeps out. check_set_value finds those words before snmp_add_var sees them.
//
// Contract: call it with the type letter, the value word and the resolved
// OID; SNMPERR_SUCCESS means snmp_add_var sends the value exactly as typed
// or refuses it itself. Otherwise it returns SNMPERR_RANGE with the word at
// fault as net-snmp's error detail, as snmp_add_var does for a value it
// refuses, so that snmp_api_errstring gives "Value out of range (WORD)";
// an OBJECT IDENTIFIER value that does not resolve gives SNMPERR_UNKNOWN_OBJID
// with the parser's detail, as snmp_add_var reports it.
// The type of '=' is looked up in the loaded MIB modules as net-snmp does.
#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

namespace oidtoggle {

int check_set_value(char type, const char *value, const oid *name, std::size_t name_length);

}  // namespace oidtoggle
