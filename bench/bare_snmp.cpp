// The limit for oidtoggle's get: one v2c session, N GET requests of one
// variable through snmp_synch_response, each value printed to standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bare_snmp HOST COMMUNITY OID COUNT\n");
        return 2;
    }
    init_snmp("bare_snmp");
    netsnmp_session tmpl;
    snmp_sess_init(&tmpl);
    tmpl.version = SNMP_VERSION_2c;
    tmpl.peername = argv[1];
    tmpl.community = reinterpret_cast<u_char *>(argv[2]);
    tmpl.community_len = std::strlen(argv[2]);
    netsnmp_session *ss = snmp_open(&tmpl);
    if (ss == nullptr) {
        snmp_perror("snmp_open");
        return 1;
    }
    oid name[MAX_OID_LEN];
    size_t name_len = MAX_OID_LEN;
    if (snmp_parse_oid(argv[3], name, &name_len) == nullptr) {
        std::fprintf(stderr, "bad oid\n");
        return 1;
    }
    const long count = std::strtol(argv[4], nullptr, 10);
    int failures = 0;
    for (long i = 0; i < count; ++i) {
        netsnmp_pdu *req = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(req, name, name_len);
        netsnmp_pdu *resp = nullptr;
        if (snmp_synch_response(ss, req, &resp) == STAT_SUCCESS && resp->errstat == 0) {
            for (auto *v = resp->variables; v; v = v->next_variable)
                if (v->type == ASN_INTEGER)
                    std::printf("%s: %ld\n", argv[3], *v->val.integer);
                else
                    print_variable(v->name, v->name_length, v);
        } else {
            ++failures;
        }
        if (resp)
            snmp_free_pdu(resp);
    }
    snmp_close(ss);
    return failures == 0 ? 0 : 1;
}
