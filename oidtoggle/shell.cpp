// SPDX-License-Identifier: MIT
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "command_loop.h"
#include "error.h"
#include "mem.h"
#include "oid_words.h"
#include "set_values.h"
#include "usm_protocols.h"

namespace oidtoggle {

using support::err;

namespace {

// net-snmp's MIB tree belongs to the process, not to a run: it is set up
// once, by the first "mib" command.
bool mib_initialised = false;

struct mem_deleter {
    void operator()(char *s) const { support::mem_free(s); }
};
using owned_string = std::unique_ptr<char, mem_deleter>;

struct pdu_deleter {
    void operator()(netsnmp_pdu *pdu) const { snmp_free_pdu(pdu); }
};
using pdu_ptr = std::unique_ptr<netsnmp_pdu, pdu_deleter>;

// An OID word (see oid_words.h). A parser that fails leaves its detail in
// net-snmp for the next error text, whatever that is about; it is dropped
// here, so that a later time-out does not name this word.
bool parse_oid(const char *word, oid *name, size_t *name_length)
{
    const bool parsed = read_oid_word(word, name, name_length);
    snmp_api_errstring(SNMPERR_SUCCESS);  // takes the detail with it
    return parsed;
}

// Sends one GET (value == nullptr) or SET request for oid_word and prints the
// outcome. The caller has made its checks.
void request(shell_state &state, const char *oid_word, const char *type, const char *value)
{
    snmp_session *const session = state.session;
    const bool is_get = value == nullptr;
    pdu_ptr pdu(snmp_pdu_create(is_get ? SNMP_MSG_GET : SNMP_MSG_SET));

    oid name[MAX_OID_LEN];
    size_t name_length = MAX_OID_LEN;
    if (!parse_oid(oid_word, name, &name_length)) {
        std::puts("error parsing oid");
        return;
    }

    if (is_get) {
        snmp_add_null_var(pdu.get(), name, name_length);
    } else {
        // The type is the first letter of its word; net-snmp parses the value
        // by it. A value it cannot take, or would not send as typed, is
        // reported and nothing is sent.
        int added = check_set_value(type[0], value, name, name_length);
        if (added == SNMPERR_SUCCESS)
            added = snmp_add_var(pdu.get(), name, name_length, type[0], value);
        if (added != SNMPERR_SUCCESS) {
            err(false, "%s", snmp_api_errstring(added));
            return;
        }
    }

    netsnmp_pdu *answer = nullptr;
    state.refused_answer = SNMPERR_SUCCESS;
    const int status = snmp_synch_response(session, pdu.release(), &answer);
    const pdu_ptr response(answer);
    if (status == STAT_SUCCESS) {
        print_response(response.get(), oid_word);
        return;
    }
    // net-snmp drops an answer it cannot take and waits on, so the request
    // ends in a time-out although the agent answered: "Timeout" would send
    // the operator looking for a dead device. The reason the answer was
    // refused is reported instead, such as "USM not in time window" from an
    // agent whose engine was reset (its boots counter went back) since
    // start_v3 learnt its time.
    if (status == STAT_TIMEOUT && state.refused_answer != SNMPERR_SUCCESS)
        session->s_snmp_errno = state.refused_answer;
    snmp_sess_perror(is_get ? "snmpget" : "snmpset", session);
}

// net-snmp's post-parse hook of the shell's sessions: keeps the code of an
// answer it could not take in the shell_state that the session's myvoid
// points to. The answer goes on as net-snmp decides.
int note_refused_answer(netsnmp_session *session, netsnmp_pdu *, int result)
{
    if (result != SNMPERR_SUCCESS)
        *static_cast<int *>(session->myvoid) = result;
    return 1;
}

// snmp_open with the hook above; the template's myvoid is set here.
snmp_session *open_session(shell_state &state, netsnmp_session &session)
{
    session.myvoid = &state.refused_answer;
    return snmp_open_ex(&session, nullptr, nullptr, note_refused_answer, nullptr, nullptr, nullptr);
}

// net-snmp keeps a version 3 user's keys for the rest of the process once a
// session has used them, so a later start_v3 for the same name would go on
// with the first passphrase, right or wrong. Dropping the cached user makes
// the passphrase given now the one that counts.
void forget_v3_user(const char *name)
{
    for (usmUser *user = usm_get_userList(); user != nullptr;) {
        usmUser *next = user->next;
        if (user->name != nullptr && std::strcmp(user->name, name) == 0) {
            usm_remove_user(user);  // returns the list, not the user
            usm_free_user(user);
        }
        user = next;
    }
}

// snmp_open discovers an agent's engine ID, then its boots counter and time,
// and keeps what it learnt for the rest of the process: the user's keys,
// localized for the engine ID, in the user list (forget_v3_user), and the
// engine's boots and time in the engine-time cache (lcd_time), which a
// discovery does not overwrite once an authenticated message has set it. An
// agent whose boots counter went back (a factory reset, or an agent without
// persistent storage) then refuses every request as out of its time window,
// and its answers, older than what the cache holds, are refused in turn:
// every later session to it times out. The shell talks to one host only, so
// the whole cache is that host's, and clearing it before each start_v3 makes
// the session discover the agent anew.
void forget_engine_times()
{
    free_etimelist();
}

void cmd_help(shell_state &, char **)
{
    std::fputs("Valid commands are:\n"
               "  start_v1 community\n"
               "  start_v2c community\n"
               "  start_v3 name passphrase\n"
               "  mib name\n"
               "  finish\n"
               "  get oid\n"
               "  set oid type value\n",
               stdout);
}

// start_v1 and start_v2c: version is SNMP_VERSION_1 or SNMP_VERSION_2c.
// Refuses while a session is open.
void start_community(shell_state &state, char **args, long version)
{
    if (args[0] == nullptr) {
        err(false, "missing community");
        return;
    }
    if (state.session != nullptr) {
        err(false, "finish current session first");
        return;
    }

    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = version;
    session.peername = const_cast<char *>(state.hostname);
    // snmp_open keeps a copy of its own: this one goes when the command ends.
    const owned_string community(support::mem_strdup(args[0]));
    session.community = reinterpret_cast<u_char *>(community.get());
    session.community_len = std::strlen(community.get());

    state.session = open_session(state, session);
    if (state.session == nullptr)
        err(false, "snmp_open failed");
}

void cmd_start_v1(shell_state &state, char **args)
{
    start_community(state, args, SNMP_VERSION_1);
}

void cmd_start_v2c(shell_state &state, char **args)
{
    start_community(state, args, SNMP_VERSION_2c);
}

void cmd_finish(shell_state &state, char **)
{
    if (state.session != nullptr)
        snmp_close(state.session);
    state.session = nullptr;
}

// The key Ku from a passphrase, derived with the authentication protocol, as
// net-snmp derives both keys of a user; key_length holds the room on entry.
bool derive_key(const usm_protocol &auth, const char *passphrase, u_char *key, size_t *key_length)
{
    return generate_Ku(auth.id, static_cast<u_int>(auth.id_length), reinterpret_cast<const u_char *>(passphrase),
                       std::strlen(passphrase), key, key_length) == SNMPERR_SUCCESS;
}

// start_v3 name passphrase [auth-protocol [privacy-protocol [privacy-passphrase]]]:
// HMAC-MD5 and no privacy unless protocols are named (usm_protocols.h); the
// privacy key comes from the passphrase when no privacy passphrase is given.
// Replaces an open session, closing it, whether the new one opens or not.
void cmd_start_v3(shell_state &state, char **args)
{
    // The words up to the first that is missing.
    const char *words[5] = {};
    for (int i = 0; i < 5 && args[i] != nullptr; ++i)
        words[i] = args[i];
    const char *const name = words[0], *const passphrase = words[1];
    const char *const auth_word = words[2], *const privacy_word = words[3];
    const char *const privacy_passphrase = words[4] != nullptr ? words[4] : passphrase;

    if (name == nullptr) {
        err(false, "missing security name");
        return;
    }
    if (passphrase == nullptr) {
        err(false, "missing passphrase");
        return;
    }
    if (std::strlen(passphrase) < 8) {
        err(false, "passphrase must be at least 8 characters");
        return;
    }
    const usm_protocol *const auth = find_auth_protocol(auth_word != nullptr ? auth_word : "MD5");
    if (auth == nullptr) {
        err(false, "unknown authentication protocol");
        return;
    }
    const usm_protocol *const privacy = privacy_word != nullptr ? find_privacy_protocol(privacy_word) : nullptr;
    if (privacy_word != nullptr && privacy == nullptr) {
        err(false, "unknown privacy protocol");
        return;
    }
    if (std::strlen(privacy_passphrase) < 8) {
        err(false, "privacy passphrase must be at least 8 characters");
        return;
    }

    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_3;
    session.peername = const_cast<char *>(state.hostname);
    // snmp_open keeps a copy of its own: this one goes when the command ends.
    const owned_string security_name(support::mem_strdup(name));
    session.securityName = security_name.get();
    session.securityNameLen = std::strlen(security_name.get());
    session.securityLevel = privacy != nullptr ? SNMP_SEC_LEVEL_AUTHPRIV : SNMP_SEC_LEVEL_AUTHNOPRIV;
    session.securityAuthProto = const_cast<oid *>(auth->id);
    session.securityAuthProtoLen = auth->id_length;
    session.securityAuthKeyLen = USM_AUTH_KU_LEN;
    if (!derive_key(*auth, passphrase, session.securityAuthKey, &session.securityAuthKeyLen))
        err(false, "Error generating Ku from auth pass phrase");
    if (privacy != nullptr) {
        session.securityPrivProto = const_cast<oid *>(privacy->id);
        session.securityPrivProtoLen = privacy->id_length;
        session.securityPrivKeyLen = USM_PRIV_KU_LEN;
        if (!derive_key(*auth, privacy_passphrase, session.securityPrivKey, &session.securityPrivKeyLen))
            err(false, "Error generating Ku from priv pass phrase");
    }

    forget_v3_user(security_name.get());
    forget_engine_times();
    snmp_session *opened = open_session(state, session);
    // snmp_open keeps its own copies of the keys.
    explicit_bzero(session.securityAuthKey, sizeof session.securityAuthKey);
    explicit_bzero(session.securityPrivKey, sizeof session.securityPrivKey);
    // The session replaced is closed, so that none is left open unreachable.
    cmd_finish(state, nullptr);
    state.session = opened;
    if (opened == nullptr)
        err(false, "snmp_open failed");
}

void cmd_mib(shell_state &, char **args)
{
    if (args[0] == nullptr) {
        err(false, "missing name");
        return;
    }
    if (!mib_initialised) {
        init_mib();
        mib_initialised = true;
    }
    netsnmp_read_module(args[0]);
}

void cmd_get(shell_state &state, char **args)
{
    if (args[0] == nullptr) {
        err(false, "missing oid");
        return;
    }
    if (state.session == nullptr) {
        err(false, "start session first");
        return;
    }
    request(state, args[0], nullptr, nullptr);
}

void cmd_set(shell_state &state, char **args)
{
    if (args[0] == nullptr) {
        err(false, "missing oid");
        return;
    }
    if (args[1] == nullptr) {
        err(false, "missing type");
        return;
    }
    if (args[2] == nullptr) {
        err(false, "missing value");
        return;
    }
    if (state.session == nullptr) {
        err(false, "start session first");
        return;
    }
    request(state, args[0], args[1], args[2]);
}

// The command words and their handlers.
constexpr support::command<shell_state> commands[] = {
    {"help", cmd_help},         {"get", cmd_get},             {"set", cmd_set},
    {"start_v1", cmd_start_v1}, {"start_v2c", cmd_start_v2c}, {"start_v3", cmd_start_v3},
    {"mib", cmd_mib},           {"finish", cmd_finish},
};

// Performs one command line split into words; true when the loop ends, which
// no command does: only end of input ends the shell.
bool dispatch(shell_state &state, char **words)
{
    if (words[0] == nullptr)
        return false;
    support::run_command(commands, state, words);
    return false;
}

}  // namespace

void shell_loop(shell_state &state)
{
    support::command_loop("oidtoggle> ", [&state](char **words) { return dispatch(state, words); });
}

void print_response(snmp_pdu *response, const char *oid_word)
{
    if (response->errstat != SNMP_ERR_NOERROR)
        support::err_fatal(false, "error in packet: %s", snmp_errstring(response->errstat));

    for (const netsnmp_variable_list *var = response->variables; var != nullptr;
         var = var->next_variable) {
        switch (var->type) {
        case ASN_INTEGER:
            std::printf("%s: %ld\n", oid_word, *var->val.integer);
            break;
        case ASN_OCTET_STR: {
            // At most val_len bytes, none from a zero byte on, right-aligned
            // in a field of val_len: the value need not end with a zero byte.
            const int len = static_cast<int>(var->val_len);
            std::printf("%s: %*.*s\n", oid_word, len, len, reinterpret_cast<const char *>(var->val.string));
            break;
        }
        default:
            print_variable(var->name, var->name_length, var);
        }
    }
}

}  // namespace oidtoggle
