#include "usm_protocols.h"

#include <strings.h>

#include <net-snmp/net-snmp-includes.h>

namespace oidtoggle {

namespace {

const usm_protocol auth_protocols[] = {
    {"MD5", usmHMACMD5AuthProtocol, OID_LENGTH(usmHMACMD5AuthProtocol)},
    {"SHA", usmHMACSHA1AuthProtocol, OID_LENGTH(usmHMACSHA1AuthProtocol)},
    {"SHA-224", usmHMAC128SHA224AuthProtocol, OID_LENGTH(usmHMAC128SHA224AuthProtocol)},
    {"SHA-256", usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol)},
    {"SHA-384", usmHMAC256SHA384AuthProtocol, OID_LENGTH(usmHMAC256SHA384AuthProtocol)},
    {"SHA-512", usmHMAC384SHA512AuthProtocol, OID_LENGTH(usmHMAC384SHA512AuthProtocol)},
};

// AES-192 and AES-256 with the key extension that net-snmp's own agent and
// tools use for them.
const usm_protocol privacy_protocols[] = {
    {"DES", usmDESPrivProtocol, OID_LENGTH(usmDESPrivProtocol)},
    {"AES", usmAESPrivProtocol, OID_LENGTH(usmAESPrivProtocol)},
    {"AES-192", usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)},
    {"AES-256", usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)},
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
