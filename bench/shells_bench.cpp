// SPDX-License-Identifier: MIT
// Side-by-side timing of the shells against the bare libraries and the
// command-line tools an administrator would otherwise script.
//
// Every case is a whole program run (or a series of runs) with its standard
// input from a file and its output to a file. Repetitions are interleaved
// (one run of every case per round) so that a noisy machine affects all cases
// alike; each row reports the medians of its two cases and their ratio. Peak
// memory is the largest resident set of any run of a case (wait4's ru_maxrss).
//
// Where a case runs in its round matters. On the shared machines this runs on,
// the first run after a different kind of case (one starting hundreds of
// processes, or one talking to another peer) is often much faster than the
// next, whatever the program: the same bare loop took a third of its time
// there. So each comparison of a shell with a floor program is a pair of cases
// of its own (the gets with the bare loop, the start-ups with each program
// they are set against) that runs after an untimed run taking that place, then
// pair_runs times per round, back to back, the side going first changing every
// time: both sides get the same places as often, and their medians come from
// many runs. A shell's start-up that is set against three programs is three
// cases, one in each pair.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {

struct sample {
    double seconds = 0;
    long maxrss_kb = 0;
};

// Runs argv with stdin from input_path, stdout to output_path, stderr to /dev/null.
sample run_once(const std::vector<std::string> &argv, const std::string &input_path,
                const std::string &output_path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), ru.ru_maxrss};
}

struct bench_case {
    bench_case(std::string n, std::vector<std::string> a, std::string in, int r = 1,
               std::string e = {}, int ec = 0)
        : name(std::move(n)), argv(std::move(a)), input(std::move(in)), runs(r), expect(std::move(e)),
          expect_count(ec)
    {
    }

    std::string name;
    std::vector<std::string> argv;
    std::string input;  // path of its standard input
    int runs = 1;       // programs started per repetition
    std::string expect; // text that each answer holds, counted in the output of a run
    int expect_count = 0;
    std::vector<sample> samples;

    sample run(const std::string &output) const
    {
        sample total;
        for (int i = 0; i < runs; ++i) {
            const sample s = run_once(argv, input, output);
            total.seconds += s.seconds;
            total.maxrss_kb = std::max(total.maxrss_kb, s.maxrss_kb);
        }
        if (!expect.empty()) {
            std::ifstream in(output);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            int found = 0;
            for (auto at = text.find(expect); at != std::string::npos; at = text.find(expect, at + 1))
                ++found;
            if (found != expect_count) {
                std::fprintf(stderr, "%s: %d answers holding \"%s\", expected %d\n", name.c_str(), found,
                             expect.c_str(), expect_count);
                std::exit(1);
            }
        }
        return total;
    }
    double median() const
    {
        std::vector<double> v;
        for (const auto &s : samples)
            v.push_back(s.seconds);
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    long peak_kb() const
    {
        long m = 0;
        for (const auto &s : samples)
            m = std::max(m, s.maxrss_kb);
        return m;
    }
};

std::string write_input(const std::string &dir, const std::string &name, const std::string &text)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

std::string repeat(const std::string &line, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2)
        opt[argv[i]] = argv[i + 1];
    auto need = [&](const char *k) {
        if (!opt.count(k)) {
            std::fprintf(stderr, "missing %s\n", k);
            std::exit(2);
        }
        return opt[k];
    };
    const int count = std::stoi(opt.count("--count") ? opt["--count"] : "2000");
    const int reps = std::stoi(opt.count("--reps") ? opt["--reps"] : "5");
    const int starts = std::stoi(opt.count("--starts") ? opt["--starts"] : "100");
    const std::string tmp = need("--tmp");
    const std::string url = need("--url"), agent = need("--agent"), community = need("--community"),
                      oid = need("--oid");
    const std::string https_url = need("--https-url"), h2_url = need("--h2-url"), cacert = need("--cacert");

    const std::string answer = need("--answer");  // what the device's answer holds
    const std::string output = tmp + "/bench.out";
    const std::string empty = write_input(tmp, "empty.in", "");
    const std::string web_in = write_input(tmp, "web.in", repeat("get\n", count));
    // A session made by a login: every get carries its token.
    const std::string token = need("--token");
    const std::string session_in = write_input(tmp, "session.in", "login sessions admin:pw\n" + repeat("get\n", count));
    const std::string snmp_in = write_input(tmp, "snmp.in", "start_v2c " + community + "\n" + repeat("get " + oid + "\n", count));
    // A version 3 user with SHA-256 authentication and AES-256 privacy, its key
    // extended as many devices in the field extend it (AES-256-C).
    const std::string v3_user = need("--v3-user"), v3_pass = need("--v3-pass"), v3_priv = need("--v3-priv-pass");
    const std::string v3_in = write_input(tmp, "v3.in", "start_v3 " + v3_user + " " + v3_pass + " SHA-256 AES-256-C " +
                                                           v3_priv + "\n" + repeat("get " + oid + "\n", count));
    const std::string n = std::to_string(count);
    // A table of 10,000 rows (testkit/hostile_agent.py, as an agent should
    // answer), walked whole; and its first 8 rows switched, 8 at a time by
    // mset or one at a time by set, count variables in all.
    const std::string table_agent = need("--table-agent"), table_oid = need("--table-oid");
    const std::string row_prefix = table_oid + ".";
    const std::string walk_in = write_input(tmp, "walk.in", "start_v2c " + community + "\nwalk " + table_oid + "\n");
    std::string mset_line = "mset", set_lines;
    for (int i = 1; i <= 8; ++i) {
        mset_line += " " + row_prefix + std::to_string(i) + " i 1";
        set_lines += "set " + row_prefix + std::to_string(i) + " i 1\n";
    }
    const std::string mset_in = write_input(tmp, "mset.in", "start_v2c " + community + "\n" + repeat(mset_line + "\n", count / 8));
    const std::string sets_in = write_input(tmp, "sets.in", "start_v2c " + community + "\n" + repeat(set_lines, count / 8));
    const std::string row_text = table_oid.substr(table_oid.size() - 12) + ".";  // in every printed row

    const bench_case web_start{"webtoggle start-up", {need("--webtoggle")}, empty, starts};
    const bench_case oid_start{"oidtoggle start-up", {need("--oidtoggle"), "-h", agent}, empty, starts};
    const bench_case prompt_start{"prompt-only start-up", {need("--prompt-only")}, empty, starts};
    // The first paired_cases cases are pairs (2k and 2k + 1); an even
    // pair_runs lets each side go first equally often in a round.
    constexpr std::size_t paired_cases = 30;
    constexpr int pair_runs = 4;
    const bench_case oid_walk{"oidtoggle walk", {need("--oidtoggle"), "-h", table_agent}, walk_in, 1, row_text, 10000};
    std::vector<bench_case> cases = {
        oid_walk,
        {"bare net-snmp walk", {need("--bare-snmp"), table_agent, community, table_oid, "walk"}, empty, 1, row_text,
         10000},
        oid_walk,
        {"snmpbulkwalk process", {need("--snmpbulkwalk"), "-v2c", "-c", community, "-Cr10", table_agent, table_oid},
         empty, 1, row_text, 10000},
        {"oidtoggle mset of 8", {need("--oidtoggle"), "-h", table_agent}, mset_in, 1, row_text, count / 8 * 8},
        {"oidtoggle sets of 1", {need("--oidtoggle"), "-h", table_agent}, sets_in, 1, row_text, count / 8 * 8},
        {"webtoggle get", {need("--webtoggle"), "--url", url}, web_in, 1, answer, count},
        {"bare libcurl loop", {need("--bare-curl"), url, n}, empty, 1, answer, count},
        {"webtoggle session get", {need("--webtoggle"), "--url", url}, session_in, 1, answer, count},
        {"bare libcurl token loop", {need("--bare-curl"), url, n, "-", "X-Auth-Token: " + token}, empty, 1, answer,
         count},
        {"webtoggle get --log", {need("--webtoggle"), "--log", tmp + "/audit.log", "--url", url}, web_in, 1, answer,
         count},
        {"webtoggle get", {need("--webtoggle"), "--url", url}, web_in, 1, answer, count},
        {"webtoggle https get", {need("--webtoggle"), "--cacert", cacert, "--url", https_url}, web_in, 1, answer,
         count},
        {"bare libcurl https loop", {need("--bare-curl"), https_url, n, cacert}, empty, 1, answer, count},
        {"webtoggle h2 get", {need("--webtoggle"), "--cacert", cacert, "--url", h2_url}, web_in, 1, answer, count},
        {"bare libcurl h2 loop", {need("--bare-curl"), h2_url, n, cacert}, empty, 1, answer, count},
        {"oidtoggle get", {need("--oidtoggle"), "-h", agent}, snmp_in, 1, answer, count},
        {"bare net-snmp loop", {need("--bare-snmp"), agent, community, oid, n}, empty, 1, answer, count},
        {"oidtoggle get v3", {need("--oidtoggle"), "-h", agent}, v3_in, 1, answer, count},
        {"bare net-snmp v3 loop", {need("--bare-snmp"), "-3", agent, v3_user, v3_pass, v3_priv, oid, n}, empty, 1,
         answer, count},
        web_start,
        {"libcurl floor start-up", {need("--curl-floor")}, empty, starts},
        oid_start,
        {"net-snmp floor start-up", {need("--snmp-floor")}, empty, starts},
        web_start,
        prompt_start,
        oid_start,
        prompt_start,
        oid_start,
        {"snmpget one request", {need("--snmpget"), "-v2c", "-c", community, agent, oid}, empty, starts},
        {"curl processes", {need("--curl"), "-s", "-f", "-o", "/dev/null", url}, empty, count},
        {"snmpget processes", {need("--snmpget"), "-v2c", "-c", community, agent, oid}, empty, count},
    };
    auto run = [&](bench_case &c, int r) {
        c.samples.push_back(c.run(output));
        std::fprintf(stderr, "round %d/%d: %-23s %.3f s\n", r + 1, reps, c.name.c_str(), c.samples.back().seconds);
    };
    for (int r = 0; r < reps; ++r) {
        for (std::size_t i = 0; i < paired_cases; i += 2) {
            cases[i].run(output);  // untimed
            for (int j = 0; j < pair_runs; ++j) {
                run(cases[i + j % 2], r);
                run(cases[i + 1 - j % 2], r);
            }
        }
        for (std::size_t i = paired_cases; i < cases.size(); ++i)
            run(cases[i], r);
    }

    // A row's case: the one of the pair it forms with the other case of the
    // row, or else the only case of its name.
    auto find = [&](const std::string &name, const std::string &other) -> const bench_case & {
        for (std::size_t i = 0; i < paired_cases; ++i)
            if (cases[i].name == name && cases[i ^ 1].name == other)
                return cases[i];
        return *std::find_if(cases.begin(), cases.end(), [&](const bench_case &c) { return c.name == name; });
    };
    struct row {
        const char *what, *a, *b, *target;
    };
    const row rows[] = {
        {"10,000-row walk: oidtoggle / bare GETBULK", "oidtoggle walk", "bare net-snmp walk", "<= 1.05"},
        {"10,000-row walk: snmpbulkwalk / oidtoggle", "snmpbulkwalk process", "oidtoggle walk", "> 1"},
        {"2000 outlets: sets of 1 / msets of 8", "oidtoggle sets of 1", "oidtoggle mset of 8", "report"},
        {"2000 gets: webtoggle / bare libcurl", "webtoggle get", "bare libcurl loop", "<= 1.2"},
        {"2000 gets: curl processes / webtoggle", "curl processes", "webtoggle get", ">= 10"},
        {"2000 gets, session token: webtoggle / bare", "webtoggle session get", "bare libcurl token loop", "<= 1.05"},
        {"2000 gets: webtoggle --log / without", "webtoggle get --log", "webtoggle get", "<= 1.05"},
        {"2000 https gets: webtoggle / bare libcurl", "webtoggle https get", "bare libcurl https loop", "<= 1.1"},
        {"2000 https gets, HTTP/2: webtoggle / bare", "webtoggle h2 get", "bare libcurl h2 loop", "<= 1.1"},
        {"2000 gets: oidtoggle / bare net-snmp", "oidtoggle get", "bare net-snmp loop", "<= 1.2"},
        {"2000 gets: snmpget processes / oidtoggle", "snmpget processes", "oidtoggle get", ">= 10"},
        {"2000 gets, v3 AES-256-C: oidtoggle / bare", "oidtoggle get v3", "bare net-snmp v3 loop", "<= 1.1"},
        {"start-up: webtoggle / libcurl floor", "webtoggle start-up", "libcurl floor start-up", "<= 1.05"},
        {"start-up: oidtoggle / net-snmp floor", "oidtoggle start-up", "net-snmp floor start-up", "<= 1.05"},
        {"start-up: webtoggle / prompt-only", "webtoggle start-up", "prompt-only start-up", "report"},
        {"start-up: oidtoggle / prompt-only", "oidtoggle start-up", "prompt-only start-up", "report"},
        {"start-up: oidtoggle / snmpget one request", "oidtoggle start-up", "snmpget one request", "report"},
    };

    std::string out;
    char line[256];
    std::snprintf(line, sizeof line,
                  "# %d commands, %d interleaved repetitions (%d runs of each side of a pair in each), %d start-ups "
                  "per run; medians\n",
                  count, reps, pair_runs, starts);
    out += line;
    std::snprintf(line, sizeof line, "%-45s %12s %12s %8s %8s\n", "comparison", "median a (s)", "median b (s)", "ratio",
                  "target");
    out += line;
    for (const auto &r : rows) {
        const double a = find(r.a, r.b).median(), b = find(r.b, r.a).median();
        std::snprintf(line, sizeof line, "%-45s %12.4f %12.4f %8.2f %8s\n", r.what, a, b, a / b, r.target);
        out += line;
    }
    out += "\npeak resident memory (largest run of a case)\n";
    for (auto c = cases.begin(); c != cases.end(); ++c) {
        if (std::find_if(cases.begin(), c, [&](const bench_case &d) { return d.name == c->name; }) != c)
            continue;  // a case of several pairs: its line is there already
        long peak = 0;
        for (const auto &d : cases)
            if (d.name == c->name)
                peak = std::max(peak, d.peak_kb());
        std::snprintf(line, sizeof line, "%-24s %8ld KiB\n", c->name.c_str(), peak);
        out += line;
    }
    std::fputs(out.c_str(), stdout);
    if (opt.count("--out"))
        std::ofstream(opt["--out"]) << out;
    return 0;
}
