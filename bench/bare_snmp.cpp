// SPDX-License-Identifier: MIT
// The limit for oidtoggle's get: one session, N GET requests of one variable
// through snmp_synch_response, each value printed to standard output and
// flushed, so each answer reaches the reader as it does from the shell (which
// flushes it with the next prompt).
//   bare_snmp HOST COMMUNITY OID COUNT            version 2c
//   bare_snmp -3 HOST USER PASS PRIV-PASS OID COUNT
//                                                 version 3, SHA-256 and AES-256-C
// With "walk" for COUNT (version 2c), the limit for oidtoggle's walk: GETBULK
// requests of 10 repetitions from OID to the end of its subtree, each
// INTEGER printed as the shell prints it, under its OID in numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace {

// A key from a passphrase, with SHA-256 as the shell derives it.
void derive(const char *passphrase, u_char *key, size_t *key_len)
{
    if (generate_Ku(usmHMAC192SHA256AuthProtocol, OID_LENGTH(usmHMAC192SHA256AuthProtocol),
                    reinterpret_cast<const u_char *>(passphrase), std::strlen(passphrase), key, key_len)
        != SNMPERR_SUCCESS) {
        std::fprintf(stderr, "generate_Ku failed\n");
        std::exit(1);
    }
}

// GETBULK from root to the end of its subtree.
int walk(netsnmp_session *ss, const oid *root, size_t root_len)
{
    oid last[MAX_OID_LEN];
    size_t last_len = root_len;
    std::memcpy(last, root, root_len * sizeof(oid));
    for (;;) {
        netsnmp_pdu *req = snmp_pdu_create(SNMP_MSG_GETBULK);
        req->non_repeaters = 0;
        req->max_repetitions = 10;
        snmp_add_null_var(req, last, last_len);
        netsnmp_pdu *resp = nullptr;
        if (snmp_synch_response(ss, req, &resp) != STAT_SUCCESS || resp->errstat != 0)
            return 1;
        bool done = resp->variables == nullptr;
        for (auto *v = resp->variables; v != nullptr && !done; v = v->next_variable) {
            if (v->type == SNMP_ENDOFMIBVIEW || snmp_oidtree_compare(root, root_len, v->name, v->name_length) != 0) {
                done = true;
                break;
            }
            for (size_t i = 0; i < v->name_length; ++i)
                std::printf(".%lu", static_cast<unsigned long>(v->name[i]));
            std::printf(": %ld\n", v->type == ASN_INTEGER ? *v->val.integer : 0L);
            std::memcpy(last, v->name, v->name_length * sizeof(oid));
            last_len = v->name_length;
        }
        snmp_free_pdu(resp);
        if (done)
            break;
    }
    std::fflush(stdout);
    snmp_close(ss);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool v3 = argc == 8 && std::strcmp(argv[1], "-3") == 0;
    if (argc != 5 && !v3) {
        std::fprintf(stderr, "usage: bare_snmp HOST COMMUNITY OID COUNT\n"
                             "       bare_snmp -3 HOST USER PASS PRIV-PASS OID COUNT\n");
        return 2;
    }
    const char *oid_word = argv[argc - 2];
    init_snmp("bare_snmp");
    netsnmp_session tmpl;
    snmp_sess_init(&tmpl);
    if (v3) {
        tmpl.version = SNMP_VERSION_3;
        tmpl.peername = argv[2];
        tmpl.securityName = argv[3];
        tmpl.securityNameLen = std::strlen(argv[3]);
        tmpl.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
        tmpl.securityAuthProto = usmHMAC192SHA256AuthProtocol;
        tmpl.securityAuthProtoLen = OID_LENGTH(usmHMAC192SHA256AuthProtocol);
        tmpl.securityAuthKeyLen = USM_AUTH_KU_LEN;
        derive(argv[4], tmpl.securityAuthKey, &tmpl.securityAuthKeyLen);
        tmpl.securityPrivProto = usmAES256CiscoPrivProtocol;
        tmpl.securityPrivProtoLen = OID_LENGTH(usmAES256CiscoPrivProtocol);
        tmpl.securityPrivKeyLen = USM_PRIV_KU_LEN;
        derive(argv[5], tmpl.securityPrivKey, &tmpl.securityPrivKeyLen);
    } else {
        tmpl.version = SNMP_VERSION_2c;
        tmpl.peername = argv[1];
        tmpl.community = reinterpret_cast<u_char *>(argv[2]);
        tmpl.community_len = std::strlen(argv[2]);
    }
    netsnmp_session *ss = snmp_open(&tmpl);
    if (ss == nullptr) {
        snmp_perror("snmp_open");
        return 1;
    }
    oid name[MAX_OID_LEN];
    size_t name_len = MAX_OID_LEN;
    if (snmp_parse_oid(oid_word, name, &name_len) == nullptr) {
        std::fprintf(stderr, "bad oid\n");
        return 1;
    }
    if (std::strcmp(argv[argc - 1], "walk") == 0)
        return walk(ss, name, name_len);
    const long count = std::strtol(argv[argc - 1], nullptr, 10);
    int failures = 0;
    for (long i = 0; i < count; ++i) {
        netsnmp_pdu *req = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(req, name, name_len);
        netsnmp_pdu *resp = nullptr;
        if (snmp_synch_response(ss, req, &resp) == STAT_SUCCESS && resp->errstat == 0) {
            // Printed as the shell prints them.
            for (auto *v = resp->variables; v; v = v->next_variable)
                if (v->type == ASN_INTEGER)
                    std::printf("%s: %ld\n", oid_word, *v->val.integer);
                else if (v->type == ASN_OCTET_STR)
                    std::printf("%s: %*.*s\n", oid_word, static_cast<int>(v->val_len), static_cast<int>(v->val_len),
                                reinterpret_cast<const char *>(v->val.string));
                else
                    print_variable(v->name, v->name_length, v);
        } else {
            ++failures;
        }
        if (resp)
            snmp_free_pdu(resp);
        std::fflush(stdout);
    }
    snmp_close(ss);
    return failures == 0 ? 0 : 1;
}
