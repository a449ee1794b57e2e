// SPDX-License-Identifier: MIT
#include "printing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net-snmp/net-snmp-includes.h>

#include "mem.h"

namespace oidtoggle {

text::~text()
{
    support::mem_free(data_);
}

void text::add(const char *s, std::size_t n)
{
    if (n == 0)
        return;  // s may be null then, as an empty value's bytes are
    if (size_ + n + 1 > room_) {
        room_ = std::max(room_ * 2, size_ + n + 1);
        data_ = static_cast<char *>(support::mem_realloc(data_, static_cast<int>(room_)));
    }
    std::memcpy(data_ + size_, s, n);
    size_ += n;
    data_[size_] = '\0';
}

void text::add(const char *s)
{
    add(s, std::strlen(s));
}

namespace {

// The root of the project's module (KELVARON-OUTLET-MIB::kelvaronOutlets).
constexpr oid module_root[] = {1, 3, 6, 1, 4, 1, 8072, 9999, 42};

// Appends net-snmp's text of an OID, from its realloc printer.
void add_net_snmp_name(text &out, const oid *name, std::size_t name_length)
{
    u_char *buf = nullptr;
    size_t buf_len = 0, out_len = 0;
    int overflow = 0;
    netsnmp_sprint_realloc_objid_tree(&buf, &buf_len, &out_len, 1, &overflow, name, name_length);
    if (buf != nullptr)
        out.add(reinterpret_cast<const char *>(buf), out_len);
    std::free(buf);
}

void add_numeric_name(text &out, const oid *name, std::size_t name_length)
{
    for (std::size_t i = 0; i < name_length; ++i) {
        char part[24];
        char *at = part + sizeof part;
        for (unsigned long n = name[i];; n /= 10) {
            *--at = static_cast<char>('0' + n % 10);
            if (n < 10)
                break;
        }
        *--at = '.';
        out.add(at, static_cast<std::size_t>(part + sizeof part - at));
    }
}

bool has_module(const tree *node)
{
    char module[SPRINT_MAX_LEN];
    return node != nullptr && node->modid >= 0 && module_name(node->modid, module)[0] != '#';
}

// The node that names an OID: the deepest node of the MIB tree on its path
// that is not one of the project module's path nodes (defined by the module
// above its own root), or null when there is none. *depth gets the number of
// sub-identifiers the node stands for.
const tree *naming_node(const oid *name, std::size_t name_length, std::size_t *depth)
{
    const tree *root = get_tree(module_root, OID_LENGTH(module_root), get_tree_head());
    const bool module_loaded = root != nullptr && root->label != nullptr &&
                               std::strcmp(root->label, "kelvaronOutlets") == 0;
    const tree *found = nullptr;
    std::size_t found_depth = 0;
    const tree *level = get_tree_head();
    for (std::size_t i = 0; i < name_length && level != nullptr; ++i) {
        const tree *node = level;
        while (node != nullptr && node->subid != name[i])
            node = node->next_peer;
        if (node == nullptr)
            break;
        const bool path_node = module_loaded && node->modid == root->modid && i + 1 < OID_LENGTH(module_root) &&
                               std::equal(name, name + i + 1, module_root);
        if (!path_node) {
            found = node;
            found_depth = i + 1;
        }
        level = node->child_list;
    }
    *depth = found_depth;
    return found;
}

// Whether net-snmp would name the OID by one of the module's path nodes.
bool named_by_path_node(const oid *name, std::size_t name_length, const tree *node)
{
    return get_tree(name, name_length, get_tree_head()) != node;
}

// Appends the name as net-snmp prints it without the module's path nodes:
// the naming node's name and the rest in numbers.
void add_name_without_path_nodes(text &out, const oid *name, std::size_t name_length, std::size_t depth)
{
    if (depth > 0)
        add_net_snmp_name(out, name, depth);
    add_numeric_name(out, name + depth, name_length - depth);
}

// Whether bytes are UTF-8 (shortest forms, no surrogates, at most U+10FFFF)
// without control characters, tab allowed.
bool printable_utf8(const unsigned char *s, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        std::size_t extra;
        unsigned long cp;
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (s[i + k] & 0x3f);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp <= 0x9f))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

void add_printable(text &out, const char *s, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || c == '\r') {
            out.add(' ');
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out.add('.');
        } else if (c == 0xc2 && i + 1 < length && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            out.add('.');
            ++i;
        } else {
            out.add(static_cast<char>(c));
        }
    }
}

void add_string_value(text &out, const unsigned char *bytes, std::size_t length)
{
    if (printable_utf8(bytes, length)) {
        out.add(reinterpret_cast<const char *>(bytes), length);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < length; ++i) {
        const char pair[3] = {' ', digits[bytes[i] >> 4], digits[bytes[i] & 0xf]};
        out.add(i > 0 ? pair : pair + 1, i > 0 ? 3 : 2);
    }
}

namespace {

// net-snmp's name of an OID, or the name it has without the module's path
// nodes where one of them would name it.
void add_mended_name(text &out, const oid *name, std::size_t name_length)
{
    std::size_t depth = 0;
    const tree *node = naming_node(name, name_length, &depth);
    if (named_by_path_node(name, name_length, node))
        add_name_without_path_nodes(out, name, name_length, depth);
    else
        add_net_snmp_name(out, name, name_length);
}

}  // namespace

void add_oid_name(text &out, const oid *name, std::size_t name_length)
{
    std::size_t depth = 0;
    if (!has_module(naming_node(name, name_length, &depth)))
        add_numeric_name(out, name, name_length);
    else
        add_mended_name(out, name, name_length);
}

void add_printable_name(text &out, const netsnmp_variable_list &var, const char *label)
{
    if (label != nullptr) {
        add_printable(out, label, std::strlen(label));
        return;
    }
    // net-snmp's names hold what a MIB module's labels and an index hold.
    text raw;
    add_oid_name(raw, var.name, var.name_length);
    add_printable(out, raw.c_str(), raw.size());
}

void print_value(const netsnmp_variable_list &var, const char *label)
{
    text line;
    if (var.type == ASN_INTEGER || var.type == ASN_OCTET_STR) {
        // The value's own text holds no control character (add_string_value).
        add_printable_name(line, var, label);
        line.add(": ");
        if (var.type == ASN_INTEGER) {
            char number[24];
            line.add(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%ld", *var.val.integer)));
        } else {
            add_string_value(line, var.val.string, var.val_len);
        }
        line.add('\n');
        std::fwrite(line.c_str(), 1, line.size(), stdout);
        return;
    }
    // Other types in net-snmp's form, with the names in it (the variable's,
    // and an OBJECT IDENTIFIER value) mended where one of the module's path
    // nodes would name them.
    u_char *buf = nullptr;
    size_t buf_len = 0, out_len = 0;
    sprint_realloc_variable(&buf, &buf_len, &out_len, 1, var.name, var.name_length, &var);
    const char *printed = buf != nullptr ? reinterpret_cast<const char *>(buf) : "";
    text raw, own_name, good_name, own_value, good_value;
    add_net_snmp_name(own_name, var.name, var.name_length);
    add_mended_name(good_name, var.name, var.name_length);
    std::size_t head = 0, tail = 0;
    if (out_len >= own_name.size() && std::memcmp(printed, own_name.c_str(), own_name.size()) == 0) {
        raw.add(good_name.c_str(), good_name.size());
        head = own_name.size();
    }
    if (var.type == ASN_OBJECT_ID) {
        const std::size_t value_length = var.val_len / sizeof(oid);
        add_net_snmp_name(own_value, var.val.objid, value_length);
        add_mended_name(good_value, var.val.objid, value_length);
        if (out_len - head >= own_value.size() &&
            std::memcmp(printed + out_len - own_value.size(), own_value.c_str(), own_value.size()) == 0)
            tail = own_value.size();
    }
    raw.add(printed + head, out_len - head - tail);
    if (tail > 0)
        raw.add(good_value.c_str(), good_value.size());
    std::free(buf);
    add_printable(line, raw.c_str(), raw.size());
    line.add('\n');
    std::fwrite(line.c_str(), 1, line.size(), stdout);
}

}  // namespace oidtoggle
