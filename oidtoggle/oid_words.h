/* SPDX-License-Identifier: MIT */
// OID words as the shell reads them: net-snmp's ordinary parsers only, and
// only for words they read as written.
//
// read_objid takes numeric OIDs with or without the leading dot and "iso."
// forms, get_node names and module-qualified names; both take index parts
// after a table column (numbers, "text" and 'text' strings). snmp_parse_oid,
// which net-snmp's own tools use, would go on to guess a name, compiling the
// word as a regular expression, and glibc's regcomp takes memory and time
// exponential in the repetition signs of a word:
// "get .1.3.6.1.2.1.1.5.++++++++++++++++++++++++++0" took 24 GB.
//
// Some words the parsers misread, and those are refused before they see
// them: a quoted part without its closing quote (they read past the end of
// their copy of the word and take the bytes there, or the distance to no
// quote at all, as sub-identifiers), a closing quote followed by anything
// but a dot or the end, a part that is a signed number, and a number above
// 4294967295 in any part (kept in a 64-bit oid, it loses its high bits on
// the wire, or as a string's length picks another row). A resolved
// sub-identifier above 4294967295 (a byte of 0x80 or more in a quoted part
// comes out sign-extended) refuses the word too.
//
// An OID that cannot go on the wire as written is refused too: fewer than
// two arcs, a first arc above 2, or a second of 40 or more under 0 or 1 (the
// first two arcs are one number on the wire).
//
// Contract: true with name and *name_length set when the word resolves; on
// input *name_length is the room in name. A word that fails leaves net-snmp's
// detail (the word, the part it could not find, or the part refused here)
// for the next error text.
#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

namespace oidtoggle {

bool read_oid_word(const char *word, oid *name, std::size_t *name_length);

}  // namespace oidtoggle
