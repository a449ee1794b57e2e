// OID words as the shell reads them: net-snmp's ordinary parsers only.
// read_objid takes numeric OIDs with or without the leading dot and "iso."
// forms, get_node names and module-qualified names. snmp_parse_oid, which net-snmp's
// own tools use, would go on to guess a name, compiling the word as a regular
// expression, and glibc's regcomp takes memory and time exponential in the
// repetition signs of a word: "get .1.3.6.1.2.1.1.5.++++++++++++++++++++++++++0"
// took 24 GB.
//
// Contract: true with name and *name_length set when the word resolves; on
// input *name_length is the room in name. A word that fails leaves net-snmp's
// detail (the word, or the part it could not find) for the next error text.
#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

namespace oidtoggle {

bool read_oid_word(const char *word, oid *name, std::size_t *name_length);

}  // namespace oidtoggle
