// SPDX-License-Identifier: MIT
#include "oid_words.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net-snmp/net-snmp-includes.h>

namespace oidtoggle {

namespace {

constexpr unsigned long long max_subid = 0xffffffffULL;

// Refuses the word with the part at fault as net-snmp's detail, as its own
// parsers report the part they could not take.
bool refuse(const char *part, std::size_t length)
{
    char detail[128];
    std::snprintf(detail, sizeof detail, "%.*s", static_cast<int>(length), part);
    snmp_set_detail(detail);
    return false;
}

// Whether a part that begins with a digit reads, whole, as a number above
// max_subid, as the parsers read every number: strtoul in base 0 (0x for
// hexadecimal, a leading 0 for octal).
bool number_too_large(const char *part, std::size_t length)
{
    char copy[128];
    std::snprintf(copy, sizeof copy, "%.*s", static_cast<int>(length), part);
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy, &end, 0);
    return *end == '\0' && (errno == ERANGE || value > max_subid);
}

// The checks of oid_words.h on the word's parts, before any parser sees it.
bool parts_read_as_written(const char *word)
{
    const char *part = *word == '.' ? word + 1 : word;
    for (;;) {
        std::size_t length;
        if (*part == '"' || *part == '\'') {
            const char *close = std::strchr(part + 1, *part);
            if (close == nullptr || (close[1] != '\0' && close[1] != '.'))
                return refuse(part, std::strlen(part));
            length = static_cast<std::size_t>(close + 1 - part);
        } else {
            length = std::strcspn(part, ".");
            if (*part == '-' || *part == '+')
                return refuse(part, length);
            if (*part >= '0' && *part <= '9' && number_too_large(part, length))
                return refuse(part, length);
        }
        if (part[length] == '\0')
            return true;
        part += length + 1;
    }
}

bool subids_fit(const oid *name, std::size_t name_length, const char *word)
{
    for (std::size_t i = 0; i < name_length; ++i)
        if (name[i] > max_subid)
            return refuse(word, std::strlen(word));
    return true;
}

}  // namespace

// An OID goes on the wire with its first two arcs as one number, 40 times
// the first and the second: it has two arcs at least, the first at most 2,
// a second below 40 under 0 and 1, and the sum must fit in 32 bits.
bool encodable(const oid *name, std::size_t name_length, const char *word)
{
    if (name_length < 2 || name[0] > 2 || (name[0] < 2 && name[1] >= 40) || (name[0] == 2 && name[1] > max_subid - 80))
        return refuse(word, std::strlen(word));
    return true;
}

bool read_oid_word(const char *word, oid *name, std::size_t *name_length)
{
    if (!parts_read_as_written(word))
        return false;
    const std::size_t room = *name_length;
    if (std::strchr(word, ':') == nullptr && read_objid(word, name, name_length) != 0)
        return subids_fit(name, *name_length, word) && encodable(name, *name_length, word);
    *name_length = room;
    return get_node(word, name, name_length) != 0 && subids_fit(name, *name_length, word) &&
           encodable(name, *name_length, word);
}

}  // namespace oidtoggle
