/* SPDX-License-Identifier: MIT */
// The SNMPv3 authentication and privacy protocols that start_v3 takes, by
// net-snmp's own names compared in any letter case (and the forms its tools
// take: SHA1, SHA-1, SHA256, AES128, AES-128, AES256C and the like): MD5, SHA, SHA-224,
// SHA-256, SHA-384, SHA-512; DES, AES, AES-192, AES-256, AES-192-C,
// AES-256-C (the other extension of the key, see usm_protocols.cpp). Each
// name gives the object identifier of net-snmp's protocol, for the session
// template and key derivation. The table is constant; nothing is allocated.
#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>

namespace oidtoggle {

struct usm_protocol {
    const char *name;
    const oid *id;  ///< net-snmp's own array, never written
    std::size_t id_length;
};

/// The authentication protocol named by word, or null.
const usm_protocol *find_auth_protocol(const char *word);

/// The privacy protocol named by word, or null.
const usm_protocol *find_privacy_protocol(const char *word);

}  // namespace oidtoggle
