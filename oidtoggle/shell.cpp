// SPDX-License-Identifier: MIT
#include "shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "command_loop.h"
#include "error.h"
#include "mem.h"
#include "oid_words.h"
#include "printing.h"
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

// What the agent answered, or null after the failure was reported.
using response_ptr = pdu_ptr;

// Whether the session runs over a stream transport (TCP), whose connection
// an agent's restart breaks.
bool stream_session(const snmp_session *session)
{
    const char *peer = session->peername != nullptr ? session->peername : "";
    return strncasecmp(peer, "tcp:", 4) == 0 || strncasecmp(peer, "tcp6:", 5) == 0 ||
           strncasecmp(peer, "tcpv6:", 6) == 0 || strncasecmp(peer, "tcpipv6:", 8) == 0;
}

snmp_session *reopen_session(shell_state &state);

// Sends a request (taken) on the current session and waits for the answer.
// A failure is reported under label, as net-snmp's tools report it, and gives
// null; with timed_out, a time-out is not reported but noted there. A TCP
// connection that broke is opened anew and the request sent again, once.
response_ptr exchange(shell_state &state, netsnmp_pdu *request, const char *label, bool *timed_out = nullptr)
{
    pdu_ptr again(stream_session(state.session) ? snmp_clone_pdu(request) : nullptr);
    for (;;) {
        netsnmp_pdu *answer = nullptr;
        state.refused_answer = SNMPERR_SUCCESS;
        const int status = snmp_synch_response(state.session, request, &answer);
        response_ptr response(answer);
        if (status == STAT_SUCCESS)
            return response;
        snmp_session *const session = state.session;
        if (status == STAT_ERROR && again != nullptr &&
            (session->s_snmp_errno == SNMPERR_ABORT || session->s_snmp_errno == SNMPERR_BAD_SENDTO ||
             session->s_snmp_errno == SNMPERR_BAD_RECVFROM)) {
            if (snmp_session *fresh = reopen_session(state); fresh != nullptr) {
                snmp_close(session);
                state.session = fresh;
                request = again.release();
                continue;
            }
        }
        // net-snmp drops an answer it cannot take and waits on, so the request
        // ends in a time-out although the agent answered: "Timeout" would send
        // the operator looking for a dead device. The reason the answer was
        // refused is reported instead, such as "USM not in time window" from an
        // agent whose engine was reset (its boots counter went back) since
        // start_v3 learnt its time.
        if (status == STAT_TIMEOUT && state.refused_answer != SNMPERR_SUCCESS)
            session->s_snmp_errno = state.refused_answer;
        if (status == STAT_TIMEOUT && timed_out != nullptr)
            *timed_out = true;
        else
            snmp_sess_perror(label, session);
        return nullptr;
    }
}

// The label of the variable at index in a response: the word of the variable
// asked for at the same place, or of any asked for, when it has that OID;
// null for its own name.
const char *label_of(const netsnmp_variable_list &var, std::size_t index, const asked_variable *asked,
                     std::size_t count)
{
    if (index < count && snmp_oid_compare(var.name, var.name_length, asked[index].name, asked[index].length) == 0)
        return asked[index].word;
    for (std::size_t i = 0; i < count; ++i)
        if (snmp_oid_compare(var.name, var.name_length, asked[i].name, asked[i].length) == 0)
            return asked[i].word;
    return nullptr;
}

// Reports an agent's error status: its text, then the object it names.
// Ends the program when fatal.
void report_error_status(const netsnmp_pdu &response, const asked_variable *asked, std::size_t count, bool fatal)
{
    const netsnmp_variable_list *failed = response.variables;
    std::size_t index = 0;
    for (long i = 1; failed != nullptr && i < response.errindex; ++i, ++index)
        failed = failed->next_variable;
    const char *const status = snmp_errstring(response.errstat);
    if (response.errindex < 1 || failed == nullptr) {  // names no variable of the answer
        if (fatal)
            support::err_fatal(false, "error in packet: %s", status);
        err(false, "error in packet: %s", status);
        return;
    }
    err(false, "error in packet: %s", status);
    text name;
    add_printable_name(name, *failed, label_of(*failed, index, asked, count));
    if (fatal)
        support::err_fatal(false, "Failed object: %s", name.c_str());
    err(false, "Failed object: %s", name.c_str());
}

void print_all(const netsnmp_pdu &response, const asked_variable *asked, std::size_t count)
{
    std::size_t index = 0;
    for (const netsnmp_variable_list *var = response.variables; var != nullptr; var = var->next_variable, ++index)
        print_value(*var, label_of(*var, index, asked, count));
}

// Resolves the OID word of a variable asked for; "error parsing oid" when
// it does not resolve.
bool resolve(asked_variable &asked, const char *word)
{
    asked.word = word;
    asked.length = MAX_OID_LEN;
    if (parse_oid(word, asked.name, &asked.length))
        return true;
    std::puts("error parsing oid");
    return false;
}

// A set of variables asked for, in an allocation of its own.
struct asked_list {
    explicit asked_list(std::size_t n)
        : items(static_cast<asked_variable *>(support::mem_zalloc(static_cast<int>(n * sizeof(asked_variable))))),
          count(n)
    {
    }
    ~asked_list() { support::mem_free(items); }
    asked_list(const asked_list &) = delete;
    asked_list &operator=(const asked_list &) = delete;

    asked_variable *items;
    std::size_t count;
};

// The type word of a SET: one character, as net-snmp's tools take it; a
// longer word is refused as an unknown type is.
int check_type_word(const char *type)
{
    if (type[0] != '\0' && type[1] == '\0')
        return SNMPERR_SUCCESS;
    char detail[64];
    std::snprintf(detail, sizeof detail, "\"%.60s\"", type);
    snmp_set_detail(detail);
    return SNMPERR_VAR_TYPE;
}

// Adds the value of a SET to the request, checked as check_set_value and
// check_type_word say; reports what is refused.
bool add_set_value(netsnmp_pdu *pdu, const asked_variable &asked, const char *type, const char *value)
{
    int added = check_type_word(type);
    if (added == SNMPERR_SUCCESS)
        added = check_set_value(type[0], value, asked.name, asked.length);
    if (added == SNMPERR_SUCCESS)
        added = snmp_add_var(pdu, asked.name, asked.length, type[0], value);
    if (added != SNMPERR_SUCCESS) {
        err(false, "%s", snmp_api_errstring(added));
        return false;
    }
    return true;
}

// Sends one request of the variables asked for and prints the answer; an
// error status ends the program when fatal.
void request_and_print(shell_state &state, netsnmp_pdu *request, const char *label, const asked_variable *asked,
                       std::size_t count, bool fatal)
{
    const response_ptr response = exchange(state, request, label);
    if (response == nullptr)
        return;
    if (response->errstat != SNMP_ERR_NOERROR) {
        report_error_status(*response, asked, count, fatal);
        return;
    }
    print_all(*response, asked, count);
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
    session.timeout = state.timeout;
    session.retries = state.retries;
    errno = 0;  // the reason of a failure is the open's own (report_open_failure)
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

// "snmp_open failed" and net-snmp's reason, which it left in the template.
void report_open_failure(netsnmp_session &session)
{
    char *reason = nullptr;
    snmp_error(&session, nullptr, nullptr, &reason);
    if (reason != nullptr && *reason != '\0')
        err(false, "snmp_open failed: %s", reason);
    else
        err(false, "snmp_open failed");
    std::free(reason);
}

// A session like the current one, opened anew: its engine is discovered
// again (an agent that restarted may have another boots count, or another
// engine), as start_v3 does it. snmp_open copies what it keeps of the
// template, a copy of the current session's record.
snmp_session *reopen_session(shell_state &state)
{
    netsnmp_session session = *state.session;
    if (session.version == SNMP_VERSION_3) {
        session.securityEngineID = nullptr;
        session.securityEngineIDLen = 0;
        session.contextEngineID = nullptr;
        session.contextEngineIDLen = 0;
        session.flags &= ~SNMP_FLAGS_USER_CREATED;  // the user is made again, from the key Ku
        forget_v3_user(session.securityName);
        forget_engine_times();
    }
    return open_session(state, session);
}

void cmd_help(shell_state &, char **)
{
    std::fputs("Valid commands are:\n"
               "  start_v1 community\n"
               "  start_v2c community\n"
               "  start_v3 name passphrase [auth-protocol [privacy-protocol [privacy-passphrase]]]\n"
               "  mib name\n"
               "  finish\n"
               "  get oid\n"
               "  set oid type value\n"
               "  getnext oid\n"
               "  walk oid\n"
               "  mget oid [oid]...\n"
               "  mset oid type value [oid type value]...\n"
               "  context [name]\n",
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
        report_open_failure(session);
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
    if (state.context != nullptr) {
        session.contextName = state.context;
        session.contextNameLen = std::strlen(state.context);
    }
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
        report_open_failure(session);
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

// The number of words.
std::size_t count_words(char **words)
{
    std::size_t n = 0;
    while (words[n] != nullptr)
        ++n;
    return n;
}

// get, getnext and mget: one request of type command for the OID words
// (count of them, at least one) and its answer printed; an agent's error
// status ends the program when fatal. Checks the session first.
void read_variables(shell_state &state, char **words, std::size_t count, int command, const char *label, bool fatal)
{
    if (words[0] == nullptr) {
        err(false, "missing oid");
        return;
    }
    if (state.session == nullptr) {
        err(false, "start session first");
        return;
    }
    asked_list asked(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!resolve(asked.items[i], words[i]))
            return;
    netsnmp_pdu *pdu = snmp_pdu_create(command);
    for (std::size_t i = 0; i < count; ++i)
        snmp_add_null_var(pdu, asked.items[i].name, asked.items[i].length);
    request_and_print(state, pdu, label, asked.items, count, fatal);
}

// set and mset: one SET of the triples of OID, type and value (count of
// them, at least one; the words of an incomplete last triple are reported
// missing), each value checked before anything is sent.
void set_variables(shell_state &state, char **words, std::size_t count, bool fatal)
{
    for (std::size_t i = 0; i < 3 * count; ++i) {
        if (words[i] == nullptr) {
            static const char *const missing[] = {"missing oid", "missing type", "missing value"};
            err(false, "%s", missing[i % 3]);
            return;
        }
    }
    if (state.session == nullptr) {
        err(false, "start session first");
        return;
    }
    asked_list asked(count);
    pdu_ptr pdu(snmp_pdu_create(SNMP_MSG_SET));
    for (std::size_t i = 0; i < count; ++i)
        if (!resolve(asked.items[i], words[3 * i]) ||
            !add_set_value(pdu.get(), asked.items[i], words[3 * i + 1], words[3 * i + 2]))
            return;
    request_and_print(state, pdu.release(), "snmpset", asked.items, count, fatal);
}

void cmd_get(shell_state &state, char **args)
{
    read_variables(state, args, 1, SNMP_MSG_GET, "snmpget", true);
}

void cmd_set(shell_state &state, char **args)
{
    set_variables(state, args, 1, true);
}

void cmd_getnext(shell_state &state, char **args)
{
    read_variables(state, args, 1, SNMP_MSG_GETNEXT, "snmpgetnext", false);
}

void cmd_mget(shell_state &state, char **args)
{
    read_variables(state, args, count_words(args), SNMP_MSG_GET, "snmpget", false);
}

void cmd_mset(shell_state &state, char **args)
{
    set_variables(state, args, std::max<std::size_t>(1, (count_words(args) + 2) / 3), false);
}

// The most variables a walk prints.
constexpr long walk_limit = 100000;

// One walk of the subtree under root (walk.h of net-snmp's tools, in the
// shell's terms): by GETBULK with v2c and v3, falling back to GETNEXT for
// the rest of the walk when the agent will not serve GETBULK; by GETNEXT
// with v1. Returns the number of variables printed, or -1 after an error
// was reported.
long walk_subtree(shell_state &state, const asked_variable &root)
{
    oid last[MAX_OID_LEN];
    std::memcpy(last, root.name, root.length * sizeof(oid));
    std::size_t last_length = root.length;
    bool bulk = state.session->version != SNMP_VERSION_1;
    long repetitions = 10, printed = 0;

    for (;;) {
        netsnmp_pdu *pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);
        if (bulk) {
            pdu->non_repeaters = 0;
            pdu->max_repetitions = repetitions;
        }
        snmp_add_null_var(pdu, last, last_length);
        // An agent that does not answer a GETBULK may still answer a
        // GETNEXT: that time-out is not reported.
        bool timed_out = false;
        const response_ptr response = exchange(state, pdu, "snmpwalk", bulk ? &timed_out : nullptr);
        if (response == nullptr && timed_out) {
            bulk = false;
            continue;
        }
        if (response == nullptr)
            return -1;
        if (response->errstat != SNMP_ERR_NOERROR) {
            if (bulk) {
                if (response->errstat == SNMP_ERR_TOOBIG && repetitions > 1)
                    repetitions /= 2;
                else
                    bulk = false;
                continue;
            }
            if (response->errstat == SNMP_ERR_NOSUCHNAME && state.session->version == SNMP_VERSION_1)
                return printed;
            report_error_status(*response, nullptr, 0, false);
            return -1;
        }
        if (response->variables == nullptr)
            return printed;
        for (const netsnmp_variable_list *var = response->variables; var != nullptr; var = var->next_variable) {
            if (var->type == SNMP_ENDOFMIBVIEW || var->type == SNMP_NOSUCHOBJECT || var->type == SNMP_NOSUCHINSTANCE ||
                var->name_length < root.length || snmp_oidtree_compare(root.name, root.length, var->name, var->name_length) != 0)
                return printed;
            if (snmp_oid_compare(var->name, var->name_length, last, last_length) <= 0) {
                text answered, before;
                add_printable_name(answered, *var, nullptr);
                netsnmp_variable_list previous{};
                previous.name = last;
                previous.name_length = last_length;
                add_printable_name(before, previous, nullptr);
                err(false, "OID not increasing: %s >= %s", answered.c_str(), before.c_str());
                return -1;
            }
            print_value(*var, nullptr);
            std::memcpy(last, var->name, var->name_length * sizeof(oid));
            last_length = var->name_length;
            if (++printed == walk_limit) {
                err(false, "walk ended after %ld variables", walk_limit);
                return -1;
            }
        }
    }
}

void cmd_walk(shell_state &state, char **args)
{
    if (args[0] == nullptr) {
        err(false, "missing oid");
        return;
    }
    if (state.session == nullptr) {
        err(false, "start session first");
        return;
    }
    asked_list asked(1);
    if (!resolve(asked.items[0], args[0]))
        return;
    if (walk_subtree(state, asked.items[0]) != 0)
        return;
    // Nothing under the OID: the OID itself, as net-snmp's snmpwalk does.
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, asked.items[0].name, asked.items[0].length);
    const response_ptr response = exchange(state, pdu, "snmpwalk");
    if (response == nullptr || response->errstat != SNMP_ERR_NOERROR)
        return;
    for (const netsnmp_variable_list *var = response->variables; var != nullptr; var = var->next_variable)
        if (var->type != SNMP_NOSUCHOBJECT && var->type != SNMP_NOSUCHINSTANCE && var->type != SNMP_ENDOFMIBVIEW)
            print_value(*var, label_of(*var, 0, asked.items, 1));
}

// context [name]: the SNMPv3 context of the sessions started after it; none
// without a name.
void cmd_context(shell_state &state, char **args)
{
    support::mem_free(state.context);
    state.context = args[0] != nullptr ? support::mem_strdup(args[0]) : nullptr;
}

// The command words and their handlers.
constexpr support::command<shell_state> commands[] = {
    {"help", cmd_help},         {"get", cmd_get},             {"set", cmd_set},
    {"start_v1", cmd_start_v1}, {"start_v2c", cmd_start_v2c}, {"start_v3", cmd_start_v3},
    {"mib", cmd_mib},           {"finish", cmd_finish},       {"getnext", cmd_getnext},
    {"walk", cmd_walk},         {"mget", cmd_mget},           {"mset", cmd_mset},
    {"context", cmd_context},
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

namespace {

// net-snmp's reports, gathered into lines: a report may come in pieces.
char pending_report[1024];
std::size_t pending_length = 0;

void flush_report()
{
    text line;
    add_printable(line, pending_report, pending_length);
    pending_length = 0;
    err(false, "%s", line.c_str());
}

// net-snmp's logging callback: each line of its reports through err.
int report_line(int, int, void *message, void *)
{
    const char *s = static_cast<const snmp_log_message *>(message)->msg;
    for (; s != nullptr && *s != '\0'; ++s) {
        if (*s == '\n') {
            flush_report();
            continue;
        }
        pending_report[pending_length++] = *s;
        if (pending_length == sizeof pending_report - 1)
            flush_report();
    }
    return 0;
}

}  // namespace

void init_net_snmp()
{
    // The shell keeps no state on disk: net-snmp neither reads nor writes its
    // persistent files.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // Its TLS transports, set up with the others by the first session
    // template, would load their certificates once the configuration is read,
    // creating a folder for their index among the persistent files. The shell
    // offers no certificates: the bootstrap they registered is dropped before
    // it runs. The other subsystems register theirs later, in init_snmp.
    netsnmp_session templ;
    snmp_sess_init(&templ);
    while (snmp_gen_callback *c = snmp_callback_list(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG))
        snmp_unregister_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG, c->sc_callback,
                                 c->sc_client_arg, 1);
    // Every report as one line under the program's name.
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, report_line, nullptr);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    init_snmp("oidtoggle");
}

void shell_loop(shell_state &state)
{
    support::command_loop("oidtoggle> ", [&state](char **words) { return dispatch(state, words); });
}

void print_response(snmp_pdu *response, const asked_variable *asked, std::size_t count)
{
    print_all(*response, asked, count);
}

}  // namespace oidtoggle
