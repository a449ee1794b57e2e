// SPDX-License-Identifier: MIT
// oidtoggle driven as a process through its standard streams, against
// Debian's snmpd on loopback (testkit::snmp_agent) serving simulated outlets
// through testdata/outlets-pass.sh, or against a port that never answers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "shell.h"
#include "capture.h"
#include "dialogue.h"
#include "hostile_agent.h"
#include "pysnmp_agent.h"
#include "snmp_agent.h"
#include "snmpsim_agent.h"

namespace {

using testkit::silent_udp_port;
using testkit::snmp_agent;
using testkit::temp_dir;

const std::string prompt = "oidtoggle> ";
const std::string usage = "Usage: oidtoggle -h hostname\n";
const std::string help_text = "Valid commands are:\n"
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
                              "  context [name]\n";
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

TEST(OidtoggleStartUp, HelpAndVersionStartNothing)
{
    // A configuration net-snmp would warn about, and a persistent folder it
    // would create: a run that initialises net-snmp leaves a trace of both.
    temp_dir dir;
    dir.write("snmp.conf", "mibs :\nnoSuchToken 1\n");
    const std::vector<std::string> env = {"SNMPCONFPATH=" + dir.path(), "SNMP_PERSISTENT_DIR=" + dir / "persist",
                                          "HOME=" + dir.path()};
    // --help: the usage line, then every option.
    const std::string usage_and_options =
        usage +
        "  -h, --hostname HOST    the agent: a host name or address, with a transport and port\n"
        "                         as net-snmp takes them (tcp:host:1161, udp6:[::1]:161)\n"
        "  -n, --context NAME     the SNMPv3 context of every v3 session\n"
        "  -t, --timeout SECONDS  the wait for an answer, above 0, fractions allowed\n"
        "  -r, --retries N        the requests sent again before giving up, 0 to 10\n"
        "      --help             this text\n"
        "      --version          the version of oidtoggle and of net-snmp\n";
    const std::string version =
        std::string("oidtoggle ") + OIDTOGGLE_VERSION + " (net-snmp " + netsnmp_get_version() + ")\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, usage_and_options},
        {{"--he", "-h", "host"}, usage_and_options},
        {{"-h", "host", "extra", "--help"}, usage_and_options},
        {{"-x", "--help"}, usage_and_options},
        {{"-t", "0", "--help"}, usage_and_options},
        {{"--version"}, version},
        {{"--vers", "--help"}, version},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv{OIDTOGGLE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto t = testkit::run(argv, "help\n", env);
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.out, c.out);
        EXPECT_EQ(t.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "persist"));
    }
    // --help as an argument, after "--", or abbreviated as --h (still
    // --hostname's) is no request for help.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-h", "--help"},
                                                 {"-h", "host", "--", "--help"}, {"--h"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> argv{OIDTOGGLE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto t = testkit::run(argv, "", env);
        EXPECT_NE(t.err.find("oidtoggle: "), std::string::npos) << t.err;
        EXPECT_NE(t.err.find("Unknown token: noSuchToken"), std::string::npos) << t.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "persist"));  // nor when it runs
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
        {"start_v3 name 1234567 MD4 3DES 1", "passphrase must be at least 8 characters"},
        {"start_v3 name passphrase MD4 3DES 1", "unknown authentication protocol"},
        {"start_v3 name passphrase SHA-1-96", "unknown authentication protocol"},
        {"start_v3 name passphrase sha-256 3DES 1", "unknown privacy protocol"},
        {"start_v3 name passphrase SHA-256 AES-128C", "unknown privacy protocol"},
        {"start_v3 name passphrase SHA-256 AES-128-C", "unknown privacy protocol"},
        {"start_v3 name passphrase SHA-256 AES256-C", "unknown privacy protocol"},
        {"start_v3 name passphrase Sha-256 aes 1234567", "privacy passphrase must be at least 8 characters"},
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
    const std::string longest = "help" + std::string(4091, ' ');  // 4,095 bytes
    const std::string input = longest + "\n" + longest + " \n" + longest + "\r\n" +
                              "get " + std::string(5000, 'x') + "\n" + "help\n";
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
    const std::string failed = "oidtoggle: snmp_open failed: Unknown host (" + unopenable + ")\n";
    EXPECT_EQ(t.err, failed + failed + failed + "oidtoggle: start session first\n");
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
        // A word that failed to parse is not named by a later report.
        {"get outletName.1", "error parsing oid\n", ""},
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},
        {"mib KELVARON-OUTLET-MIB", "", ""},
        {"set outletState.1 i 4294967296", "", "oidtoggle: Value out of range (4294967296)\n"},
        {"set outletState.1 s on", "", "oidtoggle: Bad variable type (Type of attribute is INTEGER, not OCTET STRING)\n"},
        {"set outletState.1 i 1", "", "oidtoggle: snmpset: Timeout\n"},  // a name found at the second try
        {"set " + sys_name + " s name", "", "oidtoggle: snmpset: Timeout\n"},
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},  // still the current session
        {"start_v1 other", "", "oidtoggle: finish current session first\n"},
        {"finish", "", ""},
        {"start_v1 other", "", ""},
    });
    EXPECT_TRUE(agent.received());
}

// Bytes written as hexadecimal pairs, blanks between them ignored.
std::string bytes(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i)
        if (hex[i] != ' ')
            out += static_cast<char>(std::stoi(hex.substr(i++, 2), nullptr, 16));
    return out;
}

// The BITS value of nbytes bytes with the bits given set, as it goes on the
// wire (an OCTET STRING).
std::string bits_value(std::size_t nbytes, std::initializer_list<unsigned> set)
{
    std::string content(nbytes, '\0');
    for (unsigned bit : set)
        content[bit / 8] = static_cast<char>(content[bit / 8] | 0x80 >> bit % 8);
    std::string length = nbytes < 128 ? std::string(1, static_cast<char>(nbytes))
                                       : bytes("82") + static_cast<char>(nbytes >> 8) + static_cast<char>(nbytes & 0xff);
    return "\x04" + length + content;
}

// The values of SET requests, against a stand-in agent that records each
// request and echoes it as the response: a value is either refused, with
// nothing sent, or sent as its exact encoding, the last bytes of the request.
struct set_case {
    std::string args;     // OID, type and value
    std::string refused;  // the report, or empty
    std::string sent;     // the value's encoding when it is not refused
};

set_case refused(const std::string &args, const std::string &report)
{
    return {args, report, ""};
}

set_case out_of_range(const std::string &args, const std::string &word)
{
    return refused(args, "Value out of range (" + word + ")");
}

set_case sends(const std::string &args, const std::string &encoding)
{
    return {args, "", encoding};
}

// Objects of the test module, and an OID that no loaded module types.
const std::string test_types = outlets + ".99", untyped = outlets + ".9.1.0";

const std::vector<std::string> set_prelude = {"start_v2c community", "mib KELVARON-TEST-TYPES-MIB"};

client_config types_config(const std::string &extra = "")
{
    return client_config(extra, std::string(client_config::project_mibs) + ":" OIDTOGGLE_TESTDATA);
}

void expect_sets(testkit::dialogue &shell, testkit::recording_udp_agent &agent, const std::vector<set_case> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        shell("set " + c.args);
        const auto sent = agent.take();
        if (!c.refused.empty()) {
            EXPECT_EQ(shell.err(), "oidtoggle: " + c.refused + "\n");
            EXPECT_EQ(sent.size(), 0u);
        } else {
            EXPECT_EQ(shell.err(), "");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(sent[0].ends_with(c.sent)) << testing::PrintToString(sent[0]);
        }
    }
}

// A shell talking to the recording stand-in, with the test module loaded and
// a v2c session open (set_prelude).
struct recorded_shell {
    explicit recorded_shell(const std::string &extra_config = "") : config(types_config(extra_config))
    {
        for (const auto &line : set_prelude)
            shell.converse({{line, "", ""}});
    }

    testkit::recording_udp_agent agent;
    const client_config config;
    testkit::dialogue shell{{OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env()};
};

const std::vector<set_case> bits_cases = {
    sends(untyped + " b 0,2047", bits_value(256, {0, 2047})),
    sends(untyped + " b 0x7ff", bits_value(256, {2047})),
    sends(untyped + " b 9", bits_value(2, {9})),
    // Bytes net-snmp never initialises, or writes past its buffer for.
    out_of_range(untyped + " b 2048", "2048"),
    out_of_range(untyped + " b 4096", "4096"),
    out_of_range(untyped + " b 1,4095,0x1000", "4095"),
    out_of_range(untyped + " b 3,-1", "-1"),
    out_of_range(untyped + " b 99999999999999999999999", "99999999999999999999999"),
    // The MIB's highest named bit sets the length: 256 bytes, 2, or too many.
    sends("testBits.0 b second", bits_value(256, {1})),
    sends("testBits.0 = first,last", bits_value(256, {0, 2047})),
    sends("testBitsNarrow.0 = tenth", bits_value(2, {9})),
    sends("testBitsNarrow.0 b 0,17", bits_value(3, {0, 17})),
    out_of_range("testBitsBeyond.0 b first", "first"),
    out_of_range("testBits.0 = 2048", "2048"),
};

TEST(OidtoggleSet, SendsWhatWasTypedOrNothing)
{
    recorded_shell r;
    auto &shell = r.shell;
    auto &agent = r.agent;
    expect_sets(shell, agent, bits_cases);
    expect_sets(shell, agent, {
        // Refused by net-snmp's own parse.
        out_of_range(untyped + " i notanumber", "notanumber"),
        refused(untyped + " z 1", "Bad variable type (\"z\")"),
        // A type is one letter: words are not taken by their first.
        refused(untyped + " INTEGER 0", "Bad variable type (\"INTEGER\")"),
        refused(untyped + " Integer32 0", "Bad variable type (\"Integer32\")"),
        refused(untyped + " IpAddress 192.0.2.1", "Bad variable type (\"IpAddress\")"),
        refused(untyped + " Unsigned32 1", "Bad variable type (\"Unsigned32\")"),
        refused(untyped + " ii 1", "Bad variable type (\"ii\")"),
        refused(untyped + " a 300.1.2.3", "Bad value notation (300.1.2.3)"),
        refused(untyped + " u 0x10", "Bad value notation (0x10)"),
        refused(untyped + " C +5", "Bad value notation (+5)"),
        refused(untyped + " o nosuchname", "Unknown Object Identifier (Sub-id not found: (top) -> nosuchname)"),
        // An OID value is never guessed at as a regular expression (this one
        // took gigabytes).
        refused(untyped + " o 1.3.x" + std::string(34, '+'), "Unknown Object Identifier (Sub-id not found: org -> x" + std::string(34, '+') + ")"),
        // Numbers that would lose their high bits or wrap.
        out_of_range(untyped + " i 4294967296", "4294967296"),
        out_of_range(untyped + " i 2147483648", "2147483648"),
        out_of_range(untyped + " i -2147483649", "-2147483649"),
        out_of_range(untyped + " i 99999999999999999999", "99999999999999999999"),
        out_of_range(untyped + " u -1", "-1"),
        out_of_range(untyped + " u -18446744073709551615", "-18446744073709551615"),
        out_of_range(untyped + " u 4294967296", "4294967296"),
        out_of_range(untyped + " c -1", "-1"),
        out_of_range(untyped + " c 4294967296", "4294967296"),
        out_of_range(untyped + " t -5", "-5"),
        out_of_range(untyped + " t 18446744073709551616", "18446744073709551616"),
        out_of_range(untyped + " 3 -1", "-1"),
        out_of_range(untyped + " C 18446744073709551616", "18446744073709551616"),
        out_of_range(untyped + " C 5x", "5x"),
        out_of_range(untyped + " U -1", "-1"),
        out_of_range(untyped + " I 9223372036854775808", "9223372036854775808"),
        out_of_range("testInteger32.0 = 2147483648", "2147483648"),
        out_of_range("testGauge32.0 = -1", "-1"),
        out_of_range("testCounter64.0 = 18446744073709551616", "18446744073709551616"),
        // The boundaries go out exactly.
        sends(untyped + " i 2147483647", bytes("02 04 7f ff ff ff")),
        sends(untyped + " i -2147483648", bytes("02 04 80 00 00 00")),
        sends(untyped + " i +5", bytes("02 01 05")),
        sends(untyped + " o .1.3.6.1.4.1", bytes("06 05 2b 06 01 04 01")),
        sends(untyped + " u 0", bytes("42 01 00")),
        sends(untyped + " u -0", bytes("42 01 00")),
        sends(untyped + " u 4294967295", bytes("42 05 00 ff ff ff ff")),
        sends(untyped + " c 4294967295", bytes("41 05 00 ff ff ff ff")),
        sends(untyped + " t 4294967295", bytes("43 05 00 ff ff ff ff")),
        sends(untyped + " 3 4294967295", bytes("47 05 00 ff ff ff ff")),
        sends(untyped + " C 18446744073709551615", bytes("46 09 00 ff ff ff ff ff ff ff ff")),
        sends(untyped + " I -9223372036854775808", bytes("44 0b 9f 7a 08 80 00 00 00 00 00 00 00")),
        sends("testInteger32.0 = -2147483648", bytes("02 04 80 00 00 00")),
        sends("testGauge32.0 = 4294967295", bytes("42 05 00 ff ff ff ff")),
        sends("testCounter64.0 = 18446744073709551615", bytes("46 09 00 ff ff ff ff ff ff ff ff")),
    });
    // The session goes on, and the echo comes back as typed.
    EXPECT_EQ(shell("set " + untyped + " i -2147483648"), untyped + ": -2147483648\n");
}

// With noRangeCheck net-snmp builds a BITS value for an object of any type,
// as long as the highest number its MIB names: an enumerated INTEGER naming
// 4000 would send 501 bytes from a buffer of 256.
TEST(OidtoggleSet, BitsValueForAnObjectNamingNumbersBeyondItsBuffer)
{
    recorded_shell r{"noRangeCheck yes\n"};
    auto &shell = r.shell;
    auto &agent = r.agent;
    expect_sets(shell, agent, {
        out_of_range("testIntegerWide.0 b low", "low"),
        out_of_range("testIntegerWide.0 b 1", "1"),
        sends("testIntegerWide.0 i 4000", bytes("02 02 0f a0")),
        sends("testBitsNarrow.0 b 0,17", bits_value(3, {0, 17})),
    });
}

#ifndef OIDTOGGLE_SANITIZED
// The set prelude and then the lines given, under valgrind: no error, and
// as many requests sent as expected.
void expect_clean_under_valgrind(const std::vector<std::string> &lines, std::size_t sent)
{
    testkit::recording_udp_agent agent;
    const auto config = types_config();
    temp_dir dir;
    std::string input;
    for (const auto &line : set_prelude)
        input += line + "\n";
    for (const auto &line : lines)
        input += line + "\n";
    const auto t = testkit::run({"/usr/bin/valgrind", "-q", "--error-exitcode=97", "--leak-check=no",
                                 "--log-file=" + dir / "valgrind.log", OIDTOGGLE_PATH, "-h", agent.peer()},
                                input, config.env());
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(dir.read("valgrind.log"), "");
    EXPECT_EQ(agent.take().size(), sent);
}

// AddressSanitizer does not see uninitialised bytes; valgrind does, when they
// are sent. Every BITS value, accepted or refused, under valgrind.
TEST(OidtoggleSet, BitsValuesUnderValgrind)
{
    std::vector<std::string> lines;
    std::size_t accepted = 0;
    for (const auto &c : bits_cases) {
        lines.push_back("set " + c.args);
        accepted += c.refused.empty();
    }
    expect_clean_under_valgrind(lines, accepted);
}
#endif

// OID words that net-snmp's parsers would read past their copy of, or read
// as other numbers than typed, against the stand-in that records what is
// sent; the test module has a table for each kind of index.
struct oid_word_case {
    std::string word;
    std::string printed;  // the echo of the GET as print_variable shows it, or empty: refused
};

const std::string outlet_mib = "KELVARON-OUTLET-MIB::", test_table = "KELVARON-TEST-TYPES-MIB::";

// The echo of a GET of a column of the test module's tables.
std::string test_column(const std::string &name)
{
    return test_table + name + " = Wrong Type (should be INTEGER): NULL\n";
}

const std::vector<oid_word_case> oid_word_cases = {
    // An unterminated quoted part: the parsers read beyond the word's end.
    {".1.3.'a", ""},
    {outlets + ".9.'a", ""},
    {outlets + ".9.\"a", ""},
    {outlets + ".9.'", ""},
    {outlets + ".99.14.1.2.'ab", ""},
    {"testObjectValue.'a", ""},
    {"testObjectValue.\"ab", ""},
    {"testObjectValue.1.\"ab", ""},
    {"testNameValue.\"ab", ""},
    {"testFixedValue.'abcd", ""},
    {"testImpliedValue.'ab", ""},
    {"testNumberValue.\"1", ""},
    {test_table + "testObjectValue.'a", ""},
    // Something after a closing quote other than a dot.
    {outlets + ".9.'ab'c", ""},
    {"testNameValue.\"a\"\"b\"", ""},
    // Numbers beyond 32 bits, in any part and notation, and signed ones.
    {".1.3.4.8589934597.0", ""},
    {".1.3.18446744073709551621", ""},
    {".1.3.99999999999999999999999", ""},
    {".1.3.0x100000005", ""},
    {".1.3.040000000005", ""},
    {".8589934593.3", ""},
    {"iso.8589934593", ""},
    {"testNumberValue.8589934593", ""},
    {"testObjectValue.3.1.2.8589934593", ""},
    {"testNameValue.8589934593.97", ""},  // a length that would shrink to 1
    {"testAddressValue.1.2.3.-1", ""},
    {".1.3.-18446744073709551615", ""},
    // A byte of 0x80 or more in a quoted string comes out sign-extended.
    {"testNameValue.\"caf\xc3\xa9\"", ""},
    // OIDs that cannot go on the wire as typed: the first two arcs travel as
    // one number, 40 times the first and the second.
    {".1.40", ""},
    {".0.40", ""},
    {".1.41", ""},
    {"1", ""},
    {"2", ""},
    {".3.1", ""},
    {".2.4294967216", ""},
    {".1.39", "iso.39 = NULL\n"},
    {".2.999", "joint-iso-ccitt.999 = NULL\n"},
    {".2.4294967215", "joint-iso-ccitt.4294967215 = NULL\n"},
    // What the parsers read as typed still goes out.
    {".1.3.4294967295", "iso.3.4294967295 = NULL\n"},
    {".1.3.0xffffffff", "iso.3.4294967295 = NULL\n"},
    {".1.3.037777777777", "iso.3.4294967295 = NULL\n"},
    {outlets + ".9.'ab'", outlet_mib + "kelvaronOutlets.9.97.98 = NULL\n"},
    {outlets + ".9.\"a.b\".4", outlet_mib + "kelvaronOutlets.9.3.97.46.98.4 = NULL\n"},
    {outlets + ".9.\"\"", outlet_mib + "kelvaronOutlets.9.0 = NULL\n"},
    {"testNameValue.\"ab\"", test_column("testNameValue.\"ab\"")},
    {"testFixedValue.'abcd'", test_column("testFixedValue.'abcd'")},
    {"testImpliedValue.'ab'", test_column("testImpliedValue.'ab'")},
    {"testObjectValue.3.1.2.4294967295", test_column("testObjectValue.3.1.2.4294967295")},
    {"testNumberValue.4294967295", test_column("testNumberValue.4294967295")},
};

void expect_oid_words(testkit::dialogue &shell, testkit::recording_udp_agent &agent)
{
    for (const auto &c : oid_word_cases) {
        SCOPED_TRACE(testing::PrintToString(c.word));
        const auto gets = agent.take().size();
        EXPECT_EQ(shell("get " + c.word), c.printed.empty() ? "error parsing oid\n" : c.printed);
        EXPECT_EQ(shell.err(), "");
        EXPECT_EQ(agent.take().size() + gets, c.printed.empty() ? 0u : 1u);
        // The same word as an OBJECT IDENTIFIER value.
        const std::string set_out = shell("set " + untyped + " o " + c.word);
        const std::string set_err = shell.err();
        if (c.printed.empty()) {
            EXPECT_EQ(set_out, "");
            EXPECT_TRUE(set_err.starts_with("oidtoggle: Unknown Object Identifier (")) << set_err;
            EXPECT_EQ(agent.take().size(), 0u);
        } else {
            EXPECT_EQ(set_err, "");
            EXPECT_EQ(agent.take().size(), 1u);
        }
    }
}

TEST(OidtoggleOidWords, MisreadWordsAreRefusedAndSendNothing)
{
    recorded_shell r;
    auto &shell = r.shell;
    auto &agent = r.agent;
    expect_oid_words(shell, agent);
    // The report names the part refused.
    shell.converse({
        {"set " + untyped + " o .1.3.4.8589934597.0", "", "oidtoggle: Unknown Object Identifier (8589934597)\n"},
        {"set " + untyped + " o .1.3.'a", "", "oidtoggle: Unknown Object Identifier ('a)\n"},
        {"set " + untyped + " o " + outlets + ".9", outlet_mib + "kelvaronOutlets.9.1.0 = OID: " + outlet_mib + "kelvaronOutlets.9\n", ""},
    });
}

#ifndef OIDTOGGLE_SANITIZED
// The parsers' reads past the word are seen by valgrind in the plain build.
TEST(OidtoggleOidWords, UnderValgrind)
{
    std::vector<std::string> lines;
    std::size_t sent = 0;
    for (const auto &c : oid_word_cases) {
        lines.push_back("get " + c.word);
        lines.push_back("set " + untyped + " o " + c.word);
        sent += c.printed.empty() ? 0 : 2;
    }
    expect_clean_under_valgrind(lines, sent);
}
#endif

TEST(OidtoggleInstall, MibModuleLoadsByNameFromTheInstalledFolder)
{
    temp_dir prefix;
    const auto installed = testkit::run({CMAKE_COMMAND, "--install", KELVARON_BUILD_DIR, "--prefix", prefix.path(),
                                         "--component", "tools"}, "");
    ASSERT_EQ(installed.status, 0) << installed.err;

    // The stand-in echoes each GET, its variable null, which net-snmp prints
    // against the variable's type in the module.
    testkit::recording_udp_agent agent;
    const client_config config("", prefix / "share/snmp/mibs");
    const auto t = testkit::run({prefix / "bin/oidtoggle", "-h", agent.peer()},
                                "mib KELVARON-OUTLET-MIB\nstart_v2c community\nget outletState.1\n"
                                "get .1.3.6.1.2.1.1.3.0\n",
                                config.env());
    EXPECT_EQ(t.out, prompts(3) + "KELVARON-OUTLET-MIB::outletState.1 = Wrong Type (should be INTEGER): NULL\n" + prompt +
                         "iso.3.6.1.2.1.1.3.0 = NULL\n" + prompt);
    EXPECT_EQ(t.err, "");
}

// What print_response prints for a response made here, the OID of the
// variable asked for being name under the word "label".
std::string printed(netsnmp_pdu *response, const oid *name, std::size_t length)
{
    oidtoggle::asked_variable asked{"label", {}, length};
    std::copy(name, name + length, asked.name);
    return testkit::capture([&] { oidtoggle::print_response(response, &asked, 1); }).out;
}

TEST(PrintResponse, VariablesUnderTheirOwnNamesAndStringsSafely)
{
    netsnmp_pdu *response = snmp_pdu_create(SNMP_MSG_RESPONSE);
    oid name[] = {1, 3, 6, 1, 4, 1, 8072, 9999, 42, 2, 1, 3, 3};
    oid other[] = {1, 3, 6, 1, 4, 1, 8072, 9999, 42, 2, 1, 3, 4};
    const long minimum = -2147483648L;
    const auto add = [&](const oid *n, u_char type, const void *value, std::size_t size) {
        snmp_pdu_add_variable(response, n, OID_LENGTH(name), type, value, size);
    };
    add(name, ASN_INTEGER, &minimum, sizeof minimum);
    add(other, ASN_INTEGER, &minimum, sizeof minimum);  // not the one asked for
    const std::string forged = "pdu-a\n.1.3.6.1.4.1.8072.9999.42.2.1.3.4: 1\x1b[31m";
    const struct {
        std::string bytes, shown;
    } strings[] = {
        {"", ""},
        {"bench supply\tA", "bench supply\tA"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c"},  // UTF-8 text
        {std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6), "00 1A 2B 3C 4D 5E"},  // a MAC address
        {std::string("AB\0CD\0", 6), "41 42 00 43 44 00"},
        {forged, "70 64 75 2D 61 0A 2E 31 2E 33 2E 36 2E 31 2E 34 2E 31 2E 38 30 37 32 2E 39 39 39 39 2E 34 32 2E 32 "
                 "2E 31 2E 33 2E 34 3A 20 31 1B 5B 33 31 6D"},
        {"oidtoggle> ", "oidtoggle> "},  // printable: on a line of its own after the label
        {"del\x7f", "64 65 6C 7F"},
        {"c1 \xc2\x85", "63 31 20 C2 85"},          // U+0085, a control character
        {"\xc3\x28", "C3 28"},                      // not UTF-8
        {"\xed\xa0\x80", "ED A0 80"},               // a surrogate
        {"\xc0\xaf", "C0 AF"},                      // an overlong form
        {"\xe2\x82", "E2 82"},                      // cut short
    };
    for (const auto &c : strings)
        add(name, ASN_OCTET_STR, c.bytes.data(), c.bytes.size());
    std::string expected = "label: -2147483648\n.1.3.6.1.4.1.8072.9999.42.2.1.3.4: -2147483648\n";
    for (const auto &c : strings)
        expected += "label: " + c.shown + "\n";
    EXPECT_EQ(printed(response, name, OID_LENGTH(name)), expected);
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
        {outlets + ".9.2.0", outlets + ".9.2.0: 41 42 00 43 44\n"},  // not text: in hex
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
        {"get " + outlets + ".9.3.0", "KELVARON-OUTLET-MIB::kelvaronOutlets.9.3.0 = Counter32: 4000000000\n", ""},
    });
    // Outside its subtree the module names nothing: the nodes on the way to
    // it name no other object.
    const std::string up_time = (*sh)("get .1.3.6.1.2.1.1.3.0");
    EXPECT_TRUE(up_time.starts_with("iso.3.6.1.2.1.1.3.0 = Timeticks: (")) << up_time;
    const std::string object_id = (*sh)("get .1.3.6.1.2.1.1.2.0");
    EXPECT_TRUE(object_id.starts_with("iso.3.6.1.2.1.1.2.0 = OID: iso.3.6.1.4.1.8072.")) << object_id;
    EXPECT_EQ((*sh)("getnext " + outlets + ".9.6.0"),
              "KELVARON-OUTLET-MIB::kelvaronOutlets.9.7.0 = OID: KELVARON-OUTLET-MIB::outletState.1\n");
    // A module net-snmp cannot find: whatever it reports, the shell adds nothing.
    // net-snmp's own reports, each a line under the program's name.
    EXPECT_EQ((*sh)("mib NO-SUCH-MIB"), "");
    const std::string reports = sh->err();
    EXPECT_FALSE(reports.empty());
    for (std::size_t at = 0; at < reports.size(); at = reports.find('\n', at) + 1)
        EXPECT_EQ(reports.compare(at, 11, "oidtoggle: "), 0) << reports;
    EXPECT_TRUE(reports.ends_with("\n")) << reports;
}

TEST_F(OidtoggleAgent, TypeWordIsOneLetter)
{
    auto sh = shell();
    sh->converse({
        {"start_v2c " + rw, "", ""},
        {"set " + state1 + " i 1", state1 + ": 1\n", ""},
        {"set " + state1 + " integer 0", "", "oidtoggle: Bad variable type (\"integer\")\n"},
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
         "error in packet: notWritable (That object does not support modification)\noidtoggle: Failed object: " +
             outlets + ".9.8.0"},
        {"start_v2c " + rw + "\nset " + state1 + " i 7\n",
         "error in packet: wrongValue (The set value is illegal or unsupported in some way)\n"
         "oidtoggle: Failed object: " + state1},
        {"start_v2c " + ro + "\nset " + state1 + " i 1\n", "error in packet: noAccess\noidtoggle: Failed object: " + state1},
        {"start_v1 " + ro + "\nget iso.3.6.1.2.1.1.3.1\n",
         "error in packet: (noSuchName) There is no such variable name in this MIB.\n"
         "oidtoggle: Failed object: iso.3.6.1.2.1.1.3.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto t = run(c.input + "help\n");
        EXPECT_EQ(t.out, prompts(2));
        EXPECT_EQ(t.err, "oidtoggle: " + c.err + "\n");
        EXPECT_EQ(t.status, 1);
    }
}

TEST_F(OidtoggleAgent, ErrorStatusOfTheNewCommandsLeavesTheShellRunning)
{
    auto sh = shell();
    const std::string wrong_value = "oidtoggle: error in packet: wrongValue (The set value is illegal or unsupported in some way)\n";
    sh->converse({
        {"start_v2c " + rw, "", ""},
        {"mset " + state1 + " i 7 " + state2 + " i 1", "", wrong_value + "oidtoggle: Failed object: " + state1 + "\n"},
        {"mset " + state1 + " i 1 " + state2 + " i 1", state1 + ": 1\n" + state2 + ": 1\n", ""},
        {"finish", "", ""},
        {"start_v1 " + ro, "", ""},
        {"mget " + sys_name + " .1.3.6.1.2.1.1.3.1", "",
         "oidtoggle: error in packet: (noSuchName) There is no such variable name in this MIB.\n"
         "oidtoggle: Failed object: .1.3.6.1.2.1.1.3.1\n"},
        {"getnext .1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.6.0: Unknown\n", ""},
        {"getnext .1.3.6.1.7", "",
         "oidtoggle: error in packet: (noSuchName) There is no such variable name in this MIB.\n"
         "oidtoggle: Failed object: .1.3.6.1.7\n"},
        {"get " + state1, state1 + ": 1\n", ""},
    });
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
    EXPECT_EQ(t.err, "oidtoggle: snmpget: Authentication failure (incorrect password, community or key)\n");
    EXPECT_EQ(t.status, 0);
}

TEST_F(OidtoggleAgent, EachStartV3UsesItsOwnPassphrase)
{
    // net-snmp caches a user's keys per process: neither a wrong passphrase
    // given first nor a right one given before may decide a later session.
    const std::string user = std::string(snmp_agent::v3_user) + " ";
    const std::string refused = "oidtoggle: snmpget: Authentication failure (incorrect password, community or key)\n";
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

// Version 3 users for every pair of protocols (testkit::protocol_pair_users),
// and three more: one whose privacy passphrase is its passphrase, one whose
// privacy passphrase has the shortest length taken, one whose start_v3 line
// is 130 characters long.
class OidtoggleV3 : public testing::Test {
protected:
    static std::vector<testkit::v3_user> users()
    {
        auto all = testkit::protocol_pair_users();
        all.push_back({"kelv-shared", "SHA-512", "shared-pass-1", "AES-256", "shared-pass-1"});
        all.push_back({"kelv-short", "SHA-256", "auth-pass-short", "DES", "8-bytes!"});
        // A strong login: a line of 130 characters.
        all.push_back({"kelvaron-outlets-pdu1", "SHA-512", "auth-pass-of-forty-characters-0123456789", "AES-256-C",
                       "priv-pass-of-forty-characters-0123456789"});
        return all;
    }
    static std::vector<std::string> agent_conf()
    {
        std::vector<std::string> conf{"pass " + outlets + " /bin/sh " OUTLETS_PASS_SCRIPT " " + device_dir()};
        for (const auto &user : users())
            for (const auto &line : user.agent_conf())
                conf.push_back(line);
        return conf;
    }
    static const std::string &device_dir()
    {
        static const temp_dir dir;
        return dir.path();
    }
    // start_v3 with every word the user needs; the protocol names in lower
    // case when lower is true.
    static std::string start(const testkit::v3_user &user, bool lower = false)
    {
        const auto cased = [lower](std::string word) {
            if (lower)
                std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
            return word;
        };
        std::string line = "start_v3 " + user.name + " " + user.passphrase + " " + cased(user.auth);
        if (!user.privacy.empty())
            line += " " + cased(user.privacy) + " " + user.privacy_passphrase;
        return line;
    }

    snmp_agent agent{agent_conf()};
    const std::string name_line = sys_name + ": " + snmp_agent::sys_name + "\n";
};

TEST_F(OidtoggleV3, GetAndSetThroughEveryProtocolPair)
{
    // Every stream is compared whole, so no passphrase shows on any.
    const client_config config;
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    int n = 0;
    for (const auto &user : users()) {
        SCOPED_TRACE(user.name);
        const std::string state = std::to_string(n++ % 2);
        shell.converse({
            {start(user, n % 3 == 0), "", ""},
            {"get " + sys_name, name_line, ""},
            {"set " + state2 + " i " + state, state2 + ": " + state + "\n", ""},
            {"get " + state2, state2 + ": " + state + "\n", ""},
        });
    }
    // The privacy key comes from the passphrase when no other is given.
    shell.converse({
        {"start_v3 kelv-shared shared-pass-1 SHA-512 AES-256", "", ""},
        {"get " + sys_name, name_line, ""},
        {"finish", "", ""},
    });
}

TEST_F(OidtoggleV3, EachStartV3UsesTheProtocolsAndPassphrasesGivenNow)
{
    const client_config config(quick_timeout);
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    const std::string user = "kelv-SHA-256-AES ", pass = "auth-pass-SHA-256-AES ";
    const std::string right = "start_v3 " + user + pass + "SHA-256 AES priv-pass-SHA-256-AES";
    shell.converse({
        // A refused start leaves the open session as it was.
        {"start_v2c " + std::string(snmp_agent::ro_community), "", ""},
        {"start_v3 " + user + pass + "SHA-256 AES short", "", "oidtoggle: privacy passphrase must be at least 8 characters\n"},
        {"get " + sys_name, name_line, ""},
        // A wrong privacy passphrase: the agent cannot read the request.
        {"start_v3 " + user + pass + "SHA-256 AES wrong-priv-pass", "", ""},
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},
        {"set " + state1 + " i 1", "", "oidtoggle: snmpset: Timeout\n"},
        {"finish", "", ""},
        {"get " + sys_name, "", "oidtoggle: start session first\n"},
        {right, "", ""},
        {"get " + sys_name, name_line, ""},
        // Another authentication protocol for the same name.
        {"start_v3 " + user + pass + "SHA-512 AES priv-pass-SHA-256-AES", "", ""},
        {"get " + sys_name, "", "oidtoggle: snmpget: Authentication failure (incorrect password, community or key)\n"},
        {right, "", ""},
        {"get " + sys_name, name_line, ""},
        // Another privacy protocol.
        {"start_v3 " + user + pass + "SHA-256 DES priv-pass-SHA-256-AES", "", ""},
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},
        {right, "", ""},
        {"set " + state1 + " i 1", state1 + ": 1\n", ""},
        {"finish", "", ""},
    });
    // The other extension of an AES-256 key that SHA-1 makes too short: the
    // agent cannot decrypt.
    const std::string c_user = "start_v3 kelv-SHA-AES-256-C auth-pass-SHA-AES-256-C SHA ";
    const std::string c_pass = " priv-pass-SHA-AES-256-C";
    shell.converse({
        {c_user + "AES-256" + c_pass, "", ""},
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},
        {c_user + "aes-256-c" + c_pass, "", ""},
        {"get " + sys_name, name_line, ""},
        {"start_v3 kelv-SHA-AES-192 auth-pass-SHA-AES-192 SHA AES-192-C priv-pass-SHA-AES-192", "", ""},
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},
    });
}

TEST(OidtoggleAgentReset, NextStartV3ReachesAnAgentWhoseBootsWentBack)
{
    const std::string engine = "0x80001f8880aabbccddeeff0011";
    const std::vector<std::string> user = {"createUser kelv-reset SHA-256 \"auth-pass-reset\" AES-256-C \"priv-pass-reset\"",
                                           "rwuser kelv-reset priv"};
    const auto conf = [&](unsigned boots) {
        auto lines = snmp_agent::engine_conf(engine, boots);
        lines.insert(lines.end(), user.begin(), user.end());
        return lines;
    };
    snmp_agent agent(conf(3));
    const client_config config(quick_timeout);
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    const std::string start = "start_v3 kelv-reset auth-pass-reset SHA-256 AES-256-C priv-pass-reset";
    const std::string name_line = sys_name + ": " + snmp_agent::sys_name + "\n";
    shell.converse({
        {start, "", ""},
        {"get " + sys_name, name_line, ""},
    });

    agent.restart(conf(1));  // the same engine, reset
    shell.converse({
        // The agent answers, out of the time window net-snmp learnt.
        {"get " + sys_name, "", "oidtoggle: snmpget: USM not in time window\n"},
        {"set " + state1 + " i 1", "", "oidtoggle: snmpset: USM not in time window\n"},
        {start, "", ""},
        {"get " + sys_name, name_line, ""},
    });

    agent.restart(conf(1));  // reset again, and reached after finish
    shell.converse({
        {"finish", "", ""},
        {start, "", ""},
        {"get " + sys_name, name_line, ""},
    });

    agent.restart(user);  // replaced: another engine ID, boots 1
    shell.converse({
        {start, "", ""},
        {"get " + sys_name, name_line, ""},
        {"start_v3 " + std::string(snmp_agent::v3_user) + " " + snmp_agent::v3_passphrase, "", ""},
        {"get " + sys_name, name_line, ""},
    });
}

// pysnmp's agent, which shares no code with net-snmp, with users of both
// extensions of AES-192 and AES-256 keys under authentication protocols
// whose hash is shorter than the key (MD5, SHA) and long enough (SHA-256,
// SHA-512).
TEST(OidtoggleIndependentAgent, BothAesKeyExtensions)
{
    std::vector<testkit::v3_user> users;
    for (const char *auth : {"MD5", "SHA", "SHA-256", "SHA-512"})
        for (const char *privacy : {"AES-192", "AES-256", "AES-192-C", "AES-256-C"}) {
            const std::string pair = std::string(auth) + "-" + privacy;
            users.push_back({"kelv-" + pair, auth, "auth-pass-" + pair, privacy, "priv-pass-" + pair});
        }
    const testkit::pysnmp_agent agent(users);
    const client_config config(quick_timeout);
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    const std::string name_line = sys_name + ": " + snmp_agent::sys_name + "\n";
    const auto start = [](const testkit::v3_user &user, const std::string &privacy) {
        return "start_v3 " + user.name + " " + user.passphrase + " " + user.auth + " " + privacy + " " +
               user.privacy_passphrase;
    };
    int n = 0;
    for (const auto &user : users) {
        SCOPED_TRACE(user.name);
        const std::string state = std::to_string(n++ % 2);
        shell.converse({
            {start(user, user.privacy), "", ""},
            {"get " + sys_name, name_line, ""},
            {"set " + state2 + " i " + state, state2 + ": " + state + "\n", ""},
            {"get " + state2, state2 + ": " + state + "\n", ""},
        });
        // The same key size, extended the other way: the agent cannot decrypt
        // unless the hash is long enough to need no extension (SHA-256 and
        // longer), when the two are the same.
        const bool c = user.privacy.ends_with("-C");
        const std::string other = c ? user.privacy.substr(0, user.privacy.size() - 2) : user.privacy + "-C";
        const bool extended = user.auth == "MD5" || user.auth == "SHA";
        shell.converse({
            {start(user, other), "", ""},
            {"get " + sys_name, extended ? "" : name_line, extended ? "oidtoggle: snmpget: Timeout\n" : ""},
        });
    }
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

// The lines of a walk of the outlet states from first to last, each under
// prefix + N, all 0 but those given as on.
std::string state_lines(const std::string &prefix, int first, int last, std::initializer_list<int> on = {})
{
    std::string lines;
    for (int n = first; n <= last; ++n)
        lines += prefix + std::to_string(n) + ": " + (std::find(on.begin(), on.end(), n) != on.end() ? "1" : "0") + "\n";
    return lines;
}

const std::string state_column = outlets + ".2.1.3";

TEST_F(OidtoggleAgent, WalksTheOutletTableInEachVersion)
{
    for (const std::string &start : {"start_v1 " + rw, "start_v2c " + rw, "start_v3 " + v3}) {
        SCOPED_TRACE(start);
        auto sh = shell();
        sh->converse({
            {start, "", ""},
            {"mset " + state_column + ".7 i 1 " + state_column + ".48 i 1",
             state_column + ".7: 1\n" + state_column + ".48: 1\n", ""},
            {"walk " + state_column, state_lines(state_column + ".", 1, 48, {7, 48}), ""},
            // A variable not the one asked for is printed under its own OID.
            {"getnext " + state_column + ".47", state_column + ".48: 1\n", ""},
            {"getnext " + state_column + ".48", outlets + ".9.1.0: kelvaron outlet controller, firmware 4.2.0-rc7\n", ""},
            {"mget " + sys_name + " " + state_column + ".7 " + outlets + ".9.2.0",
             name_line + state_column + ".7: 1\n" + outlets + ".9.2.0: 41 42 00 43 44\n", ""},
            // A subtree with nothing in it: the OID itself, or nothing.
            {"walk " + sys_name, name_line, ""},
            {"walk .1.3.6.1.4.1.8072.9999.43", "", ""},
            {"mib KELVARON-OUTLET-MIB", "", ""},
            {"walk outletState", state_lines("KELVARON-OUTLET-MIB::outletState.", 1, 48, {7, 48}), ""},
            {"mset outletState.7 i 0 outletState.48 i 0", "outletState.7: 0\noutletState.48: 0\n", ""},
        });
        // The whole device: both columns, then its other objects.
        const std::string all = (*sh)("walk " + outlets);
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 48 * 2 + 8) << all;
        EXPECT_TRUE(all.starts_with("KELVARON-OUTLET-MIB::outletName.1: bench supply\n")) << all;
        EXPECT_TRUE(all.ends_with("KELVARON-OUTLET-MIB::kelvaronOutlets.9.8.0: -42\n")) << all;
        EXPECT_EQ(sh->err(), "");
    }
}

TEST_F(OidtoggleAgent, MsetChecksEveryValueBeforeSending)
{
    auto sh = shell();
    sh->converse({
        {"start_v2c " + rw, "", ""},
        {"mset", "", "oidtoggle: missing oid\n"},
        {"mset " + state1, "", "oidtoggle: missing type\n"},
        {"mset " + state1 + " i 1 " + state2 + " i", "", "oidtoggle: missing value\n"},
        {"mset " + state1 + " i 1 " + state2 + " i 4294967296", "", "oidtoggle: Value out of range (4294967296)\n"},
        {"mset " + state1 + " i 1 " + state2 + " INTEGER 1", "", "oidtoggle: Bad variable type (\"INTEGER\")\n"},
        {"mset " + state1 + " i 1 .1.40 i 1", "error parsing oid\n", ""},
        {"mget " + state1 + " " + state2, state1 + ": 0\n" + state2 + ": 0\n", ""},  // nothing was set
        {"mget " + state1 + " .1.40", "error parsing oid\n", ""},
        {"getnext", "", "oidtoggle: missing oid\n"},
        {"walk", "", "oidtoggle: missing oid\n"},
        {"mget", "", "oidtoggle: missing oid\n"},
        {"finish", "", ""},
        {"walk " + state_column, "", "oidtoggle: start session first\n"},
        {"getnext " + state1, "", "oidtoggle: start session first\n"},
        {"mget " + state1, "", "oidtoggle: start session first\n"},
        {"mset " + state1 + " i 1", "", "oidtoggle: start session first\n"},
    });
}

// Against the hostile stand-in: the exact lines printed, the requests on
// the wire, and that the shell goes on.
struct hostile_case {
    std::string mode, start, command, out, err;
    std::vector<std::string> requests;
};

const std::string table = ".1.3.6.1.4.1.8072.9999.42.2.1.3";

// The requests of a walk of the table by GETNEXT from its root to after row
// last (one for each row and the one that ends it).
std::vector<std::string> getnexts(int last)
{
    std::vector<std::string> r{"getnext 0 0 " + table};
    for (int n = 1; n <= last; ++n)
        r.push_back("getnext 0 0 " + table + "." + std::to_string(n));
    return r;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OidtoggleHostileAgent, PrintsWhatWasAnsweredAndGoesOn)
{
    const std::string v2c = "start_v2c c", v1 = "start_v1 c";
    const std::string rows48 = state_lines(table + ".", 1, 48);
    const std::string bulks = "getbulk 0 10 " + table;
    std::vector<std::string> good_bulks{bulks};
    for (int n = 10; n < 48; n += 10)
        good_bulks.push_back("getbulk 0 10 " + table + "." + std::to_string(n));
    const hostile_case cases[] = {
        {"good", v2c, "walk " + table, rows48, "", good_bulks},
        {"good", v1, "walk " + table, rows48, "", getnexts(48)},
        {"no-bulk", v2c, "walk " + table, rows48, "", std::vector<std::string>{bulks} + getnexts(48)},
        {"silent-bulk", v2c, "walk " + table, rows48, "", std::vector<std::string>{bulks} + getnexts(48)},
        {"toobig", v2c, "walk " + table, rows48, "",
         std::vector<std::string>{bulks, "getbulk 0 5 " + table, "getbulk 0 2 " + table, "getbulk 0 1 " + table} +
             getnexts(48)},
        {"not-increasing", v2c, "walk " + table, state_lines(table + ".", 1, 10),
         "oidtoggle: OID not increasing: " + table + ".1 >= " + table + ".10\n",
         {bulks, "getbulk 0 10 " + table + ".10"}},
        {"silent", v2c, "walk " + table, "", "oidtoggle: snmpwalk: Timeout\n", {bulks, "getnext 0 0 " + table}},
        {"silent", v2c, "mget " + table + ".1", "", "oidtoggle: snmpget: Timeout\n", {"get 0 0 " + table + ".1"}},
        // Values under the OIDs they came with.
        {"other-oid", v2c, "get " + table + ".3", table + ".4: 0\n", "", {"get 0 0 " + table + ".3"}},
        {"two-vars", v2c, "get " + table + ".3", table + ".3: 0\n" + table + ".4: 0\n", "", {"get 0 0 " + table + ".3"}},
        {"two-vars", v2c, "mget " + table + ".4 " + table + ".3",
         table + ".4: 0\n" + table + ".5: 0\n" + table + ".3: 0\n" + table + ".4: 0\n", "",
         {"get 0 0 " + table + ".4," + table + ".3"}},
        // Strings that are not text, in hex; text on its line.
        {"strings", v2c, "mget " + table + ".1 " + table + ".2 " + table + ".3 " + table + ".4 " + table + ".5",
         table + ".1: 70 64 75 2D 61 0A 2E 31 2E 33 2E 36 2E 31 2E 34 2E 31 2E 38 30 37 32 2E 39 39 39 39 2E 34 32 2E "
                 "32 2E 31 2E 33 2E 34 3A 20 31 1B 5B 33 31 6D\n" +
             table + ".2: 00 1A 2B 3C 4D 5E\n" + table + ".3: 41 42 00 43 44 00\n" + table + ".4: oidtoggle> \n" +
             table + ".5: bench supply\n",
         "", {"get 0 0 " + table + ".1," + table + ".2," + table + ".3," + table + ".4," + table + ".5"}},
        // Eight outlets in one request.
        {"good", v2c,
         "mset " + table + ".1 i 1 " + table + ".2 i 1 " + table + ".3 i 1 " + table + ".4 i 1 " + table + ".5 i 1 " +
             table + ".6 i 1 " + table + ".7 i 1 " + table + ".8 i 1",
         state_lines(table + ".", 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}), "",
         {"set 0 0 " + table + ".1," + table + ".2," + table + ".3," + table + ".4," + table + ".5," + table + ".6," +
          table + ".7," + table + ".8"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode + ": " + c.start + ": " + c.command);
        testkit::hostile_agent agent(c.mode);
        const client_config config;
        // No retries, so that the requests are those of the table; waits
        // short where nothing answers, and long enough under load elsewhere.
        const char *wait = c.mode == "silent" ? "0.3" : c.mode == "silent-bulk" ? "1" : "5";
        testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer(), "-t", wait, "-r", "0"}, prompt, config.env());
        shell.converse({{c.start, "", ""}, {c.command, c.out, c.err}, {"help", help_text, ""}});
        EXPECT_EQ(agent.take(), c.requests);
    }
}

TEST(OidtoggleHostileAgent, WalkEndsAtItsLimit)
{
    testkit::hostile_agent agent("endless");
    const client_config config;
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    shell.converse({{"start_v2c c", "", ""}});
    const std::string out = shell("walk " + table);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 100000);
    EXPECT_EQ(shell.err(), "oidtoggle: walk ended after 100000 variables\n");
    EXPECT_EQ(agent.take().size(), 1000u);
}

TEST(OidtoggleSessions, TimeoutAndRetries)
{
    const client_config config;
    for (const auto &[retries, sent] : {std::pair{"0", 1u}, std::pair{"2", 3u}}) {
        SCOPED_TRACE(retries);
        testkit::hostile_agent agent("silent");
        testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer(), "--timeout=0.2", "--retries", retries}, prompt,
                                config.env());
        shell.converse({{"start_v2c c", "", ""}, {"get " + table + ".1", "", "oidtoggle: snmpget: Timeout\n"}});
        EXPECT_EQ(agent.take().size(), sent);
    }
    // Values outside their ranges are misuse.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } misuse[] = {
        {{"-t", "0"}, "timeout must be a number of seconds above 0 (at most 86400): 0"},
        {{"-t", "-1"}, "timeout must be a number of seconds above 0 (at most 86400): -1"},
        {{"-t", "1s"}, "timeout must be a number of seconds above 0 (at most 86400): 1s"},
        {{"-t", ""}, "timeout must be a number of seconds above 0 (at most 86400): "},
        {{"-t", "nan"}, "timeout must be a number of seconds above 0 (at most 86400): nan"},
        {{"--timeout", "1e9"}, "timeout must be a number of seconds above 0 (at most 86400): 1e9"},
        {{"-r", "11"}, "retries must be a number from 0 to 10: 11"},
        {{"-r", "-1"}, "retries must be a number from 0 to 10: -1"},
        {{"--retries=x"}, "retries must be a number from 0 to 10: x"},
    };
    for (const auto &m : misuse) {
        SCOPED_TRACE(testing::PrintToString(m.args));
        std::vector<std::string> args{"-h", unopenable};
        args.insert(args.end(), m.args.begin(), m.args.end());
        const auto t = run(args, "help\n", config);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.out, "");
        EXPECT_EQ(t.err, "oidtoggle: " + m.message + "\n");
    }
}

TEST(OidtoggleSessions, SnmpOpenSaysWhy)
{
    // A loopback TCP port that refuses: bound, never listening.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    const struct {
        std::string host, reason;
    } cases[] = {
        {unopenable, "Unknown host (" + unopenable + ")"},
        {"udp6:::1:16161", "Unknown host (udp6:::1:16161)"},
        {refused, "Unknown host (" + refused + ") (Connection refused)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        const auto t = run({"-h", c.host}, "start_v2c c\n", client_config());
        EXPECT_EQ(t.err, "oidtoggle: snmp_open failed: " + c.reason + "\n");
    }
    close(fd);
}

TEST(OidtoggleSessions, ContextNames)
{
    const testkit::pysnmp_agent agent({{"kelv-ctx", "SHA-256", "auth-pass-ctx", "AES", "priv-pass-ctx"}}, "pdu-b");
    const client_config config;
    const std::string start = "start_v3 kelv-ctx auth-pass-ctx SHA256 AES128 priv-pass-ctx";
    const std::string main_name = sys_name + ": kelvaron-pdu\n", b_name = sys_name + ": kelvaron-pdu/pdu-b\n";
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer(), "-n", "pdu-b", "-t", "2", "-r", "0"}, prompt,
                            config.env());
    shell.converse({
        {start, "", ""},
        {"get " + sys_name, b_name, ""},
        {"set " + state2 + " i 1", state2 + ": 1\n", ""},
        {"walk " + state_column, state1 + ": 0\n" + state2 + ": 1\n", ""},
        // For sessions started after it.
        {"context", "", ""},
        {"get " + sys_name, b_name, ""},
        {start, "", ""},
        {"get " + sys_name, main_name, ""},
        {"walk " + state_column, state1 + ": 0\n" + state2 + ": 0\n", ""},
        {"context pdu-b", "", ""},
        {start, "", ""},
        {"mget " + sys_name + " " + state2, b_name + state2 + ": 1\n", ""},
        // A context the agent does not serve.
        {"context pdu-c", "", ""},
        {start, "", ""},
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},
    });
}

TEST(OidtoggleSessions, TcpSessionOutlivesTheAgentsRestart)
{
    temp_dir device;
    snmp_agent agent({"pass " + outlets + " /bin/sh " OUTLETS_PASS_SCRIPT " " + device.path()});
    const client_config config;
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.tcp_peer(), "-t", "2", "-r", "0"}, prompt, config.env());
    const std::string name_line = sys_name + ": " + snmp_agent::sys_name + "\n";
    shell.converse({
        {"start_v2c " + std::string(snmp_agent::rw_community), "", ""},
        {"get " + sys_name, name_line, ""},
    });
    agent.restart();
    shell.converse({{"walk " + state_column + ".1", state1 + ": 0\n", ""}});  // by GETBULK
    agent.restart();
    shell.converse({
        {"set " + state1 + " i 1", state1 + ": 1\n", ""},
        {"walk " + state_column + ".1", state1 + ": 1\n", ""},
    });
    agent.restart();
    shell.converse({
        {"start_v3 " + std::string(snmp_agent::v3_user) + " " + snmp_agent::v3_passphrase, "", ""},
        {"get " + state1, state1 + ": 1\n", ""},
    });
    agent.restart();
    shell.converse({{"mget " + sys_name + " " + state1, name_line + state1 + ": 1\n", ""}});
    // An agent that stays away: the one new connection fails, as usual.
    agent.stop();
    const std::string out = shell("get " + sys_name);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(shell.err().starts_with("oidtoggle: snmpget: ")) << shell.err();
}

// As root on a machine without /var/lib/snmp (a fresh testbed), in a mount
// namespace of its own with an empty /var/lib: net-snmp's default persistent
// folder is neither made nor reported.
TEST(OidtoggleFreshRoot, MakesNoPersistentFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string script = "mount -t tmpfs none /var/lib || exit 77; "
                               "printf 'help\\nstart_v2c c\\nstart_v3 user passphrase SHA-256 AES\\n' | "
                               "env -i PATH=/usr/bin:/bin HOME=/nonexistent " OIDTOGGLE_PATH " -h " +
                               unopenable + " >/dev/null; echo status $?; ls -A /var/lib";
    const auto t = testkit::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, "");
    if (t.status == 77 || (t.status != 0 && t.out.empty()))
        GTEST_SKIP() << "no mount namespace here: " << t.err;
    EXPECT_EQ(t.out, "status 0\n");  // nothing in /var/lib
    const std::string failed = "oidtoggle: snmp_open failed: Unknown host (" + unopenable + ")\n";
    EXPECT_EQ(t.err, failed + failed);
}

TEST_F(OidtoggleAgent, KeepsNothingOnDisk)
{
    // A fresh machine: no persistent folder. net-snmp makes none, writes
    // none and says nothing about it.
    temp_dir dir;
    auto env = config.env();
    env.push_back("SNMP_PERSISTENT_DIR=" + dir / "var/lib/snmp");
    const auto t = testkit::run({OIDTOGGLE_PATH, "-h", agent.peer()},
                                "start_v3 " + v3 + "\nget " + sys_name + "\nwalk " + state_column +
                                    "\nmset " + state1 + " i 1 " + state2 + " i 1\nfinish\n",
                                env);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Recorded devices served by snmpsim, each by community (v1, v2c) and by
// context (v3): the values they hold printed safely, their tables walked.
TEST(OidtoggleRecordedDevices, WalkedByCommunityAndByContext)
{
    const std::string device_a = "1.3.6.1.2.1.1.5.0|4|pdu-a\n"
                                 "1.3.6.1.2.1.2.2.1.6.1|4x|001a2b3c4d5e\n"
                                 "1.3.6.1.4.1.8072.9999.42.2.1.2.1|4|bench supply\n"
                                 "1.3.6.1.4.1.8072.9999.42.2.1.2.2|4x|6f6e0a1b5b33316d\n"
                                 "1.3.6.1.4.1.8072.9999.42.2.1.3.1|2|1\n"
                                 "1.3.6.1.4.1.8072.9999.42.2.1.3.2|2|0\n";
    const std::string device_b = "1.3.6.1.2.1.1.5.0|4|pdu-b\n"
                                 "1.3.6.1.4.1.8072.9999.42.2.1.3.1|2|0\n";
    const testkit::v3_user user{"kelv-sim", "SHA-256", "auth-pass-sim", "AES", "priv-pass-sim"};
    const testkit::snmpsim_agent agent({{"pdu-a", device_a}, {"pdu-b", device_b}}, user);
    const client_config config;
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer(), "-t", "2", "-r", "1"}, prompt, config.env());
    const std::string table_a = ".1.3.6.1.4.1.8072.9999.42.2.1";
    const std::string walk_a = table_a + ".2.1: bench supply\n" + table_a + ".2.2: 6F 6E 0A 1B 5B 33 31 6D\n" +
                               table_a + ".3.1: 1\n" + table_a + ".3.2: 0\n";
    const std::string start = "start_v3 kelv-sim auth-pass-sim sha256 aes128 priv-pass-sim";
    shell.converse({
        {"start_v2c pdu-a", "", ""},
        {"walk .1.3.6.1", sys_name + ": pdu-a\n.1.3.6.1.2.1.2.2.1.6.1: 00 1A 2B 3C 4D 5E\n" + walk_a, ""},
        {"finish", "", ""},
        {"start_v1 pdu-b", "", ""},
        {"walk " + outlets, table_a + ".3.1: 0\n", ""},
        {"context pdu-a", "", ""},
        {start, "", ""},
        {"walk " + outlets, walk_a, ""},
        {"context pdu-b", "", ""},
        {start, "", ""},
        {"mget " + sys_name + " " + table_a + ".3.1", sys_name + ": pdu-b\n" + table_a + ".3.1: 0\n", ""},
    });
}

}  // namespace
