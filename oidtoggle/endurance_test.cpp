// Endurance and faults: oidtoggle through one long session against snmpd on
// loopback, and snmpd going away in the middle of a session and coming back
// on its port.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_process.h"
#include "snmp_agent.h"

namespace {

using testkit::shell_process;
using testkit::snmp_agent;
using testkit::temp_dir;

const std::string prompt = "oidtoggle> ";
const std::string outlets = ".1.3.6.1.4.1.8072.9999.42";
const std::string state1 = outlets + ".2.1.3.1";
const std::string sys_name = ".1.3.6.1.2.1.1.5.0";
const std::string name_line = sys_name + ": " + snmp_agent::sys_name + "\n";

// net-snmp's client side, kept away from /etc/snmp, ~/.snmp and
// /var/lib/snmp, and quick to give up on an agent that does not answer.
class client_config {
public:
    client_config()
    {
        dir_.write("snmp.conf", "mibs :\ntimeout 1\nretries 0\n");
        std::filesystem::create_directories(dir_ / "persist/cert_indexes");
    }
    std::vector<std::string> env() const
    {
        return {"SNMPCONFPATH=" + dir_.path(), "SNMP_PERSISTENT_DIR=" + dir_ / "persist",
                "HOME=" + dir_.path(), "MIBDIRS=" OIDTOGGLE_MIBDIR};
    }

private:
    temp_dir dir_;
};

// Resident memory of a process in KiB, from /proc/PID/status.
long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// One round of the session: every command, its argument checks, sessions of
// each version opened and finished, GET and SET that the agent answers,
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
    "mib",
    "mib KELVARON-OUTLET-MIB",
    "set outletState.1 s on",
    "mib NO-SUCH-MIB",
    "",
    std::string(200, 'x'),
    "HELP",
};

TEST(OidtoggleEndurance, LongSessionWorksAndKeepsItsMemoryFlat)
{
    temp_dir device;
    snmp_agent agent({"pass " + outlets + " /bin/sh " OUTLETS_PASS_SCRIPT " " + device.path()});
    const client_config config;
    const int per_round = static_cast<int>(round_lines.size());
    const int rounds = ENDURANCE_COMMANDS / per_round - 2;
    constexpr int rounds_per_batch = 25;

    std::string batch_input;
    for (int i = 0; i < rounds_per_batch; ++i)
        for (const auto &line : round_lines)
            batch_input += line + "\n";

    shell_process shell({OIDTOGGLE_PATH, "-h", agent.peer()}, config.env());
    ASSERT_EQ(shell.read_to(prompt), "");

    // The second round, one command at a time, is what every later round
    // prints: once the first has loaded the MIB module, net-snmp names some
    // OIDs through it.
    std::string round_out, round_err;
    for (int i = 0; i < 2; ++i) {
        round_out.clear();
        round_err.clear();
        for (const auto &line : round_lines) {
            round_out += shell.command(line, prompt) + prompt;
            round_err += shell.take_err();
        }
    }
    EXPECT_NE(round_out.find(state1 + ": 1\n"), std::string::npos) << round_out;
    EXPECT_NE(round_out.find(name_line), std::string::npos) << round_out;
    EXPECT_NE(round_err.find("oidtoggle: finish current session first\n"), std::string::npos) << round_err;
    EXPECT_NE(round_err.find("oidtoggle: line too long\n"), std::string::npos) << round_err;
    std::string batch_out, batch_err;
    for (int i = 0; i < rounds_per_batch; ++i) {
        batch_out += round_out;
        batch_err += round_err;
    }

    // Memory is sampled at the prompt, after a warm-up of a tenth of the run.
    std::vector<long> rss;
    const int batches = rounds / rounds_per_batch;
    const int warm_up = batches / 10, sample_every = std::max(1, batches / 5);
    for (int b = 0; b < batches; ++b) {
        shell.send(batch_input);
        // The lines go without waiting for each prompt; each brings one.
        const std::string out = shell.read_prompts(prompt, per_round * rounds_per_batch, std::chrono::seconds(120));
        ASSERT_EQ(out + prompt, batch_out) << "batch " << b;
        ASSERT_EQ(shell.take_err(), batch_err) << "batch " << b;
        if (b >= warm_up && (b - warm_up) % sample_every == 0)
            rss.push_back(rss_kib(shell.pid()));
    }
    rss.push_back(rss_kib(shell.pid()));

    const auto t = shell.finish();
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");  // LeakSanitizer, in its build, reports here
    EXPECT_EQ(t.status, 0);
#if ENDURANCE_CHECK_RSS
    // A leak of 100 bytes (a 112-byte block) in one command of each round, one
    // command in 40, adds about 240 KiB over the rounds after the warm-up; in
    // every command about 9 MiB. Once warm, the shell reuses the same blocks
    // for every round and its resident set stays within a page or two, so
    // 128 KiB over the first sample is growth and not noise.
    ASSERT_GE(rss.size(), 2u);
    for (std::size_t i = 1; i < rss.size(); ++i)
        EXPECT_LE(rss[i], rss[0] + 128) << "sample " << i << " of " << testing::PrintToString(rss) << " KiB";
#endif
}

TEST(OidtoggleFaults, AgentGoesAwayAndComesBackOnItsPort)
{
    snmp_agent agent;
    const client_config config;
    shell_process shell({OIDTOGGLE_PATH, "-h", agent.peer()}, config.env());
    ASSERT_EQ(shell.read_to(prompt), "");
    const auto say = [&](const std::string &line, const std::string &out, const std::string &err) {
        SCOPED_TRACE(line);
        EXPECT_EQ(shell.command(line, prompt), out);
        EXPECT_EQ(shell.take_err(), err);
    };
    say("start_v2c " + std::string(snmp_agent::rw_community), "", "");
    say("get " + sys_name, name_line, "");

    const int port = agent.port();
    agent.stop();
    say("get " + sys_name, "", "snmpget: Timeout\n");
    say("set " + sys_name + " s other", "", "snmpset: Timeout\n");
    EXPECT_TRUE(shell.command("help", prompt).starts_with("Valid commands are:\n"));

    agent.restart();
    ASSERT_EQ(agent.port(), port);
    say("get " + sys_name, name_line, "");  // the same session, the same port
    say("get " + sys_name, name_line, "");
}

}  // namespace
