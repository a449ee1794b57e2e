// SPDX-License-Identifier: MIT
#include "usm_protocols.h"

#include <strings.h>

#include <net-snmp/net-snmp-includes.h>

namespace oidtoggle {

namespace {

const usm_protocol auth_protocols[] = {
    {"MD5", usmHMACMD5AuthProtocol, OID_LENGTH(usmHMACMD5AuthProtocol)},
    {"SHA", usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)},
    {"SHA1", usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)},
    {"SHA-1", usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)},
    {"SHA-224", usmHMAC128SHA224AuthProtocol, OID_LENGTH(usmHMAC128SHA224AuthProtocol)},
    {"SHA224", usmHMAC128SHA224AuthProtocol, OID_LENGTH(usmHMAC128SHA224AuthProtocol)},
    {"SHA-256", usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol)},
    {"SHA256", usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol)},
    {"SHA-384", usmHMAC256SHA384AuthProtocol, OID_LENGTH(usmHMAC256SHA384AuthProtocol)},
    {"SHA384", usmHMAC256SHA384AuthProtocol, OID_LENGTH(usmHMAC256SHA384AuthProtocol)},
    {"SHA-512", usmHMAC384SHA512AuthProtocol, OID_LENGTH(usmHMAC384SHA512AuthProtocol)},
    {"SHA512", usmHMAC384SHA512AuthProtocol, OID_LENGTH(usmHMAC384SHA512AuthProtocol)},
};

// AES-192 and AES-256 need a longer key than a hash gives, and agents extend
// it in one of two incompatible ways: net-snmp's own agent and tools append
// the hash of the localized key (AES-192, AES-256); many network switches,
// routers and power distribution units derive the extension as a second
// localized key from the first (AES-192-C, AES-256-C). An agent reads a
// request keyed the other way as garbage and does not answer it.
const usm_protocol privacy_protocols[] = {
    {"DES", usmDESPrivProtocol, OID_LENGTH(usmDESPrivProtocol)},
    {"AES", usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)},
    {"AES128", usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)},
    {"AES-128", usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)},
    {"AES-192", usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)},
    {"AES192", usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)},
    {"AES-256", usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)},
    {"AES256", usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)},
    {"AES-192-C", usmAES192CiscoPrivProtocol, OID_LENGTH(usmAES192CiscoPrivProtocol)},
    {"AES192C", usmAES192CiscoPrivProtocol, OID_LENGTH(usmAES192CiscoPrivProtocol)},
    {"AES-256-C", usmAES256CiscoPrivProtocol, OID_LENGTH(usmAES256CiscoPrivProtocol)},
    {"AES256C", usmAES256CiscoPrivProtocol, OID_LENGTH(usmAES256CiscoPrivProtocol)},
};

template <std::size_t N>
const usm_protocol *find(const usm_protocol (&table)[N], const char *word)
{
    for (const usm_protocol &protocol : table)
        if (strcasecmp(protocol.name, word) == 0)
            return &protocol;
    return nullptr;
}

}  // namespace

const usm_protocol *find_auth_protocol(const char *word)
{
    return find(auth_protocols, word);
}

const usm_protocol *find_privacy_protocol(const char *word)
{
    return find(privacy_protocols, word);
}

}  // namespace oidtoggle
