// SPDX-License-Identifier: MIT
// libkelvaron against the limits of its protocol, in one process and one run:
//
// - status round trips through the library, without and with a time limit,
//   vs the same bytes over a raw socket read to the prompt (same stand-in
//   server);
// - a "nodes" reply of 1,000,000 names through kl_node_iterator_create, a full
//   walk and destroy, vs a raw read of the same bytes;
// - the states of 10,000 nodes in one request (kl_node_status_iterator_create
//   and a walk) vs 10,000 kl_node_status calls, and vs a raw read of the same
//   reply;
// - peak heap of the iterator's run against the reply's size;
// - the response reader alone, per line (the replies above, handed to it in
//   pieces of 64 KiB from memory, and their names walked).
//
// The two reader measures' target is 1.5 of the raw read when the run may use
// several CPUs, and 2.5 when it is pinned to one, where the server's time and
// the library's add up.
//
// Benchmarks run as many short repetitions in random order; the table uses
// their medians.
#include "fake_server.h"
#include "kelvaron.h"
#include "reply.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Heap accounting for the peak-memory figure, on only while it is measured.
namespace {
// Main sets this around one walk_nodes call; while it is false the wrappers below pass straight
// through and leave live and peak alone.
bool counting = false;
// live is the bytes held now, peak the highest value live has reached since main zeroed both. They
// are atomic because the wrappers may run in more than one thread at once.
std::atomic<long> live{0}, peak{0};
constexpr long chunk_overhead = 8;  // the allocator's header per block

// Adds delta to live, then raises peak if the new total passes it. With live 100, peak 120 and
// delta 50, now is 150 and peak becomes 150; a negative delta leaves peak as it is. A failed
// exchange reloads p, so the loop ends once another thread has stored a value at least as high.
void count(long delta)
{
    const long now = live += delta;
    for (long p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
    }
}
// Counts what the block takes up, not what was asked for: with 64-bit glibc, malloc(100) has 104
// usable bytes and counts as 112. Null counts as 0, so a failed malloc and a free of null change
// nothing.
long block_size(void *p)
{
    return p != nullptr ? static_cast<long>(malloc_usable_size(p)) + chunk_overhead : 0;
}
}  // namespace

extern "C" {
// The names follow the linker's --wrap option: with it, calls to malloc land in __wrap_malloc, and
// __real_malloc is the allocator's own. Each of the four functions needs the option, or its
// __real_ name does not resolve at link time.
void *__real_malloc(std::size_t);
void *__real_calloc(std::size_t, std::size_t);
void *__real_realloc(void *, std::size_t);
void __real_free(void *);

void *__wrap_malloc(std::size_t n)
{
    void *p = __real_malloc(n);
    if (counting)
        count(block_size(p));
    return p;
}
void *__wrap_calloc(std::size_t n, std::size_t size)
{
    void *p = __real_calloc(n, size);
    if (counting)
        count(block_size(p));
    return p;
}
void *__wrap_realloc(void *old, std::size_t n)
{
    // The old size has to be read before the real call, which may release the old block.
    const long before = counting ? block_size(old) : 0;
    void *p = __real_realloc(old, n);
    // On failure the old block normally stays allocated, so the count must not move. On success
    // only the difference counts: 32 bytes grown to 112 add 80. A moment in which the allocator
    // holds both blocks while copying does not show in peak.
    if (counting && p != nullptr)
        count(block_size(p) - before);
    return p;
}
void __wrap_free(void *p)
{
    // The size is read while the block is still valid; after the real free, p may no longer be
    // looked at.
    if (counting)
        count(-block_size(p));
    __real_free(p);
}
}

namespace {

// Node names have seven digits, so that each line of the reply has the same length. The number is
// also what walk_nodes must return for a run to count.
constexpr int node_count = 1000000;
const std::string status_reply = testkit::response({"303 node0000001: on", "103 query complete"});

std::string make_nodes_reply()
{
    std::string r;
    // A line such as "307 node0000000\r\n" is 17 bytes; the 64 spare bytes are for the closing
    // line and the prompt. Reserving once avoids regrowing a string of 17 MB.
    r.reserve(static_cast<std::size_t>(node_count) * 17 + 64);
    char line[32];
    for (int i = 0; i < node_count; ++i) {
        std::snprintf(line, sizeof line, "307 node%07d\r\n", i);
        r += line;
    }
    r += "103 query complete\r\n";
    // The prompt ends the reply: raw_client::read_response waits for it and would block without
    // it.
    r += testkit::server_prompt;
    return r;
}
const std::string nodes_reply = make_nodes_reply();

constexpr int status_count = 10000;
// The range must cover exactly status_count names, 0 to 9999. The server compares the command
// built from it as a whole string, so the library has to send the range just as it is written
// here.
const std::string statuses_nodes = "node[0000000-0009999]";
const std::string statuses_command = "status " + statuses_nodes;

std::string make_statuses_reply()
{
    std::string r;
    char line[40];
    for (int i = 0; i < status_count; ++i) {
        // Nodes 0, 3, 6 and so on are off: 3334 of the 10,000, with 6666 on. Both states thus pass
        // through the parser.
        std::snprintf(line, sizeof line, "303 node%07d: %s\r\n", i, i % 3 == 0 ? "off" : "on");
        r += line;
    }
    r += "103 query complete\r\n";
    r += testkit::server_prompt;
    return r;
}
const std::string statuses_reply = make_statuses_reply();

// The name of node i, as the status reply has it.
std::string node_name(int i)
{
    // Four letters, seven digits and the terminator take 12 of the 16 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "node%07d", i);
    return name;
}

testkit::fake_server &server()
{
    // Built on the first call and shared by all clients afterwards. As that call comes from main,
    // after the global reply strings are built, the server is also destroyed before them, and its
    // handler can go on reading them until then.
    static testkit::fake_server s(testkit::greeting(), [](const std::string &command) -> testkit::reply {
        if (command == "exprange" || command == "quit")
            return {testkit::response({"103 ok"})};
        if (command == "nodes")
            return {nodes_reply};
        // This test must stay ahead of the "status node" prefix test, which the range command also
        // matches; there it would get a single line for a node called "node[0000000-0009999]".
        if (command == statuses_command)
            return {statuses_reply};
        // Used for the overshoot measure in main, where the request has to run into its time
        // limit.
        if (command == "status silent")
            return testkit::silence();
        if (command.starts_with("status node")) {
            // Drops the seven characters of "status ", so "status node0000001" gives
            // "node0000001". A single node is always on, whatever the long reply says about it.
            const std::string node = command.substr(7);
            return {testkit::response({"303 " + node + ": on", "103 query complete"})};
        }
        return {testkit::response({"201 unknown command"})};
    });
    return s;
}

// A plain TCP client: connect, read to the prompt, send a line.
struct raw_client {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Sized for the largest reply with 64 KiB to spare. The spare room matters: with a full buffer
    // recv would be asked for 0 bytes, return 0 and be taken for a closed connection.
    std::vector<char> buffer = std::vector<char>(nodes_reply.size() + 65536);

    raw_client()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server().port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            std::abort();
        // The greeting ends with a prompt too and has to be consumed first; otherwise the first
        // request would return at the greeting's prompt, and each answer would be read one request
        // late.
        read_response();
        request("exprange\r\n");
    }
    ~raw_client() { close(fd); }

    std::size_t read_response()
    {
        // Each response overwrites the one before, from the start of the buffer. This relies on
        // one request at a time, with nothing arriving after the prompt.
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = recv(fd, buffer.data() + got, buffer.size() - got, 0);
            if (n <= 0)
                std::abort();
            got += static_cast<std::size_t>(n);
            // Looks at the last 10 bytes of all that has arrived, so a prompt split over two recv
            // calls is still found. The length test keeps the comparison inside the buffer when
            // fewer bytes are there.
            if (got >= 10 && std::memcmp(buffer.data() + got - 10, "kelvaron> ", 10) == 0)
                return got;
        }
    }
    std::size_t request(std::string_view line)
    {
        // A short send counts as failure, which is enough for command lines of a few bytes.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            std::abort();
        return read_response();
    }
};

// limit is in milliseconds, 0 for none. The caller owns the connection and ends it with
// kl_disconnect. A failed connect aborts the whole run, as no figure would mean anything without
// it.
kl_connection *library_client(int limit = 0)
{
    kl_connection *h = nullptr;
    if (kl_connect_timeout(server().address().c_str(), nullptr, &h, 0, limit) != KL_OK)
        std::abort();
    return h;
}

void status_rounds(benchmark::State &state, int limit)
{
    // Connecting and disconnecting stay outside the timed loop, so the figure holds round trips
    // alone, as in status_raw.
    kl_connection *h = library_client(limit);
    kl_power_state power = KL_POWER_UNKNOWN;
    for (auto _ : state)
        if (kl_node_status(h, "node0000001", &power) != KL_OK || power != KL_POWER_ON)
            state.SkipWithError("status failed");
    kl_disconnect(h);
}

void status_library(benchmark::State &state)
{
    status_rounds(state, 0);
}

void status_library_limited(benchmark::State &state)
{
    // Five seconds is far beyond a local round trip: the limit is there for the cost of keeping
    // it, not to expire.
    status_rounds(state, 5000);
}

void status_raw(benchmark::State &state)
{
    raw_client c;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.request("status node0000001\r\n"));
}

// Returns the number of names, or -1 if the iterator cannot be created; -1 never equals
// node_count, so callers need just one comparison. Both the timed benchmark and the peak-heap run
// in main use it, so they measure the same work.
int walk_nodes(kl_connection *h)
{
    kl_node_iterator *it = nullptr;
    if (kl_node_iterator_create(h, &it) != KL_OK)
        return -1;
    int n = 0;
    while (kl_node_next(it) != nullptr)
        ++n;
    kl_node_iterator_destroy(it);
    return n;
}

void nodes_library(benchmark::State &state)
{
    kl_connection *h = library_client();
    for (auto _ : state)
        if (walk_nodes(h) != node_count)
            state.SkipWithError("nodes failed");
    kl_disconnect(h);
}

void nodes_raw_read(benchmark::State &state)
{
    raw_client c;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.request("nodes\r\n"));
}

// The states of all 10,000 nodes in one request.
void statuses_one_request(benchmark::State &state)
{
    kl_connection *h = library_client();
    for (auto _ : state) {
        kl_node_iterator *it = nullptr;
        if (const int r = kl_node_status_iterator_create(h, statuses_nodes.c_str(), &it); r != KL_OK) {
            state.SkipWithError(("statuses failed with " + std::to_string(r)).c_str());
            // The walk below needs an iterator, so a failed create leaves the loop; the connection
            // is still closed after it.
            break;
        }
        int n = 0;
        kl_power_state power = KL_POWER_UNKNOWN;
        // Counts only entries with a known state, so a missing line and an unreadable state both
        // leave n below status_count.
        while (kl_node_next_status(it, &power) != nullptr)
            n += power != KL_POWER_UNKNOWN;
        kl_node_iterator_destroy(it);
        if (n != status_count)
            state.SkipWithError("statuses incomplete");
    }
    kl_disconnect(h);
}

// The same states, one request per node.
void statuses_per_node(benchmark::State &state)
{
    kl_connection *h = library_client();
    // The names are built before the timed loop, to keep formatting and allocation out of the
    // per-request cost.
    std::vector<std::string> names;
    for (int i = 0; i < status_count; ++i)
        names.push_back(node_name(i));
    for (auto _ : state)
        for (const std::string &name : names) {
            kl_power_state power = KL_POWER_UNKNOWN;
            if (kl_node_status(h, name.c_str(), &power) != KL_OK || power != KL_POWER_ON)
                state.SkipWithError("status failed");
        }
    kl_disconnect(h);
}

void statuses_raw_read(benchmark::State &state)
{
    raw_client c;
    // The line is joined once, outside the timing, and is the same request as in
    // statuses_one_request.
    const std::string line = statuses_command + "\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(c.request(line));
}

// The reader alone: a reply from memory, in pieces of 64 KiB, its names
// walked.
void reading(benchmark::State &state, const std::string &reply, kelvaron::impl::keep what, int lines)
{
    for (auto _ : state) {
        kelvaron::impl::reply r;
        if (!kelvaron::impl::reply_begin(r, what, nullptr, 0))
            std::abort();
        int result = KL_IN_PROGRESS;
        // Follows the order a socket reader would: ask for space, fill at most room bytes, report
        // how many came. The loop ends when the reader finishes or fails, or when the bytes run
        // out; in the last case result is still KL_IN_PROGRESS and the check below reports it.
        for (std::size_t at = 0; result == KL_IN_PROGRESS && at < reply.size();) {
            std::size_t room = 0;
            char *space = kelvaron::impl::reply_space(r, 0, &room);
            const std::size_t n = std::min({room, std::size_t{65536}, reply.size() - at});
            std::memcpy(space, reply.data() + at, n);
            at += n;
            result = kelvaron::impl::reply_take(r, n, 0);
        }
        // The iterator lives on the stack and is put together by hand, so it is not passed to
        // kl_node_iterator_destroy. Its entries are fetched before reply_end and released with
        // entries_free, after the walk has finished with them.
        kl_node_iterator it{};
        it.names = kelvaron::impl::reply_entries(r);
        kelvaron::impl::reply_end(r);
        kelvaron::impl::iterator_at(it, it.names.first);
        int n = 0;
        while (kl_node_next(&it) != nullptr)
            ++n;
        kelvaron::impl::entries_free(it.names);
        if (result != KL_OK || n != lines)
            state.SkipWithError("the reader failed");
    }
    // Gives the console table a rate in lines per second.
    state.SetItemsProcessed(state.iterations() * lines);
}

void reading_names(benchmark::State &state)
{
    reading(state, nodes_reply, kelvaron::impl::keep::names, node_count);
}

void reading_statuses(benchmark::State &state)
{
    reading(state, statuses_reply, kelvaron::impl::keep::statuses, status_count);
}

// Many short repetitions, run in random order among each other: the machine's
// noise (other processes, the allocator's state left by the run before) falls
// on all of them alike, and the medians (with the minimums as a cross-check)
// compare what each costs.
constexpr int repetitions = 25;
// Handed to the benchmark library as the extra statistic "min", taken over the repetitions of one
// benchmark. It dereferences the result, so v must not be empty.
double minimum(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}
// The name "min" must match the one summary_reporter looks for. Iterations are fixed, so the
// library does not pick its own number, and every repetition does the same amount of work.
#define KELVARON_BENCHMARK(name, unit, iterations) \
    BENCHMARK(name)->Unit(unit)->Iterations(iterations)->Repetitions(repetitions)->ComputeStatistics("min", minimum)
KELVARON_BENCHMARK(status_library, benchmark::kMicrosecond, 5000);
KELVARON_BENCHMARK(status_library_limited, benchmark::kMicrosecond, 5000);
KELVARON_BENCHMARK(status_raw, benchmark::kMicrosecond, 5000);
KELVARON_BENCHMARK(nodes_library, benchmark::kMillisecond, 1);
KELVARON_BENCHMARK(nodes_raw_read, benchmark::kMillisecond, 1);
KELVARON_BENCHMARK(statuses_one_request, benchmark::kMillisecond, 4);
KELVARON_BENCHMARK(statuses_per_node, benchmark::kMillisecond, 1);
KELVARON_BENCHMARK(statuses_raw_read, benchmark::kMillisecond, 4);
// Registered without the macro, so these two have a median but no entry in summary_reporter::min.
// That map therefore holds eight names in a full run, which main checks.
BENCHMARK(reading_names)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5);
BENCHMARK(reading_statuses)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5);

// Keeps the median, minimum and coefficient of variation of the real time per
// benchmark (times in seconds per iteration).
class summary_reporter : public benchmark::ConsoleReporter {
public:
    summary_reporter() : ConsoleReporter(OO_Tabular) {}
    // Filled while the benchmarks run and read by main afterwards. The keys are plain function
    // names such as "status_raw".
    std::map<std::string, double> median, min, cv;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate)
                continue;
            // The adjusted time is per iteration in the benchmark's own unit: 250 with
            // kMicrosecond is divided by 1e6 and gives 0.00025 s. This puts micro- and millisecond
            // benchmarks on one scale.
            const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            // The function name alone, without the suffixes for iterations and repeats that the
            // full run name carries; main's lookups depend on that.
            const std::string &name = r.run_name.function_name;
            if (r.aggregate_name == "median")
                median[name] = seconds;
            else if (r.aggregate_name == "min")
                min[name] = seconds;
            else if (r.aggregate_name == "cv")
                cv[name] = r.real_accumulated_time;  // a fraction, not a time
        }
        // Passes the runs on, so the usual console table still appears above the summary.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // The two flags go right after the program name, before the user's own, so that a later flag
    // for the same setting wins. The strings are named variables because args only points into
    // them.
    args.insert(args.begin() + 1, {interleave.data(), aggregates.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Peak heap of one create, walk and destroy.
    kl_connection *h = library_client();
    malloc_trim(0);
    // Zeroed after connecting, so what the connection already holds is left out; counting stops
    // before kl_disconnect, so its frees are not subtracted either.
    live = 0;
    peak = 0;
    counting = true;
    const int walked = walk_nodes(h);
    counting = false;
    kl_disconnect(h);

    // How far past a limit of 2.1 s a request against a silent server ends:
    // the worst of three.
    double overshoot_ms = 0;
    for (int i = 0; i < 3; ++i) {
        // A new connection for each try, since the one before was left with an unanswered request.
        kl_connection *silent = library_client(2100);
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const int r = kl_node_status(silent, "silent", nullptr);
        clock_gettime(CLOCK_MONOTONIC, &end);
        kl_disconnect(silent);
        // The nanosecond part may be negative and still adds up: from 1.900 s to 4.003 s gives
        // 3000 - 897 = 2103 ms, 3 ms past the limit.
        const double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6 - 2100;
        // Ending with anything but a timeout gives 1e9, which later tries cannot lower, so the
        // target is missed for certain. An early timeout gives a negative ms and counts as 0.
        overshoot_ms = r == KL_ERR_TIMEOUT ? std::max(overshoot_ms, ms) : 1e9;
    }

    auto &m = reporter.median;
    auto &lo = reporter.min;
    // The lookups below use operator[], which would quietly insert 0 for a missing name and spoil
    // a ratio. A command-line filter that leaves out one of the eight paired benchmarks ends here
    // too.
    if (m.size() < 8 || lo.size() < 8 || walked != node_count) {
        std::fprintf(stderr, "libkelvaron_bench: a benchmark did not run\n");
        return 1;
    }
    // Verdicts use the unrounded figure: a ratio of 1.0504 prints as 1.050 and is still a miss
    // against 1.05.
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    const auto spread = [&](const char *name) { return reporter.cv[name] * 100; };
    // Library time over raw time, so 1.03 means 3 percent on top of the bare socket and lower is
    // better.
    const double status_ratio = m["status_library"] / m["status_raw"];
    const double status_min_ratio = lo["status_library"] / lo["status_raw"];
    const double limited_ratio = m["status_library_limited"] / m["status_raw"];
    const double limited_min_ratio = lo["status_library_limited"] / lo["status_raw"];
    const double nodes_ratio = m["nodes_library"] / m["nodes_raw_read"];
    const double nodes_min_ratio = lo["nodes_library"] / lo["nodes_raw_read"];
    // The other way round from the ratios above: many requests over one, so higher is better. 500
    // ms against 5 ms is a gain of 100 and meets the target of 50.
    const double batch_gain = m["statuses_per_node"] / m["statuses_one_request"];
    const double batch_min_gain = lo["statuses_per_node"] / lo["statuses_one_request"];
    const double batch_ratio = m["statuses_one_request"] / m["statuses_raw_read"];
    const double batch_min_ratio = lo["statuses_one_request"] / lo["statuses_raw_read"];
    // The reply is about 17 MB, so the target of 2 allows a peak of about 34 MB.
    const double memory_ratio = static_cast<double>(peak) / static_cast<double>(nodes_reply.size());
    std::printf("\nlibkelvaron: medians of %d interleaved repetitions (ratio of the minimums, and the\n"
                "coefficient of variation of the repetitions, to show the noise)\n\n",
                repetitions);
    std::printf("%-46s %11s %11s %7s %7s %6s %s\n", "measure", "library", "limit", "ratio", "target", "", "min ratio");
    std::printf("%-46s %9.2fus %9.2fus %7.3f %7s %-6s %.3f\n", "status round trip vs raw socket",
                m["status_library"] * 1e6, m["status_raw"] * 1e6, status_ratio, "1.05", verdict(status_ratio <= 1.05),
                status_min_ratio);
    std::printf("%-46s %9.2fus %9.2fus %7.3f %7s %-6s %.3f\n", "status round trip with a limit vs raw socket",
                m["status_library_limited"] * 1e6, m["status_raw"] * 1e6, limited_ratio, "1.05",
                verdict(limited_ratio <= 1.05), limited_min_ratio);
    // For information: this row has neither target nor verdict.
    std::printf("%-46s %9.2fus %9.2fus %7.3f %7s %-6s %.3f\n", "  the same vs the library without a limit",
                m["status_library_limited"] * 1e6, m["status_library"] * 1e6,
                m["status_library_limited"] / m["status_library"], "", "",
                lo["status_library_limited"] / lo["status_library"]);
    cpu_set_t cpus;
    // If the affinity cannot be read, the run counts as not pinned and is held to the stricter
    // target.
    const bool pinned = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
    const double reader_target = pinned ? 2.5 : 1.5;
    // The printed form of reader_target; the two must be changed together.
    const char *reader_target_text = pinned ? "2.50" : "1.50";
    std::printf("%-46s %9.1fms %9.1fms %7.3f %7s %-6s %.3f\n", "1,000,000 names vs raw read",
                m["nodes_library"] * 1e3, m["nodes_raw_read"] * 1e3, nodes_ratio, reader_target_text,
                verdict(nodes_ratio <= reader_target), nodes_min_ratio);
    std::printf("%-46s %9.2fms %9.2fms %7.3f %7s %-6s %.3f\n", "10,000 states in one request vs raw read",
                m["statuses_one_request"] * 1e3, m["statuses_raw_read"] * 1e3, batch_ratio, reader_target_text,
                verdict(batch_ratio <= reader_target), batch_min_ratio);
    std::printf("%-46s %9.1fms %9.2fms %7.1fx %6s %-6s %.1fx\n", "10,000 status calls vs one request (gain)",
                m["statuses_per_node"] * 1e3, m["statuses_one_request"] * 1e3, batch_gain, ">= 50",
                verdict(batch_gain >= 50), batch_min_gain);
    std::printf("%-46s %9.1fMB %9.1fMB %7.3f %7s %s\n", "peak heap of the iterator vs the reply's size",
                static_cast<double>(peak) / 1e6, static_cast<double>(nodes_reply.size()) / 1e6, memory_ratio, "2.00",
                verdict(memory_ratio <= 2.0));
    std::printf("%-46s %9.1fms %11s %7s %7s %s\n", "overshoot of a 2.1 s limit (worst of 3)", overshoot_ms, "", "",
                "20ms", verdict(overshoot_ms <= 20));
    std::printf("\nreading a reply from memory and walking its names, median ns per line:");
    // Seconds per pass become nanoseconds per line: 0.02 s over 1,000,000 names is 20 ns.
    for (const auto &[name, lines] : {std::pair{"reading_names", node_count}, std::pair{"reading_statuses", status_count}})
        std::printf(" %s %.2f", name, m[name] * 1e9 / lines);
    std::printf("\n");
    std::printf("\nspread (cv) of the repetitions: status library %.1f%%, with a limit %.1f%%, raw %.1f%%; nodes "
                "library %.1f%%, raw read %.1f%%; states in one request %.1f%%, per node %.1f%%, raw read %.1f%%\n",
                spread("status_library"), spread("status_library_limited"), spread("status_raw"),
                spread("nodes_library"), spread("nodes_raw_read"), spread("statuses_one_request"),
                spread("statuses_per_node"), spread("statuses_raw_read"));
    // A missed target shows only in the table; the exit status stays 0.
    return 0;
}
