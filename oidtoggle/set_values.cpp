// SPDX-License-Identifier: MIT
#include "set_values.h"

#include "oid_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net-snmp/net-snmp-includes.h>

namespace oidtoggle {

namespace {

enum class value_kind { other, int32, uint32, int64, uint64, bits, objid };

// The kind of value net-snmp builds for a type letter; '=' takes the type
// that the loaded MIB modules give the object, as snmp_add_var does.
value_kind kind_of(char type, const tree *node)
{
    if (type == '=') {
        switch (node != nullptr ? node->type : TYPE_OTHER) {
        case TYPE_INTEGER:
        case TYPE_INTEGER32: return value_kind::int32;
        case TYPE_GAUGE:
        case TYPE_UNSIGNED32:
        case TYPE_UINTEGER:
        case TYPE_COUNTER:
        case TYPE_TIMETICKS: return value_kind::uint32;
        case TYPE_COUNTER64: return value_kind::uint64;
        case TYPE_BITSTRING: return value_kind::bits;
        case TYPE_OBJID: return value_kind::objid;
        default: return value_kind::other;
        }
    }
    switch (type) {
    case 'i': return value_kind::int32;
    case 'u':
    case 'c':
    case 't':
    case '3': return value_kind::uint32;
    case 'I': return value_kind::int64;
    case 'U':
    case 'C': return value_kind::uint64;
    case 'b': return value_kind::bits;
    case 'o': return value_kind::objid;
    default: return value_kind::other;
    }
}

int out_of_range(const char *word)
{
    snmp_set_detail(word);
    return SNMPERR_RANGE;
}

// A word read as a decimal number: an optional sign, then digits.
struct decimal {
    bool number = false;  // a sign, if any, and at least one digit
    bool whole = false;   // nothing after the digits
    bool negative = false;
    bool overflow = false;  // beyond 2^64 - 1
    unsigned long long magnitude = 0;
};

decimal read_decimal(const char *word, bool plus_sign)
{
    decimal d;
    if (*word == '-' || (plus_sign && *word == '+'))
        d.negative = *word++ == '-';
    for (; *word >= '0' && *word <= '9'; ++word) {
        d.number = true;
        const unsigned digit = static_cast<unsigned>(*word - '0');
        if (d.magnitude > (~0ULL - digit) / 10)
            d.overflow = true;
        d.magnitude = d.magnitude * 10 + digit;
    }
    d.whole = *word == '\0';
    return d;
}

bool fits(const decimal &d, value_kind kind)
{
    constexpr unsigned long long int32_max = 0x7fffffffULL, uint32_max = 0xffffffffULL;
    constexpr unsigned long long int64_max = 0x7fffffffffffffffULL;
    if (d.overflow)
        return false;
    if (d.negative && d.magnitude != 0)
        return kind == value_kind::int32 ? d.magnitude <= int32_max + 1
               : kind == value_kind::int64 ? d.magnitude <= int64_max + 1
                                           : false;
    switch (kind) {
    case value_kind::int32: return d.magnitude <= int32_max;
    case value_kind::uint32: return d.magnitude <= uint32_max;
    case value_kind::int64: return d.magnitude <= int64_max;
    default: return true;
    }
}

// net-snmp builds a BITS value in a zeroed buffer of 256 bytes, one bit per
// number, and grows the buffer without zeroing it: a bit number of 2048 or
// more would send bytes never written, and past 4095 write beyond the buffer.
// The value is as long as its highest bit, or as the highest number the MIB
// module names for the object, whichever is further. It takes those numbers
// from whatever object the MIB has there, BITS or not (with noRangeCheck in
// its configuration, net-snmp builds a BITS value for an enumerated INTEGER
// too), so every object's named numbers must lie within the buffer.
constexpr unsigned long max_bit = 2047;

constexpr const char *bit_separators = " ,\t";

// The bit a word of a BITS value names: a number in C notation, or a label of
// the object's. False when net-snmp would not take it (it reports that itself).
bool bit_of(const char *word, std::size_t length, const tree *node, unsigned long *bit)
{
    char *end = nullptr;
    *bit = std::strtoul(word, &end, 0);
    if (end == word + length)
        return true;
    for (const enum_list *e = node != nullptr ? node->enums : nullptr; e != nullptr; e = e->next)
        if (std::strncmp(e->label, word, length) == 0 && e->label[length] == '\0') {
            *bit = static_cast<unsigned long>(static_cast<long>(e->value));
            return true;
        }
    return false;
}

int check_bits(const char *value, const tree *node)
{
    for (const enum_list *e = node != nullptr ? node->enums : nullptr; e != nullptr; e = e->next)
        if (e->value < 0 || static_cast<unsigned long>(e->value) > max_bit)
            return out_of_range(value);

    for (const char *word = value + std::strspn(value, bit_separators); *word != '\0';) {
        const std::size_t length = std::strcspn(word, bit_separators);
        unsigned long bit = 0;
        if (bit_of(word, length, node, &bit) && bit > max_bit) {
            char detail[128];
            std::snprintf(detail, sizeof detail, "%.*s", static_cast<int>(length), word);
            return out_of_range(detail);
        }
        word += length;
        word += std::strspn(word, bit_separators);
    }
    return SNMPERR_SUCCESS;
}

}  // namespace

int check_set_value(char type, const char *value, const oid *name, std::size_t name_length)
{
    const tree *node = get_tree(name, name_length, get_tree_head());
    const value_kind kind = kind_of(type, node);
    switch (kind) {
    case value_kind::other:
        return SNMPERR_SUCCESS;
    case value_kind::bits:
        return check_bits(value, node);
    case value_kind::objid: {
        // snmp_add_var resolves the value with snmp_parse_oid, guess and all:
        // a value that the ordinary parsers do not take goes no further.
        oid value_name[MAX_OID_LEN];
        std::size_t value_length = MAX_OID_LEN;
        return read_oid_word(value, value_name, &value_length) ? SNMPERR_SUCCESS : SNMPERR_UNKNOWN_OBJID;
    }
    case value_kind::int32:
    case value_kind::uint32: {
        // Parsed with strtol or strtoul, which must take the whole word.
        const decimal d = read_decimal(value, true);
        return d.number && d.whole && !fits(d, kind) ? out_of_range(value) : SNMPERR_SUCCESS;
    }
    case value_kind::int64:
    case value_kind::uint64: {
        // Parsed as far as its digits go, a minus sign allowed.
        const decimal d = read_decimal(value, false);
        return d.number && (!d.whole || !fits(d, kind)) ? out_of_range(value) : SNMPERR_SUCCESS;
    }
    }
    return SNMPERR_SUCCESS;
}

}  // namespace oidtoggle
