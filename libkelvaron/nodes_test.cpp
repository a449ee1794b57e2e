// SPDX-License-Identifier: MIT
// Node status, switching and the node iterator.
#include "test_client.h"

namespace kelvaron::test {
namespace {

// Starts from wherever the iterator stands and leaves it at the end; a second walk needs a reset
// first. The names are copied, so they outlast the iterator.
lines walk(kl_node_iterator *it)
{
    lines names;
    for (const char *name; (name = kl_node_next(it)) != nullptr;)
        names.emplace_back(name);
    return names;
}

TEST(Nodes, EveryRequestWithANullHandleGives5)
{
    // Both places start with values that a stray write would change, and the checks at the end
    // look for that.
    kl_power_state state = KL_POWER_ON;
    kl_node_iterator *it = nullptr;
    EXPECT_EQ(kl_node_status(nullptr, "n1", &state), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_on(nullptr, "n1"), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_off(nullptr, "n1"), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_cycle(nullptr, "n1"), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_iterator_create(nullptr, &it), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_status_iterator_create(nullptr, "n1", &it), KL_ERR_HANDLE);
    EXPECT_EQ(state, KL_POWER_ON);
    EXPECT_EQ(it, nullptr);
}

// A request naming no node must never reach a server that might read it as
// every node: null, empty and blank node texts are refused unsent.
TEST(Nodes, EveryRequestWithANullOrBlankNodeGives6AndSendsNothing)
{
    // The server has no scripted answers; any command that slipped through would show up in
    // sent().
    connected client(testkit::answers({}));
    kl_power_state state = KL_POWER_ON;
    kl_node_iterator *it = nullptr;
    // The cast gives all elements one type, without which the braced list could not be deduced.
    // The last text mixes tab, vertical tab and form feed with spaces.
    for (const char *node : {static_cast<const char *>(nullptr), "", " ", " \t\v\f "}) {
        EXPECT_EQ(kl_node_status(client.handle, node, &state), KL_ERR_ARGUMENT);
        EXPECT_EQ(kl_node_on(client.handle, node), KL_ERR_ARGUMENT);
        EXPECT_EQ(kl_node_off(client.handle, node), KL_ERR_ARGUMENT);
        EXPECT_EQ(kl_node_cycle(client.handle, node), KL_ERR_ARGUMENT);
        EXPECT_EQ(kl_node_status_iterator_create(client.handle, node, &it), KL_ERR_ARGUMENT);
        // The starting form has to refuse at once too, instead of reporting a request in progress.
        EXPECT_EQ(kl_node_status_start(client.handle, node, &state), KL_ERR_ARGUMENT);
    }
    EXPECT_EQ(state, KL_POWER_ON);
    EXPECT_EQ(it, nullptr);
    EXPECT_TRUE(client.sent().empty());
    EXPECT_EQ(kl_node_on(client.handle, "n1"), KL_ERR_SRV_UNKNOWN_COMMAND);  // the connection is as it was
}

TEST(Status, StateComesFromLinesRepeatingTheNodeTextExactly)
{
    // Off wins when both states appear. A line counts if it repeats the requested text letter for
    // letter, so a change in case or one more space gives unknown. "n[1-2]" is not expanded: lines
    // for n1 and n2 do not match it, but a line with "n[1-2]" does. The last row shows that a line
    // after the deciding one is still read.
    const struct {
        std::string node;
        std::initializer_list<std::string_view> lines;
        kl_power_state state;
    } cases[] = {
        {"n1", {"303 n1: on", "103 done"}, KL_POWER_ON},
        {"n1", {"303 n1: off", "103 done"}, KL_POWER_OFF},
        {"n1", {"303 n1: on", "303 n1: off", "103 done"}, KL_POWER_OFF},
        {"n1", {"303 n2: on", "103 done"}, KL_POWER_UNKNOWN},
        {"n1", {"303 N1: on", "303 n1:  on", "303 n1: on ", "303  n1: on", "303 n1: On", "103 done"}, KL_POWER_UNKNOWN},
        {"n[1-2]", {"303 n1: on", "303 n2: on", "103 done"}, KL_POWER_UNKNOWN},
        {"n[1-2]", {"303 n[1-2]: on", "103 done"}, KL_POWER_ON},
        {"a b", {"103 done", "303 a b: off"}, KL_POWER_OFF},
    };
    for (const auto &c : cases) {
        connected client(answering("status " + c.node, {response(c.lines)}));
        // Starts from a value other than the expected one, so the test cannot pass without a
        // write: on where unknown is expected, unknown otherwise.
        kl_power_state state = c.state == KL_POWER_UNKNOWN ? KL_POWER_ON : KL_POWER_UNKNOWN;
        // A reply without a matching line is still a success; the state is what tells the caller
        // that nothing was learned.
        EXPECT_EQ(kl_node_status(client.handle, c.node.c_str(), &state), KL_OK) << c.node;
        EXPECT_EQ(state, c.state) << *c.lines.begin();
        EXPECT_EQ(client.sent(), lines{"status " + c.node + "\r\n"});
    }
}

TEST(Status, FailureLeavesTheStateUntouched)
{
    // Both replies contain a valid "303 n1: on" line, but the first ends in an error and the
    // second has no deciding line. The state must be written after the verdict is known, not as
    // lines arrive.
    const struct {
        std::string bytes;
        int result;
    } cases[] = {
        {response({"303 n1: on", "209 no such nodes"}), KL_ERR_SRV_NO_SUCH_NODES},
        {response({"303 n1: on"}), KL_ERR_RESPONSE},
    };
    for (const auto &c : cases) {
        connected client(answering("status n1", {c.bytes}));
        kl_power_state state = KL_POWER_OFF;  // the replies say on
        EXPECT_EQ(kl_node_status(client.handle, "n1", &state), c.result);
        EXPECT_EQ(state, KL_POWER_OFF);
    }
}

// A null state pointer is allowed: the command goes out and the result still tells whether it
// worked.
TEST(Status, WithoutPlaceForTheStateStillAsks)
{
    connected client(answering("status n1", {response({"303 n1: on", "103 done"})}));
    EXPECT_EQ(kl_node_status(client.handle, "n1", nullptr), KL_OK);
    EXPECT_EQ(client.sent(), lines{"status n1\r\n"});
}

// Each of the three verbs is tried with each of the three replies, nine runs in all, since the
// functions differ in nothing but the command word.
TEST(Switch, SendsItsCommandAndReturnsTheDecidingCode)
{
    using request = int (*)(kl_connection *, const char *);
    const struct {
        const char *verb;
        request call;
    } requests[] = {{"on", kl_node_on}, {"off", kl_node_off}, {"cycle", kl_node_cycle}};
    const struct {
        std::initializer_list<std::string_view> lines;
        int result;
    } replies[] = {
        {{"105 command complete"}, KL_OK},
        {{"209 no such nodes"}, KL_ERR_SRV_NO_SUCH_NODES},
        {{"210 command completed with errors"}, KL_ERR_SRV_COMMAND_ERRORS},
    };
    for (const auto &q : requests)
        for (const auto &r : replies) {
            // The range goes to the server as written; the library does not expand it.
            const std::string command = std::string(q.verb) + " n[1-4]";
            // A new connection for each run, so that sent() holds that run's command alone.
            connected client(answering(command, {response(r.lines)}));
            EXPECT_EQ(q.call(client.handle, "n[1-4]"), r.result) << command;
            EXPECT_EQ(client.sent(), lines{command + "\r\n"});
        }
}

// The reset is tried from the end and again after a single name, and both times the walk starts
// over at n1.
TEST(Iterator, YieldsTheNamesInServerOrderAndResets)
{
    connected client(answering("nodes", {response({"307 n1", "307 n2", "307 n3", "103 done"})}));
    kl_node_iterator *it = nullptr;
    ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
    EXPECT_EQ(client.sent(), lines{"nodes\r\n"});
    EXPECT_EQ(walk(it), (lines{"n1", "n2", "n3"}));
    EXPECT_EQ(kl_node_next(it), nullptr);  // stays at the end
    kl_node_iterator_reset(it);
    EXPECT_STREQ(kl_node_next(it), "n1");
    kl_node_iterator_reset(it);
    EXPECT_EQ(walk(it), (lines{"n1", "n2", "n3"}));
    kl_node_iterator_destroy(it);
}

TEST(Iterator, NameLines)
{
    // The code must stand at the very start of the line, but white space after it is optional:
    // "307n1" gives n1 and "3071" gives 1. A name ends at the first white space, and a lone
    // carriage return counts as such. The longest name is 131071 characters, so of the last line
    // the "yz" is cut off while the name itself is kept.
    const struct {
        std::string line;
        lines names;
    } cases[] = {
        {"307 n1 and more text", {"n1"}},
        {"307\t \tn1", {"n1"}},
        {"307n1", {"n1"}},
        {"3071", {"1"}},
        {"307", {}},
        {"307   ", {}},
        {" 307 n1", {}},
        {"308 n1", {}},
        {"30 7 n1", {}},
        {"307 a\rb", {"a"}},
        {"307 " + std::string(131071, 'x') + "yz", {std::string(131071, 'x')}},
    };
    for (const auto &c : cases) {
        // The reply is spelled out with its line ends and prompt, so the line under test reaches
        // the client byte for byte.
        connected client(answering("nodes", {c.line + "\r\n103 done\r\nkelvaron> "}));
        kl_node_iterator *it = nullptr;
        ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
        // Prints just the first 20 characters, or a failure of the last case would print over
        // 131000.
        EXPECT_EQ(walk(it), c.names) << c.line.substr(0, 20);
        kl_node_iterator_destroy(it);
    }
}

// No names is a success with a real iterator, not a null one, and the caller has to destroy it as
// usual.
TEST(Iterator, EmptyReplyGivesAnEmptyIterator)
{
    connected client(answering("nodes", {response({"103 done"})}));
    kl_node_iterator *it = nullptr;
    ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(kl_node_next(it), nullptr);
    kl_node_iterator_destroy(it);
}

// With a null place the request is still sent and its verdict still returned, both for a success
// and for a failure.
TEST(Iterator, WithoutPlaceReturnsTheResultAndKeepsNothing)
{
    connected ok(answering("nodes", {response({"307 n1", "103 done"})}));
    EXPECT_EQ(kl_node_iterator_create(ok.handle, nullptr), KL_OK);
    EXPECT_EQ(ok.sent(), lines{"nodes\r\n"});
    connected failing(answering("nodes", {response({"211 query completed with errors"})}));
    EXPECT_EQ(kl_node_iterator_create(failing.handle, nullptr), KL_ERR_SRV_QUERY_ERRORS);
}

TEST(Iterator, FailedRequestLeavesThePlaceUntouched)
{
    // A name line arrives, but the reply breaks off before a deciding line, so the name must not
    // reach the caller.
    connected client(answering("nodes", {"307 n1\r\n", delivery::whole, true}));
    // An address that is compared but not read through. Starting from null would not show whether
    // the failed call had written null there.
    kl_node_iterator *const untouched = reinterpret_cast<kl_node_iterator *>(&client);
    kl_node_iterator *it = untouched;
    EXPECT_EQ(kl_node_iterator_create(client.handle, &it), KL_ERR_EOF);
    EXPECT_EQ(it, untouched);
}

TEST(Iterator, OutlivesItsConnection)
{
    // Declared outside the block so that it lives on after the client is gone.
    kl_node_iterator *it = nullptr;
    {
        connected client(answering("nodes", {response({"307 n1", "307 n2", "103 done"})}));
        ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
        EXPECT_STREQ(kl_node_next(it), "n1");
    }
    // The position survives along with the names: n1 was taken while connected, and n2 follows
    // without a connection.
    EXPECT_STREQ(kl_node_next(it), "n2");
    kl_node_iterator_reset(it);
    EXPECT_EQ(walk(it), (lines{"n1", "n2"}));
    kl_node_iterator_destroy(it);
    // Destroying null does nothing, so cleanup code needs no check of its own.
    kl_node_iterator_destroy(nullptr);
}

}  // namespace
}  // namespace kelvaron::test

namespace kelvaron::test {
namespace {

// The names and states of a status iterator, as "NAME=on", "NAME=off" or
// "NAME=?".
lines walk_statuses(kl_node_iterator *it)
{
    lines out;
    kl_power_state state = -1;
    // The state is read after the null check, since the call that reports the end leaves it as it
    // was.
    for (const char *name; (name = kl_node_next_status(it, &state)) != nullptr;)
        out.push_back(std::string(name) + (state == KL_POWER_ON ? "=on" : state == KL_POWER_OFF ? "=off" : "=?"));
    return out;
}

// Unlike kl_node_status, the iterator does not compare names with the requested text; every line
// of the per-node form becomes an entry, in the order it came.
TEST(Statuses, EachPerNodeLineInOrderOfArrival)
{
    // In the "x" case three of seven lines count, those of the form "303 NAME: " with some other
    // state text, an empty one included. "303 x:off" lacks the space after the colon, and the
    // others do not begin with 303 and a space. A name may even be empty, as "303 : on" shows.
    const struct {
        const char *nodes;
        std::initializer_list<std::string_view> reply;
        lines expected;
    } cases[] = {
        {"n[1-3]", {"303 n1: on", "303 n2: off", "303 n3: unknown", "103 done"}, {"n1=on", "n2=off", "n3=?"}},
        {"n3,n1", {"303 n3: off", "303 n1: on", "103 done"}, {"n3=off", "n1=on"}},
        // NAME runs to the line's last ": ".
        {"a:b,c", {"303 a:b: on", "303 c: d: off", "303 : on", "103 done"}, {"a:b=on", "c: d=off", "=on"}},
        // Only "on" and "off" are states; other lines are no per-node lines.
        {"x",
         {"303 x: On", "303 x: on ", "303 x: ", "303 x:off", " 303 x: on", "3030 x: on", "307 x", "103 done"},
         {"x=?", "x=?", "x=?"}},
        {"x", {"103 done"}, {}},
        // Lines after the deciding one count too.
        {"x,y", {"303 x: on", "101 done", "303 y: off"}, {"x=on", "y=off"}},
    };
    for (const auto &c : cases) {
        const std::string command = std::string("status ") + c.nodes;
        connected client(answering(command, {response(c.reply)}));
        kl_node_iterator *it = nullptr;
        ASSERT_EQ(kl_node_status_iterator_create(client.handle, c.nodes, &it), KL_OK) << c.nodes;
        EXPECT_EQ(client.sent(), lines{command + "\r\n"}) << c.nodes;
        EXPECT_EQ(walk_statuses(it), c.expected) << c.nodes;
        kl_node_iterator_reset(it);
        // Plain kl_node_next walks the same entries, just without their states.
        EXPECT_EQ(walk(it).size(), c.expected.size()) << c.nodes;
        kl_node_iterator_destroy(it);
    }
}

TEST(Statuses, FailuresLeaveThePlaceUntouchedAndTheNodeListHasNoStates)
{
    // Each failing reply carries a usable state line, so it is the verdict, or the lack of one,
    // that keeps the iterator from being stored.
    connected client(testkit::answers({
        {"status x", {response({"303 x: on"})}},  // no success line
        {"status y", {response({"303 y: on", "209 no such nodes"})}},
        {"nodes", {response({"307 n1", "103 done"})}},
    }));
    kl_node_iterator *it = nullptr;
    EXPECT_EQ(kl_node_status_iterator_create(client.handle, "x", &it), KL_ERR_RESPONSE);
    EXPECT_EQ(kl_node_status_iterator_create(client.handle, "y", &it), KL_ERR_SRV_NO_SUCH_NODES);
    EXPECT_EQ(it, nullptr);
    // The result does not depend on there being a place for the iterator.
    EXPECT_EQ(kl_node_status_iterator_create(client.handle, "y", nullptr), KL_ERR_SRV_NO_SUCH_NODES);
    ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
    // Set to on to show that a name without a state has unknown written for it, instead of leaving
    // an old value standing.
    kl_power_state state = KL_POWER_ON;
    EXPECT_STREQ(kl_node_next_status(it, &state), "n1");
    EXPECT_EQ(state, KL_POWER_UNKNOWN);
    EXPECT_EQ(kl_node_next_status(it, &state), nullptr);
    kl_node_iterator_destroy(it);
}

// The one exception: statuses that end in "completed with errors" (210,
// 211) are stored with that code, the states that did come; other requests
// ending so store nothing.
TEST(Statuses, CompletedWithErrorsGivesTheStatesThatCame)
{
    for (const int code : {KL_ERR_SRV_COMMAND_ERRORS, KL_ERR_SRV_QUERY_ERRORS}) {
        // These two result codes have the same numbers as the server's replies, so the verdict
        // line is built from the constant.
        const std::string verdict = std::to_string(code) + " completed with errors";
        connected client(testkit::answers({
            {"status n[1-3]", {response({"303 n1: on", "303 n3: off", verdict})}},
            {"nodes", {response({"307 n1", verdict})}},
            {"status n1", {response({"303 n1: on", verdict})}},
        }));
        kl_node_iterator *it = nullptr;
        // An error code and an iterator come back together here. The caller owns the iterator
        // although the result is not KL_OK, and must destroy it.
        ASSERT_EQ(kl_node_status_iterator_create(client.handle, "n[1-3]", &it), code);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(walk_statuses(it), (lines{"n1=on", "n3=off"}));
        kl_node_iterator_destroy(it);
        // Cleared because the pointer is dangling after the destroy, and the check below needs
        // null to see that the nodes request stored nothing.
        it = nullptr;
        EXPECT_EQ(kl_node_status_iterator_create(client.handle, "n[1-3]", nullptr), code);
        // The same verdict on "nodes" drops the n1 that did arrive; keeping partial answers is for
        // statuses alone.
        EXPECT_EQ(kl_node_iterator_create(client.handle, &it), code);
        EXPECT_EQ(it, nullptr);
        // No power state used here is -1, so finding it again shows that the single-state request
        // wrote nothing, although its reply said on.
        kl_power_state state = -1;
        EXPECT_EQ(kl_node_status(client.handle, "n1", &state), code);
        EXPECT_EQ(state, -1);
    }
}

}  // namespace
}  // namespace kelvaron::test
