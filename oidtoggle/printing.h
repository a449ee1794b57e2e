/* SPDX-License-Identifier: MIT */
// How the shell prints the variables of a response, one line each.
//
// A variable whose OID is the one asked for is printed under the word as the
// user typed it; any other under its own OID, as net-snmp names it through
// the loaded MIB modules, or numeric (".1.3.6...") when no module names it.
// INTEGER values print as "NAME: 42", OCTET STRING values as "NAME: text"
// when their bytes are printable UTF-8 (tab allowed), else as their bytes in
// hex, "NAME: 00 1A 2B", two upper-case digits each, separated by blanks.
// Every other type is printed as net-snmp's print_variable prints it, under
// the variable's own name.
//
// Nodes that a module defines only to name the path down to its own subtree
// (org, dod, internet and the like, which the project's module names itself
// because Debian ships no SNMPv2-SMI) never name an OID outside that
// subtree: such an OID prints as it prints without the module.
//
// A printed line never holds a control character other than tab (C0, DEL
// and U+0080 to U+009F): any that net-snmp's own formatting lets through is
// shown as '.', a line end inside its text (a long hex string) as a blank.
#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

namespace oidtoggle {

/// A text that grows as it is written (support's allocation wrappers); always
/// NUL-terminated once anything was added.
class text {
public:
    text() = default;
    ~text();
    text(const text &) = delete;
    text &operator=(const text &) = delete;

    void add(const char *s, std::size_t n);
    void add(const char *s);
    void add(char c) { add(&c, 1); }
    const char *c_str() const { return data_ != nullptr ? data_ : ""; }
    std::size_t size() const { return size_; }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0, room_ = 0;
};

/// Appends the name of an OID as printed for a value that is not the one asked for:
/// net-snmp's name when a loaded module names it, else numeric.
void add_oid_name(text &out, const oid *name, std::size_t name_length);

/// Appends bytes with control characters shown as in a printed line.
void add_printable(text &out, const char *s, std::size_t length);

/// Appends the name a variable is printed under (label when not null),
/// control characters shown as in a printed line.
void add_printable_name(text &out, const netsnmp_variable_list &var, const char *label);

/// Prints one variable as described above; label is the word as typed, or
/// null to print the variable under its own name.
void print_value(const netsnmp_variable_list &var, const char *label);

/// Appends an OCTET STRING as printed: the bytes themselves when they are
/// printable UTF-8, else their hex form.
void add_string_value(text &out, const unsigned char *bytes, std::size_t length);

}  // namespace oidtoggle
