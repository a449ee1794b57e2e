// SPDX-License-Identifier: MIT
#include "client.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "error.h"
#include "json.h"
#include "kelvaron.h"
#include "mem.h"

namespace cli {

namespace {

using support::err;

const char *state_name(kl_power_state state)
{
    return state == KL_POWER_ON ? "on" : state == KL_POWER_OFF ? "off" : "unknown";
}

std::int64_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleep_until(std::int64_t ms)
{
    const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Reports a failed library call as one line: the library's message, and for
// its own failures (not the server's) the system's reason for a failed
// connect and the server the run talked to. errno must still be the one the
// library left.
void report(kl_result result, const invocation &given)
{
    const int saved_errno = errno;
    char message[256] = "";
    kl_strerror(result, message, sizeof message);
    if (message[0] == '\0')
        std::snprintf(message, sizeof message, "result %d", result);
    if (result >= KL_ERR_SRV_UNKNOWN_COMMAND) {
        err(false, "%s", message);
        return;
    }
    const char *server = given.server != nullptr ? given.server : "localhost:10101";
    if (result == KL_ERR_CONNECT_FAILED && saved_errno != 0)
        err(false, "%s: %s (%s)", message, std::strerror(saved_errno), server);
    else
        err(false, "%s (%s)", message, server);
}

// The exit status of a failed request. The program has refused blank words
// and line breaks itself, so a refused argument is a node text too long for
// one command line.
int failed(kl_result result, const invocation &given)
{
    if (result == KL_ERR_ARGUMENT) {
        err(false, "the node text is too long for one request");
        return exit_misuse;
    }
    report(result, given);
    return exit_failed;
}

void print_states(kl_node_iterator *states, bool json)
{
    kl_power_state state = KL_POWER_UNKNOWN;
    const char *between = "";
    if (json)
        std::fputs("{", stdout);
    for (const char *name; (name = kl_node_next_status(states, &state)) != nullptr;) {
        if (json) {
            std::fputs(between, stdout);
            json_string(stdout, name);
            std::printf(": \"%s\"", state_name(state));
            between = ", ";
        } else {
            std::printf("%s: %s\n", name, state_name(state));
        }
    }
    if (json)
        std::fputs("}\n", stdout);
}

void print_names(kl_node_iterator *names, bool json)
{
    const char *between = "";
    if (json)
        std::fputs("[", stdout);
    for (const char *name; (name = kl_node_next(names)) != nullptr;) {
        if (json) {
            std::fputs(between, stdout);
            json_string(stdout, name);
            between = ", ";
        } else {
            std::printf("%s\n", name);
        }
    }
    if (json)
        std::fputs("]\n", stdout);
}

// What a wait knows of each node, in the order the server first named them.
struct node_row {
    char *name;
    kl_power_state state;
    bool reached;
    double seconds;  // from the action's success to the poll that saw the state
};

struct wait_table {
    node_row *rows = nullptr;
    int count = 0, room = 0;

    wait_table() = default;
    ~wait_table()
    {
        for (int i = 0; i < count; ++i)
            support::mem_free(rows[i].name);
        support::mem_free(rows);
    }
    wait_table(const wait_table &) = delete;
    wait_table &operator=(const wait_table &) = delete;

    // The row of name. The server names the nodes in the same order at every
    // poll, so the row after the one found last is tried first.
    node_row &row(const char *name, int &next)
    {
        int found = next < count && std::strcmp(rows[next].name, name) == 0 ? next : -1;
        for (int i = 0; found < 0 && i < count; ++i) {
            if (std::strcmp(rows[i].name, name) == 0)
                found = i;
        }
        if (found < 0) {
            if (count == room) {
                room = room == 0 ? 64 : room * 2;
                rows = static_cast<node_row *>(
                    support::mem_realloc(rows, static_cast<int>(sizeof(node_row)) * room));
            }
            rows[count] = {support::mem_strdup(name), KL_POWER_UNKNOWN, false, 0};
            found = count++;
        }
        next = found + 1;
        return rows[found];
    }

    bool all_reached() const
    {
        for (int i = 0; i < count; ++i) {
            if (!rows[i].reached)
                return false;
        }
        return count > 0;
    }
};

// One poll: a status request for the node text, its per-node states taken
// into the table (also the states that came with a reply completed with
// errors).
kl_result poll(kl_connection *handle, const invocation &given, kl_power_state wanted, std::int64_t start,
               wait_table &table)
{
    kl_node_iterator *states = nullptr;
    const kl_result result = kl_node_status_iterator_create(handle, given.nodes, &states);
    if (states == nullptr)
        return result;
    const double seconds = static_cast<double>(now_ms() - start) / 1000;
    kl_power_state state = KL_POWER_UNKNOWN;
    int next = 0;
    for (const char *name; (name = kl_node_next_status(states, &state)) != nullptr;) {
        node_row &row = table.row(name, next);
        row.state = state;
        if (!row.reached && state == wanted) {
            row.reached = true;
            row.seconds = seconds;
        }
    }
    kl_node_iterator_destroy(states);
    return result;
}

void print_wait(const wait_table &table, kl_power_state wanted, const invocation &given)
{
    const double waited = given.wait_ms / 1000.0;
    if (table.count == 0)
        err(false, "no node's state came within the wait");
    if (given.json)
        std::fputs("{", stdout);
    for (int i = 0; i < table.count; ++i) {
        const node_row &row = table.rows[i];
        if (given.json) {
            std::fputs(i == 0 ? "" : ", ", stdout);
            json_string(stdout, row.name);
            std::printf(": {\"state\": \"%s\", \"reached\": %s, \"seconds\": ", state_name(row.state),
                        row.reached ? "true" : "false");
            if (row.reached)
                std::printf("%.3f}", row.seconds);
            else
                std::printf("%.10g}", waited);
        } else if (row.reached) {
            std::printf("%s: %s (after %.1f s)\n", row.name, state_name(row.state), row.seconds);
        } else {
            std::printf("%s: %s (not %s after %.10g s)\n", row.name, state_name(row.state), state_name(wanted),
                        waited);
        }
    }
    if (given.json)
        std::fputs("}\n", stdout);
}

// Polls the node text every interval until every node it names has reached
// the state wanted or the wait is over. Every poll is one request, held to the
// time-out and to what is left of the wait; a poll that the end of the wait
// cuts short ends the wait.
int wait_for(kl_connection *handle, const invocation &given, kl_power_state wanted)
{
    wait_table table;
    const std::int64_t start = now_ms(), deadline = start + given.wait_ms;
    for (std::int64_t at = start;;) {
        const std::int64_t left = deadline - now_ms();
        const bool cut_by_wait = left < given.timeout_ms;
        kl_set_timeout(handle, cut_by_wait ? (left > 1 ? static_cast<int>(left) : 1) : given.timeout_ms);
        const kl_result result = poll(handle, given, wanted, start, table);
        if (result == KL_ERR_TIMEOUT && cut_by_wait)
            break;
        if (result != KL_OK && result != KL_ERR_SRV_COMMAND_ERRORS && result != KL_ERR_SRV_QUERY_ERRORS)
            return failed(result, given);
        if (table.all_reached())
            break;
        at += given.interval_ms;
        if (at >= deadline)
            break;
        sleep_until(at);
    }
    print_wait(table, wanted, given);
    return table.all_reached() ? exit_done : exit_not_reached;
}

int request(kl_connection *handle, const invocation &given)
{
    kl_node_iterator *list = nullptr;
    kl_result result = KL_OK;
    switch (given.what) {
    case command::status:
        result = kl_node_status_iterator_create(handle, given.nodes, &list);
        if (list != nullptr)  // also the states that came with an error
            print_states(list, given.json);
        break;
    case command::nodes:
        result = kl_node_iterator_create(handle, &list);
        if (list != nullptr)
            print_names(list, given.json);
        break;
    case command::on:
    case command::off:
        result = given.what == command::on ? kl_node_on(handle, given.nodes) : kl_node_off(handle, given.nodes);
        if (result == KL_OK && given.wait_ms > 0)
            return wait_for(handle, given, given.what == command::on ? KL_POWER_ON : KL_POWER_OFF);
        break;
    case command::cycle:
        result = kl_node_cycle(handle, given.nodes);
        break;
    }
    kl_node_iterator_destroy(list);
    return result == KL_OK ? exit_done : failed(result, given);
}

// Ends the session: "quit" goes out, and the connection is closed without
// waiting for the server's goodbye, which tells the run nothing it needs (and
// would cost it a round trip, or up to a time-out from a slow server).
void say_goodbye(kl_connection *handle)
{
    if (kl_disconnect_start(handle) == KL_IN_PROGRESS)
        kl_step(handle, 0, nullptr);
    kl_disconnect(handle);
}

}  // namespace

int run(const invocation &given)
{
    kl_connection *handle = nullptr;
    const kl_result connected = kl_connect_timeout(given.server, nullptr, &handle, 0, given.timeout_ms);
    if (connected != KL_OK) {
        report(connected, given);
        return exit_failed;
    }
    int status = request(handle, given);
    say_goodbye(handle);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        err(true, "write error on standard output");
        status = exit_failed;
    }
    return status;
}

}  // namespace cli
