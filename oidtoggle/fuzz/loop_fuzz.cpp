// SPDX-License-Identifier: MIT
// Fuzzes oidtoggle's line loop and dispatcher: each input is the standard
// input of one run, performed in-process by shell_loop after net-snmp has
// been initialised as main does it (with a configuration of the fuzzer's own
// in the build folder, and the MIB folders of the project and of its tests).
// Standard output and the reports go to /dev/null.
//
// The agent is replaced at link time (--wrap). snmp_open_ex checks the words
// the shell passes and gives a session of the fuzzer's own, or none for some
// names; snmp_close takes it back; snmp_synch_response checks that its
// session is open and answers from the OID asked for: a time-out, one after
// answers refused (through the session's post-parse hook), an
// authentication failure, or a response with a variable of any type for each
// asked for (one more sometimes), a SET's with the values sent, GETNEXT and
// GETBULK answered after the OID, at it or with the end of the view. Only
// the requests of getnext, walk, mget and mset are answered with an error
// status: for get and set that ends the program (err_fatal, exit status 1),
// which the tests check against snmpd (ErrorStatusEndsTheShell). Sessions
// still open when an input ends (the program leaves its session to the
// exit) are taken back, so every input starts without one and a leak is a
// finding. The MIB modules read stay read: net-snmp keeps them per process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "error.h"
#include "mem.h"
#include "shell.h"

extern "C" {
using post_parse_hook = int (*)(netsnmp_session *, netsnmp_pdu *, int);
netsnmp_session *__wrap_snmp_open_ex(netsnmp_session *session, int (*)(netsnmp_session *, netsnmp_transport *, void *, int),
                                     int (*)(netsnmp_session *, netsnmp_pdu *, u_char *, size_t), post_parse_hook,
                                     int (*)(netsnmp_session *, netsnmp_pdu *, u_char *, size_t *),
                                     int (*)(netsnmp_session *, netsnmp_pdu *, u_char **, size_t *, size_t *),
                                     int (*)(u_char *, size_t));
int __wrap_snmp_close(netsnmp_session *session);
int __wrap_snmp_synch_response(netsnmp_session *session, netsnmp_pdu *pdu, netsnmp_pdu **response);
}

namespace {

std::FILE *const reports = stderr;  // the shell's stderr goes to /dev/null
std::set<netsnmp_session *> open_sessions;
post_parse_hook shell_post_parse = nullptr;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(reports, "loop_fuzz: %s\n", what);
        std::abort();
    }
}

std::uint32_t hash(const void *data, std::size_t size)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<const unsigned char *>(data)[i]) * 16777619u;
    return h;
}

// Adds a variable named name of a type picked by h, its value made from h.
void add_answer(netsnmp_pdu *response, const oid *name, std::size_t name_length, std::uint32_t h)
{
    const long integer = h % 3 == 0 ? -2147483648L : static_cast<long>(h) - 2147483647L;
    const std::uint32_t u32 = h;
    const counter64 c64{h, ~h};
    const unsigned char bytes[] = {'o', 'n', 0, 'f', static_cast<unsigned char>(h), 0xff, ' ', 'x'};
    const oid value_oid[] = {1, 3, 6, 1, 4, 1, h % 65536};
    struct {
        u_char type;
        const void *value;
        std::size_t size;
    } const answers[] = {
        {ASN_INTEGER, &integer, sizeof integer},
        {ASN_OCTET_STR, bytes, h / 16 % (sizeof bytes + 1)},
        {ASN_OCTET_STR, bytes + 3, 0},
        {ASN_COUNTER, &u32, sizeof u32},
        {ASN_GAUGE, &u32, sizeof u32},
        {ASN_TIMETICKS, &u32, sizeof u32},
        {ASN_IPADDRESS, &u32, 4},
        {ASN_OBJECT_ID, value_oid, sizeof value_oid},
        {ASN_COUNTER64, &c64, sizeof c64},
        {ASN_OPAQUE, bytes, sizeof bytes},
        {ASN_NULL, nullptr, 0},
        {SNMP_NOSUCHOBJECT, nullptr, 0},
        {SNMP_NOSUCHINSTANCE, nullptr, 0},
        {SNMP_ENDOFMIBVIEW, nullptr, 0},
    };
    const auto &a = answers[h % std::size(answers)];
    check(snmp_pdu_add_variable(response, name, name_length, a.type, a.value, a.size) != nullptr,
          "cannot make a response");
}

}  // namespace

netsnmp_session *__wrap_snmp_open_ex(netsnmp_session *session, int (*)(netsnmp_session *, netsnmp_transport *, void *, int),
                                     int (*)(netsnmp_session *, netsnmp_pdu *, u_char *, size_t), post_parse_hook post_parse,
                                     int (*)(netsnmp_session *, netsnmp_pdu *, u_char *, size_t *),
                                     int (*)(netsnmp_session *, netsnmp_pdu *, u_char **, size_t *, size_t *),
                                     int (*)(u_char *, size_t))
{
    check(post_parse != nullptr && session->myvoid != nullptr, "a session without its post-parse hook");
    shell_post_parse = post_parse;
    check(session->peername != nullptr, "a session without a peer");
    std::uint32_t h = hash(session->peername, std::strlen(session->peername));
    if (session->version == SNMP_VERSION_3) {
        check(session->securityName != nullptr &&
                  std::strlen(session->securityName) == session->securityNameLen,
              "a security name other than its length");
        check(session->securityAuthKeyLen <= USM_AUTH_KU_LEN, "an authentication key too long");
        check((session->securityLevel == SNMP_SEC_LEVEL_AUTHPRIV) == (session->securityPrivProto != nullptr),
              "a privacy protocol other than the security level");
        check(session->securityPrivKeyLen <= USM_PRIV_KU_LEN, "a privacy key too long");
        h ^= hash(session->securityPrivKey, session->securityPrivKeyLen);
        h ^= hash(session->securityName, session->securityNameLen);
        h ^= hash(session->securityAuthKey, session->securityAuthKeyLen);
    } else {
        check(session->community != nullptr && session->community_len > 0, "a session without a community");
        h ^= hash(session->community, session->community_len);
    }
    if (h % 8 == 0)
        return nullptr;  // as for a peer name that does not resolve
    auto *opened = static_cast<netsnmp_session *>(std::calloc(1, sizeof(netsnmp_session)));
    check(opened != nullptr, "out of memory");
    opened->version = session->version;
    opened->myvoid = session->myvoid;
    open_sessions.insert(opened);
    return opened;
}

int __wrap_snmp_close(netsnmp_session *session)
{
    check(open_sessions.erase(session) == 1, "snmp_close of a session not open");
    std::free(session);
    return 1;
}

int __wrap_snmp_synch_response(netsnmp_session *session, netsnmp_pdu *pdu, netsnmp_pdu **response)
{
    check(open_sessions.count(session) == 1, "a request on a session not open");
    check(pdu->variables != nullptr, "a request without a variable");
    const netsnmp_variable_list *first = pdu->variables;
    const std::uint32_t h = hash(first->name, first->name_length * sizeof(oid)) ^ static_cast<std::uint32_t>(pdu->command);
    *response = nullptr;

    int status = STAT_SUCCESS;
    if (h % 16 == 0 || h % 16 == 3) {
        if (h % 16 == 3)  // an answer out of the agent's time window, refused
            check(shell_post_parse(session, pdu, SNMPERR_USM_NOTINTIMEWINDOW) == 1, "an answer kept from net-snmp");
        session->s_snmp_errno = SNMPERR_TIMEOUT;
        status = STAT_TIMEOUT;
    } else if (h % 16 == 1) {
        session->s_snmp_errno = SNMPERR_AUTHENTICATION_FAILURE;
        status = STAT_ERROR;
    } else {
        netsnmp_pdu *answer = snmp_pdu_create(SNMP_MSG_RESPONSE);
        answer->errstat = SNMP_ERR_NOERROR;
        // The walk's requests are answered after the OID asked for (one
        // arc more), at it (not increasing), or with the end of the view;
        // a GETBULK with up to three variables.
        const bool next = pdu->command == SNMP_MSG_GETNEXT || pdu->command == SNMP_MSG_GETBULK;
        for (const netsnmp_variable_list *asked = first; asked != nullptr; asked = asked->next_variable) {
            oid name[MAX_OID_LEN];
            std::size_t length = asked->name_length;
            std::memcpy(name, asked->name, length * sizeof(oid));
            if (next && h / 16 % 4 != 0 && length < MAX_OID_LEN)
                name[length++] = h / 64 % 3;
            if (pdu->command == SNMP_MSG_SET)
                check(snmp_pdu_add_variable(answer, name, length, asked->type, asked->val.string, asked->val_len) != nullptr,
                      "cannot make a response");
            else if (next && h / 16 % 8 == 5)
                check(snmp_pdu_add_variable(answer, name, length, SNMP_ENDOFMIBVIEW, nullptr, 0) != nullptr,
                      "cannot make a response");
            else
                add_answer(answer, name, length, h / 16);
            if (pdu->command == SNMP_MSG_GETBULK && h % 5 == 0 && length + 1 < MAX_OID_LEN) {
                name[length++] = 7;
                add_answer(answer, name, length, h / 32);
            }
        }
        if (h % 16 == 2)
            add_answer(answer, first->name, first->name_length, h / 256);
        // Error statuses, which end get and set (with exit status 1, not
        // fuzzed) but not the other commands.
        if (h % 16 == 4 && pdu->command != SNMP_MSG_GET && pdu->command != SNMP_MSG_SET) {
            answer->errstat = h / 16 % 2 == 0 ? SNMP_ERR_TOOBIG : SNMP_ERR_NOSUCHNAME;
            answer->errindex = static_cast<long>(h / 32 % 4);
        }
        *response = answer;
    }
    snmp_free_pdu(pdu);  // as snmp_synch_response does: the request is its own
    return status;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // net-snmp's configuration and persistent state, in a folder of the
    // build's; no module is loaded until a "mib" command.
    const std::string dir = OIDTOGGLE_FUZZ_CONFIG;
    std::filesystem::create_directories(dir);
    std::FILE *conf = std::fopen((dir + "/snmp.conf").c_str(), "w");
    check(conf != nullptr, "cannot write snmp.conf");
    std::fputs("mibs :\n", conf);
    std::fclose(conf);
    setenv("SNMPCONFPATH", dir.c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", (dir + "/persist").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("MIBDIRS", OIDTOGGLE_MIBDIRS, 1);

    support::err_setup("oidtoggle");
    check(std::freopen("/dev/null", "w", stdout) != nullptr, "no /dev/null");
    stderr = std::fopen("/dev/null", "w");
    check(stderr != nullptr, "no /dev/null");
    oidtoggle::init_net_snmp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static char empty[1];
    std::FILE *in = fmemopen(size > 0 ? const_cast<std::uint8_t *>(data) : reinterpret_cast<std::uint8_t *>(empty),
                             size, "r");
    check(in != nullptr, "fmemopen failed");
    std::FILE *saved_stdin = stdin;
    stdin = in;

    oidtoggle::shell_state state{"udp:127.0.0.1:161"};
    oidtoggle::shell_loop(state);

    support::mem_free(state.context);  // the program leaves it to the exit too
    for (netsnmp_session *s : open_sessions)
        std::free(s);
    open_sessions.clear();
    stdin = saved_stdin;
    std::fclose(in);
    return 0;
}
