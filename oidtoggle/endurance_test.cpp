// SPDX-License-Identifier: MIT
// Endurance and faults: oidtoggle through one long session against snmpd on
// loopback, and snmpd going away in the middle of a session and coming back
// on its port.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue.h"
#include "endurance.h"
#include "snmp_agent.h"

namespace {

using testkit::snmp_agent;
using testkit::temp_dir;

const std::string prompt = "oidtoggle> ";
const std::string outlets = ".1.3.6.1.4.1.8072.9999.42";
const std::string state1 = outlets + ".2.1.3.1";
const std::string sys_name = ".1.3.6.1.2.1.1.5.0";
const std::string name_line = sys_name + ": " + snmp_agent::sys_name + "\n";
const testkit::v3_user sha_aes{"kelv-sha-aes", "SHA-256", "auth-pass-sha", "AES", "priv-pass-aes"};

// One round of the session: every command, its argument checks, sessions of
// each version opened and finished (version 3 with SHA-256 and AES too), GET and SET that the agent answers,
// variables it does not have, names that do not resolve, values that do not
// parse, MIB loading, an unknown word, an empty line and an over-long one.
// No request meets an error status (that ends the shell) or a time-out. The
// round leaves the shell, the agent and the device as it found them.
const std::vector<std::string> round_lines = {
    "help",
    "bogus",
    "get",
    "get " + sys_name,
    "start_v2c",
    "start_v2c " + std::string(snmp_agent::rw_community),
    "start_v1 other",
    "get " + sys_name,
    "get noSuchName",
    "get 1.3.x.6",
    "get .1.3.6.1.2.1.1.3.1",
    "set",
    "set x",
    "set x i",
    "set " + state1 + " i notanumber",
    "set " + state1 + " z 1",
    "set " + state1 + " i 1",
    "set " + state1 + " i 0",
    "finish",
    "finish",
    "get " + sys_name,
    "start_v1 " + std::string(snmp_agent::ro_community),
    "get " + sys_name,
    "get " + sys_name + " extra words",
    "finish",
    "start_v3",
    "start_v3 name",
    "start_v3 name 1234567",
    "start_v3 " + std::string(snmp_agent::v3_user) + " " + snmp_agent::v3_passphrase,
    "get " + sys_name,
    "start_v3 " + std::string(snmp_agent::v3_user) + " " + snmp_agent::v3_passphrase,
    "get " + sys_name,
    "finish",
    "start_v3 " + sha_aes.name + " " + sha_aes.passphrase + " sha-256 aes " + sha_aes.privacy_passphrase,
    "get " + sys_name,
    "set " + state1 + " i 1",
    "set " + state1 + " i 0",
    "finish",
    "mib",
    "mib KELVARON-OUTLET-MIB",
    "set outletState.1 s on",
    "mib NO-SUCH-MIB",
    "",
    std::string(5000, 'x'),
    "HELP",
};

TEST(OidtoggleEndurance, LongSessionWorksAndKeepsItsMemoryFlat)
{
    temp_dir device;
    std::vector<std::string> conf = sha_aes.agent_conf();
    conf.push_back("pass " + outlets + " /bin/sh " OUTLETS_PASS_SCRIPT " " + device.path());
    snmp_agent agent(conf);
    // net-snmp's client side, quick to give up on an agent that does not answer.
    const testkit::snmp_client_config config(testkit::snmp_client_config::quick_timeout);
    const int per_round = static_cast<int>(round_lines.size());
    const int rounds = ENDURANCE_COMMANDS / per_round - 2;
    constexpr int rounds_per_batch = 25;

    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());

    // The second round, one command at a time, is what every later round
    // prints: once the first has loaded the MIB module, net-snmp names some
    // OIDs through it.
    testkit::endurance_round round{round_lines, "", "", {}};
    for (int i = 0; i < 2; ++i) {
        round.out.clear();
        round.err.clear();
        for (const auto &line : round_lines) {
            round.out += shell(line) + prompt;
            round.err += shell.err();
        }
    }
    EXPECT_NE(round.out.find(state1 + ": 1\n"), std::string::npos) << round.out;
    EXPECT_NE(round.out.find(name_line), std::string::npos) << round.out;
    EXPECT_NE(round.err.find("oidtoggle: finish current session first\n"), std::string::npos) << round.err;
    EXPECT_NE(round.err.find("oidtoggle: line too long\n"), std::string::npos) << round.err;

    const auto rss = testkit::run_rounds(shell.process(), prompt, round, rounds / rounds_per_batch, rounds_per_batch);
    testkit::finish_long_session(shell.process(), rss, ENDURANCE_CHECK_RSS);
}

TEST(OidtoggleFaults, AgentGoesAwayAndComesBackOnItsPort)
{
    snmp_agent agent;
    const testkit::snmp_client_config config(testkit::snmp_client_config::quick_timeout);
    testkit::dialogue shell({OIDTOGGLE_PATH, "-h", agent.peer()}, prompt, config.env());
    shell.converse({
        {"start_v2c " + std::string(snmp_agent::rw_community), ""},
        {"get " + sys_name, name_line},
    });

    const int port = agent.port();
    agent.stop();
    shell.converse({
        {"get " + sys_name, "", "oidtoggle: snmpget: Timeout\n"},
        {"set " + sys_name + " s other", "", "oidtoggle: snmpset: Timeout\n"},
    });
    EXPECT_TRUE(shell("help").starts_with("Valid commands are:\n"));

    agent.restart();
    ASSERT_EQ(agent.port(), port);
    shell.converse({
        {"get " + sys_name, name_line},  // the same session, the same port
        {"get " + sys_name, name_line},
    });
}

}  // namespace
