#include "oid_words.h"

#include <cstring>

#include <net-snmp/net-snmp-includes.h>

namespace oidtoggle {

bool read_oid_word(const char *word, oid *name, std::size_t *name_length)
{
    const std::size_t room = *name_length;
    if (std::strchr(word, ':') == nullptr && read_objid(word, name, name_length) != 0)
        return true;
    *name_length = room;
    return get_node(word, name, name_length) != 0;
}

}  // namespace oidtoggle
