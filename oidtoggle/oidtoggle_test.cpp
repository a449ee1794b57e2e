// oidtoggle driven as a process through its standard streams, against
// Debian's snmpd on loopback (testkit::snmp_agent) serving simulated outlets
// through testdata/outlets-pass.sh, or against a port that never answers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "shell.h"
#include "capture.h"
#include "dialogue.h"
#include "snmp_agent.h"

namespace {

using testkit::silent_udp_port;
using testkit::snmp_agent;
using testkit::temp_dir;

const std::string prompt = "oidtoggle> ";
const std::string usage = "Usage: oidtoggle -h hostname\n";
const std::string help_text = "Valid commands are:\n"
                              "  start_v1 community\n"
                              "  start_v2c community\n"
                              "  start_v3 name passphrase\n"
                              "  mib name\n"
                              "  finish\n"
                              "  get oid\n"
                              "  set oid type value\n";
const std::string hint = "type \"help\" for a list of commands\n";

// The simulated device (see testdata/outlets-pass.sh).
const std::string outlets = ".1.3.6.1.4.1.8072.9999.42";
const std::string state1 = outlets + ".2.1.3.1", state2 = outlets + ".2.1.3.2";
const std::string sys_name = ".1.3.6.1.2.1.1.5.0";
// A host that snmp_open refuses without any name lookup.
const std::string unopenable = "udp:127.0.0.1:99999";

std::string prompts(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += prompt;
    return s;
}

using client_config = testkit::snmp_client_config;
// Short waits for the tests that talk to a port that never answers.
const std::string quick_timeout = client_config::quick_timeout;

testkit::transcript run(const std::vector<std::string> &args, const std::string &input,
                        const client_config &config, const char *program = OIDTOGGLE_PATH)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv, input, config.env());
}

int open_sockets(pid_t pid)
{
    int n = 0;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:"))
            ++n;
    }
    return n;
}

TEST(OidtoggleStartUp, MisuseEndsWithTheUsageMessage)
{
    const struct {
        std::vector<std::string> args;
        const char *diagnostic;  // what the C library's parser says first
    } cases[] = {
        {{}, ""},
        {{"-h"}, "option requires an argument"},
        {{"--hostname"}, "requires an argument"},
        {{"-x", "-h", "host"}, "invalid option"},
        {{"extra", "-h", "host"}, ""},
        {{"-h", "host", "extra"}, ""},
        {{"-h", "host", "--", "extra"}, ""},
    };
    const client_config config;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto t = run(c.args, "help\n", config);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.out, "");
        ASSERT_TRUE(t.err.ends_with(usage)) << t.err;
        const std::string before = t.err.substr(0, t.err.size() - usage.size());
        if (*c.diagnostic == '\0')
            EXPECT_EQ(before, "");
        else
            EXPECT_NE(before.find(c.diagnostic), std::string::npos) << before;
    }
}

TEST(OidtoggleStartUp, EmptyHostNameIsAccepted)
{
    const auto t = run({"--hostname="}, "", client_config());
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, prompt);
    EXPECT_EQ(t.err, "");
}

TEST(OidtoggleShell, CommandWords)
{
    const std::string input = "help\n"
                              "help me please\n"
                              "  \thelp  \n"
                              "quit\n"
                              "exit\n"
                              "HELP\n"
                              "\n"
                              " \t \n"
                              "finish now\n"
                              "help";  // a last line without its line end
    const auto t = run({"-h", unopenable}, input, client_config());
    EXPECT_EQ(t.out, prompt + help_text + prompt + help_text + prompt + help_text + prompt + hint + prompt +
                         hint + prompt + hint + prompts(4) + help_text + prompt);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

TEST(OidtoggleShell, ChecksReportTheFirstFailure)
{
    silent_udp_port agent;  // lets v1 and v2c sessions open; never contacted
    const struct {
        const char *input, *message;
    } cases[] = {
        {"get", "missing oid"},
        {"get sysName", "start session first"},
        {"set", "missing oid"},
        {"set x", "missing type"},
        {"set x i", "missing value"},
        {"set x i 1", "start session first"},
        {"start_v1", "missing community"},
        {"start_v2c", "missing community"},
        {"start_v3", "missing security name"},
        {"start_v3 name", "missing passphrase"},
        {"start_v3 name 1234567", "passphrase must be at least 8 characters"},
        {"mib", "missing name"},
        {"start_v2c one\nstart_v1", "missing community"},
        {"start_v2c one\nstart_v1 two", "finish current session first"},
        {"start_v1 one\nstart_v2c two", "finish current session first"},
        {"start_v2c one\nfinish\nfinish\nfinish\nget x", "start session first"},
    };
    const client_config config;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = std::string(c.input) + "\n";
        const auto t = run({"-h", agent.peer()}, input, config);
        EXPECT_EQ(t.err, "oidtoggle: " + std::string(c.message) + "\n");
        EXPECT_EQ(t.out, prompts(static_cast<int>(std::count(input.begin(), input.end(), '\n')) + 1));
        EXPECT_EQ(t.status, 0);
    }
    EXPECT_FALSE(agent.received());
}

TEST(OidtoggleShell, OverlongLinesArePerformedInNoPart)
{
    const std::string longest = "help" + std::string(123, ' ');  // 127 bytes
    const std::string input = longest + "\n" + longest + " \n" + longest + "\r\n" +
                              "get " + std::string(300, 'x') + "\n" + "help\n";
    const auto t = run({"-h", unopenable}, input, client_config());
    EXPECT_EQ(t.out, prompt + help_text + prompt + prompt + help_text + prompt + prompt + help_text + prompt);
    EXPECT_EQ(t.err, "oidtoggle: line too long\noidtoggle: line too long\n");
    EXPECT_EQ(t.status, 0);
}

TEST(OidtoggleShell, EndOfInputLeavesTheSessionOpenAndExitsZero)
{
    silent_udp_port agent;
    const auto t = run({"-h", agent.peer()}, "start_v2c community\n", client_config());
    EXPECT_EQ(t.out, prompts(2));
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

TEST(OidtoggleShell, SnmpOpenFailureLeavesNoSession)
{
    const auto t = run({"-h", unopenable}, "start_v1 c\nstart_v2c c\nstart_v3 name passphrase\nget x\n",
                       client_config());
    EXPECT_EQ(t.err, "oidtoggle: snmp_open failed\noidtoggle: snmp_open failed\n"
                     "oidtoggle: snmp_open failed\noidtoggle: start session first\n");
    EXPECT_EQ(t.out, prompts(5));
    EXPECT_EQ(t.status, 0);
}

TEST(OidtoggleShell, OutOfMemoryWhileCopyingSessionWords)
{
    silent_udp_port agent;
    for (const char *input : {"start_v2c victim-word\nhelp\n", "start_v3 victim-word passphrase\nhelp\n"}) {
        SCOPED_TRACE(input);
        client_config config;
        auto env = config.env();
        env.push_back("TESTKIT_FAIL_STRDUP=victim-word");
        const auto t = testkit::run({OIDTOGGLE_FAILALLOC_PATH, "-h", agent.peer()}, input, env);
        EXPECT_EQ(t.err, "oidtoggle: out of memory\n");
        EXPECT_EQ(t.out, prompt);
        EXPECT_EQ(t.status, 1);
    }
}

TEST(OidtoggleShell, AgentThatDoesNotAnswer)
{
    silent_udp_port agent;
    const client_config config(quick_timeout);
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    shell.converse({
        {"start_v2c community", "", ""},
        {"get " + sys_name, "", "snmpget: Timeout\n"},
        {"set " + sys_name + " s name", "", "snmpset: Timeout\n"},
        {"get " + sys_name, "", "snmpget: Timeout\n"},  // still the current session
        {"start_v1 other", "", "oidtoggle: finish current session first\n"},
        {"finish", "", ""},
        {"start_v1 other", "", ""},
    });
    EXPECT_TRUE(agent.received());
}

TEST(OidtoggleShell, UnparsableSetValueIsReportedAndNotSent)
{
    silent_udp_port agent;
    const client_config config(quick_timeout);
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    shell.converse({
        {"start_v2c community", "", ""},
        {"set " + state1 + " i notanumber", "", "oidtoggle: Value out of range (notanumber)\n"},
        {"set " + state1 + " z 1", "", "oidtoggle: Bad variable type (\"z\")\n"},
        {"set " + state1 + " ipaddress 300.1.2.3", "", "oidtoggle: Value out of range (300.1.2.3)\n"},
        // Bit numbers net-snmp would write past its buffer for.
        {"set " + state1 + " b 4096", "", "oidtoggle: Value out of range (4096)\n"},
        {"set " + state1 + " bits 1,4095,0x1000", "", "oidtoggle: Value out of range (0x1000)\n"},
        {"set " + state1 + " b 3,-1", "", "oidtoggle: Value out of range (-1)\n"},
        {"set " + state1 + " b 99999999999999999999999", "", "oidtoggle: Value out of range (99999999999999999999999)\n"},
    });
    EXPECT_FALSE(agent.received());
    shell.converse({{"set " + state1 + " i 1", "", "snmpset: Timeout\n"}});  // the session goes on
    EXPECT_TRUE(agent.received());
}

// What print_response prints for a response made here.
std::string printed(netsnmp_pdu *response, const char *label)
{
    return testkit::capture([&] { oidtoggle::print_response(response, label); }).out;
}

TEST(PrintResponse, EveryVariableUnderTheWordAsTyped)
{
    netsnmp_pdu *response = snmp_pdu_create(SNMP_MSG_RESPONSE);
    response->errstat = SNMP_ERR_NOERROR;
    oid name[] = {1, 3, 6, 1, 4, 1, 8072, 9999, 42, 9, 1, 0};
    const long minimum = -2147483648L;
    snmp_pdu_add_variable(response, name, OID_LENGTH(name), ASN_INTEGER, &minimum, sizeof minimum);
    // Bytes beyond val_len are not part of the value, zero byte or not.
    snmp_pdu_add_variable(response, name, OID_LENGTH(name), ASN_OCTET_STR, "abcdef", 6);
    response->variables->next_variable->val_len = 3;
    snmp_pdu_add_variable(response, name, OID_LENGTH(name), ASN_OCTET_STR, "", 0);
    EXPECT_EQ(printed(response, "label"), "label: -2147483648\nlabel: abc\nlabel: \n");
    snmp_free_pdu(response);
}

class OidtoggleAgent : public testing::Test {
protected:
    std::unique_ptr<testkit::dialogue> shell(const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv{OIDTOGGLE_PATH};
        if (args.empty()) {
            argv.push_back("-h");
            argv.push_back(agent.peer());
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<testkit::dialogue>(argv, prompt, config.env());
    }
    testkit::transcript run(const std::string &input)
    {
        return ::run({"-h", agent.peer()}, input, config);
    }

    temp_dir device;  // the outlets' states
    snmp_agent agent{{"pass " + outlets + " /bin/sh " OUTLETS_PASS_SCRIPT " " + device.path()}};
    client_config config;
    const std::string ro = snmp_agent::ro_community, rw = snmp_agent::rw_community;
    const std::string v3 = std::string(snmp_agent::v3_user) + " " + snmp_agent::v3_passphrase;
    const std::string name_line = sys_name + ": " + snmp_agent::sys_name + "\n";
};

TEST_F(OidtoggleAgent, HostNameForms)
{
    const std::vector<std::vector<std::string>> forms = {
        {"-h", agent.peer()},
        {"-h" + agent.peer()},
        {"--hostname", agent.peer()},
        {"--hostname=" + agent.peer()},
        {"-h", unopenable, "-h", agent.peer()},  // the last one counts
    };
    for (const auto &args : forms) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto t = ::run(args, "start_v2c " + ro + "\nget " + sys_name + "\n", config);
        EXPECT_EQ(t.out, prompts(2) + name_line + prompt);
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 0);
    }
}

TEST_F(OidtoggleAgent, GetAndSetInEachVersion)
{
    for (const std::string &start : {"start_v1 " + rw, "start_v2c " + rw, "start_v3 " + v3}) {
        SCOPED_TRACE(start);
        auto sh = shell();
        sh->converse({
            {start, "", ""},
            {"get " + sys_name, name_line, ""},
            {"set " + state2 + " i 1", state2 + ": 1\n", ""},
            {"get " + state2, state2 + ": 1\n", ""},
            {"set " + state2 + " i 0", state2 + ": 0\n", ""},
            {"get " + state2, state2 + ": 0\n", ""},
            {"finish", "", ""},
            {"get " + state2, "", "oidtoggle: start session first\n"},
        });
    }
}

TEST_F(OidtoggleAgent, PrintsEachTypeOfValue)
{
    const std::string iso = "iso" + outlets.substr(2);
    const struct {
        std::string oid, out;
    } cases[] = {
        {state1, state1 + ": 0\n"},
        {outlets + ".9.8.0", outlets + ".9.8.0: -42\n"},
        {outlets.substr(1) + ".9.8.0", outlets.substr(1) + ".9.8.0: -42\n"},  // no leading dot
        {iso + ".9.8.0", iso + ".9.8.0: -42\n"},
        {outlets + ".9.1.0", outlets + ".9.1.0: kelvaron outlet controller, firmware 4.2.0-rc7\n"},
        {outlets + ".9.2.0", outlets + ".9.2.0:    AB\n"},  // cut at the zero byte, right-aligned
        {outlets + ".9.3.0", iso + ".9.3.0 = Counter32: 4000000000\n"},
        {outlets + ".9.4.0", iso + ".9.4.0 = Gauge32: 230\n"},
        {outlets + ".9.5.0", iso + ".9.5.0 = Timeticks: (8640000) 1 day, 0:00:00.00\n"},
        {outlets + ".9.6.0", iso + ".9.6.0 = IpAddress: 192.0.2.7\n"},
        {outlets + ".9.7.0", iso + ".9.7.0 = OID: " + iso + ".2.1.3.1\n"},
        {".1.3.6.1.2.1.1.3.1", "iso.3.6.1.2.1.1.3.1 = No Such Instance currently exists at this OID\n"},
        {".1.3.6.1.4.1.8072.9999.43.0", "iso.3.6.1.4.1.8072.9999.43.0 = No Such Object available on this agent at this OID\n"},
    };
    auto sh = shell();
    sh->converse({{"start_v2c " + ro, "", ""}});
    for (const auto &c : cases)
        sh->converse({{"get " + c.oid, c.out, ""}});
}

TEST_F(OidtoggleAgent, UnresolvableOidSendsNothing)
{
    auto sh = shell();
    sh->converse({
        {"start_v2c " + rw, "", ""},
        {"get noSuchName", "error parsing oid\n", ""},
        {"get 1.3.x.6", "error parsing oid\n", ""},
        // Not compiled as a regular expression, which would take gigabytes
        // and longer than the wait for the prompt.
        {"get .1.3.6.1.2.1.1.5." + std::string(26, '+') + "0", "error parsing oid\n", ""},
        {"get outletState.1", "error parsing oid\n", ""},  // its module is not loaded yet
        {"set outletState.1 i 1", "error parsing oid\n", ""},
        {"get " + state1, state1 + ": 0\n", ""},
    });
}

TEST_F(OidtoggleAgent, NamesOfALoadedModuleResolve)
{
    auto sh = shell();
    sh->converse({
        {"start_v2c " + rw, "", ""},
        {"mib KELVARON-OUTLET-MIB", "", ""},
        {"mib KELVARON-OUTLET-MIB", "", ""},
        {"get outletState.1", "outletState.1: 0\n", ""},
        {"set KELVARON-OUTLET-MIB::outletState.1 i 1", "KELVARON-OUTLET-MIB::outletState.1: 1\n", ""},
        {"get " + state1, state1 + ": 1\n", ""},
        {"get outletName.2", "outletName.2: soldering station\n", ""},
        // net-snmp now knows the object's type and checks the value against it.
        {"set outletState.1 s on", "", "oidtoggle: Bad variable type (Type of attribute is INTEGER, not OCTET STRING)\n"},
    });
    // A module net-snmp cannot find: whatever it reports, the shell adds nothing.
    EXPECT_EQ((*sh)("mib NO-SUCH-MIB"), "");
    EXPECT_EQ(sh->err().find("oidtoggle:"), std::string::npos);
}

TEST_F(OidtoggleAgent, TypeWordCountsByItsFirstLetter)
{
    auto sh = shell();
    sh->converse({
        {"start_v2c " + rw, "", ""},
        {"set " + state1 + " integer 1", state1 + ": 1\n", ""},
        {"set " + state1 + " i notanumber", "", "oidtoggle: Value out of range (notanumber)\n"},
        {"get " + state1, state1 + ": 1\n", ""},
        {"set " + state1 + " i 0 extra words", state1 + ": 0\n", ""},
    });
}

TEST_F(OidtoggleAgent, ErrorStatusEndsTheShell)
{
    const struct {
        std::string input, err;
    } cases[] = {
        {"start_v2c " + rw + "\nset " + outlets + ".9.8.0 i 1\n",
         "error in packet: notWritable (That object does not support modification)"},
        {"start_v2c " + rw + "\nset " + state1 + " i 7\n",
         "error in packet: wrongValue (The set value is illegal or unsupported in some way)"},
        {"start_v2c " + ro + "\nset " + state1 + " i 1\n", "error in packet: noAccess"},
        {"start_v1 " + ro + "\nget .1.3.6.1.2.1.1.3.1\n",
         "error in packet: (noSuchName) There is no such variable name in this MIB."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto t = run(c.input + "help\n");
        EXPECT_EQ(t.out, prompts(2));
        EXPECT_EQ(t.err, "oidtoggle: " + c.err + "\n");
        EXPECT_EQ(t.status, 1);
    }
}

TEST_F(OidtoggleAgent, StartV3WhileOpenReplacesTheSession)
{
    auto sh = shell();
    const int before = open_sockets(sh->process().pid());
    sh->converse({{"start_v2c " + ro, "", ""}});
    EXPECT_EQ(open_sockets(sh->process().pid()), before + 1);
    sh->converse({
        {"start_v3 " + v3, "", ""},
        {"set " + state2 + " i 1", state2 + ": 1\n", ""},  // through the v3 user: the ro community cannot
    });
    EXPECT_EQ(open_sockets(sh->process().pid()), before + 1);
    sh->converse({
        {"finish", "", ""},
        {"get " + state2, "", "oidtoggle: start session first\n"},
    });
    EXPECT_EQ(open_sockets(sh->process().pid()), before);
}

TEST_F(OidtoggleAgent, PassphraseOfEightBytesIsTakenAndNeverShown)
{
    const auto t = run("start_v3 " + std::string(snmp_agent::v3_user) + " 12345678\nget " + sys_name + "\n");
    EXPECT_EQ(t.out, prompts(3));
    EXPECT_EQ(t.err, "snmpget: Authentication failure (incorrect password, community or key)\n");
    EXPECT_EQ(t.status, 0);
}

TEST_F(OidtoggleAgent, EachStartV3UsesItsOwnPassphrase)
{
    // net-snmp caches a user's keys per process: neither a wrong passphrase
    // given first nor a right one given before may decide a later session.
    const std::string user = std::string(snmp_agent::v3_user) + " ";
    const std::string refused = "snmpget: Authentication failure (incorrect password, community or key)\n";
    auto sh = shell();
    sh->converse({
        {"start_v3 " + user + "wrong-pass-1", "", ""},
        {"get " + sys_name, "", refused},
        {"start_v3 " + v3, "", ""},
        {"get " + sys_name, name_line, ""},
        {"start_v3 " + user + "wrong-pass-2", "", ""},
        {"get " + sys_name, "", refused},
        {"finish", "", ""},
    });
}

TEST_F(OidtoggleAgent, RepeatedCyclesLeakNothing)
{
    // Under the sanitizer build LeakSanitizer checks at exit: a leak per cycle
    // makes the status non-zero and fills standard error.
    std::string input, out;
    for (int i = 0; i < 20; ++i) {
        input += "start_v2c " + rw + "\nget " + sys_name + "\nset " + state1 + " i 1\nfinish\n" +
                 "start_v1 " + ro + "\nget " + state1 + "\nfinish\n" +
                 "start_v3 " + v3 + "\nget " + state1 + "\nstart_v3 " + v3 + "\nfinish\n";
        out += prompts(2) + name_line + prompt + state1 + ": 1\n" + prompts(3) + state1 + ": 1\n" + prompts(3) +
               state1 + ": 1\n" + prompts(2);
    }
    const auto t = run(input);
    EXPECT_EQ(t.out, out + prompt);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

}  // namespace
