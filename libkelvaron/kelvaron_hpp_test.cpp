// SPDX-License-Identifier: MIT
// The C++ layer: ownership, range-for over names, error codes.
#include "kelvaron.hpp"

#include "fake_server.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

namespace {

using testkit::response;

// These checks fail at compile time, not in a test run. A connection and a node_list each have a
// single owner, so copying is ruled out; moves must not throw, so that handing an object on cannot
// fail halfway.
static_assert(!std::is_copy_constructible_v<kelvaron::connection>);
static_assert(!std::is_copy_assignable_v<kelvaron::connection>);
static_assert(std::is_nothrow_move_constructible_v<kelvaron::connection>);
static_assert(std::is_nothrow_move_assignable_v<kelvaron::connection>);
static_assert(!std::is_copy_constructible_v<kelvaron::node_list>);
static_assert(std::is_nothrow_move_constructible_v<kelvaron::node_list>);
static_assert(std::is_nothrow_move_assignable_v<kelvaron::node_list>);

// Ownership is checked by what the server hears: a move says nothing to it, and one "quit" arrives
// when the object that took over goes out of scope.
TEST(Cpp, ConnectionDisconnectsWhenItsLastOwnerGoes)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    {
        kelvaron::connection c;
        // An error_code turns true on failure, so ASSERT_FALSE on a call means that it succeeded.
        ASSERT_FALSE(c.connect(server.address().c_str()));
        kelvaron::connection moved = std::move(c);
        EXPECT_FALSE(c);
        EXPECT_TRUE(moved);
        // Read before the scope closes, so it shows that the move alone sent no "quit".
        EXPECT_EQ(server.received(), std::vector<std::string>{"exprange\r\n"});
    }
    // Two objects were destroyed at the brace, but there is one "quit": the moved-from c had
    // nothing left to end.
    EXPECT_EQ(server.received(), (std::vector<std::string>{"exprange\r\n", "quit\r\n"}));
}

// One connection runs a success of each kind, then a refused request compared in several ways, and
// last a list walked after the connection is gone.
TEST(Cpp, RequestsAndNames)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({
                                    {"status n1", {response({"303 n1: off", "103 done"})}},
                                    {"on n1", {response({"105 done"})}},
                                    {"on n9", {response({"209 no such nodes"})}},
                                    {"nodes", {response({"307 n1", "307 n2", "103 done"})}},
                                }));
    kelvaron::connection c;
    // Success is the one empty value, from every call.
    EXPECT_EQ(c.connect(server.address().c_str()), std::error_code{});
    // Starts as a value the reply does not give, so reading off below proves that the call wrote
    // it.
    kelvaron::power state = kelvaron::power::unknown;
    EXPECT_EQ(c.status("n1", state), std::error_code{});
    EXPECT_EQ(state, kelvaron::power::off);
    EXPECT_EQ(c.on("n1"), std::error_code{});
    EXPECT_EQ(c.set_timeout(std::chrono::seconds(5)), std::error_code{});

    // The same failure has to match whether it is compared with the enum, with a code made from
    // the C constant, or with one built from the number and the category. The comparison with
    // srv_command_errors guards against all server errors counting as equal.
    const std::error_code ec = c.on("n9");
    EXPECT_EQ(ec, kelvaron::errc::srv_no_such_nodes);
    EXPECT_NE(ec, kelvaron::errc::srv_command_errors);
    EXPECT_EQ(ec, kelvaron::make_error_code(KL_ERR_SRV_NO_SUCH_NODES));
    EXPECT_EQ(ec, std::error_code(KL_ERR_SRV_NO_SUCH_NODES, kelvaron::category()));
    EXPECT_EQ(ec.message(), "server: no such nodes");

    kelvaron::node_list names;
    ASSERT_FALSE(c.nodes(names));
    // Ended before the walks on purpose: the list holds its own names and does not need the
    // connection.
    c.disconnect();
    // Walks are independent of each other, also nested, and of a const list.
    const kelvaron::node_list &fixed = names;
    std::vector<std::string> pairs;
    // Two names walked inside each other give 2 x 2 = 4 pairs. With one shared position the inner
    // loop would use it up, and the outer loop would stop after its first name.
    for (std::string_view outer : fixed)
        for (std::string_view inner : names)
            pairs.push_back(std::string(outer).append(inner));
    EXPECT_EQ(pairs, (std::vector<std::string>{"n1n1", "n1n2", "n2n1", "n2n2"}));
    EXPECT_EQ(std::vector<std::string_view>(fixed.begin(), fixed.end()),
              (std::vector<std::string_view>{"n1", "n2"}));
    EXPECT_EQ(fixed.size(), 2u);
}

// What a moved-from object gives: a connection the null-handle error from
// every request, a list no names at all (walking it must be safe).
TEST(Cpp, MovedFromObjectsAreEmpty)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({{"nodes", {response({"307 n1", "307 n2", "103 done"})}}}));
    kelvaron::connection c;
    ASSERT_FALSE(c.connect(server.address().c_str()));
    kelvaron::node_list names;
    ASSERT_FALSE(c.nodes(names));
    // The names travel through both kinds of move, from names to moved by construction and from
    // moved to assigned by assignment, which leaves two emptied lists to check.
    kelvaron::node_list moved(std::move(names));
    kelvaron::node_list assigned;
    assigned = std::move(moved);
    // Both sources must act as empty lists in each way a caller can ask: size, empty, iterators,
    // the raw pointer and a range-for.
    for (const kelvaron::node_list *from : {&names, &moved}) {
        EXPECT_EQ(from->size(), 0u);
        EXPECT_TRUE(from->empty());
        EXPECT_EQ(from->begin(), from->end());
        EXPECT_EQ(from->get(), nullptr);
        // The body must not run at all; a single pass is reported as a failure.
        for (std::string_view name : *from)
            ADD_FAILURE() << "a moved-from list gave " << name;
    }
    EXPECT_EQ(std::vector<std::string_view>(assigned.begin(), assigned.end()),
              (std::vector<std::string_view>{"n1", "n2"}));

    kelvaron::connection taken(std::move(c));
    // Set to on so that the check after the loop can tell whether a failed status wrote to it.
    kelvaron::power state = kelvaron::power::on;
    // All the calls are made while the braced list is built, before the first comparison. They
    // cover the char pointer, std::string and std::string_view forms, and nodes gets a filled list
    // to show that a failure does not clear it.
    for (const std::error_code &ec : {c.status("n1", state), c.on("n1"), c.off("n1"), c.cycle("n1"),
                                      c.status(std::string("n1"), state), c.on(std::string_view("n1")),
                                      c.set_timeout(std::chrono::seconds(1)), c.nodes(assigned)})
        EXPECT_EQ(ec, kelvaron::errc::handle);
    EXPECT_EQ(state, kelvaron::power::on);
    EXPECT_EQ(assigned.size(), 2u);  // untouched by the failed request
    // Disconnecting the moved-from object must not touch the handle that taken now holds; the
    // request after it still has to go out.
    c.disconnect();
    // "on n1" has no scripted answer, so the call may well fail. What counts is that it does not
    // fail for want of a handle.
    EXPECT_FALSE(taken.on("n1") == kelvaron::errc::handle);
    // Neither the refused requests on c nor its disconnect appear here, and there is no "quit" yet
    // because taken is still alive.
    EXPECT_EQ(server.received(), (std::vector<std::string>{"exprange\r\n", "nodes\r\n", "on n1\r\n"}));
}

// std::string, std::string_view and names from a node_list go to the server
// as they are; a NUL inside a text would cut it, so it is refused.
TEST(Cpp, StringViewTexts)
{
    // Long enough to show that a command of more than 1000 characters goes out whole; the same
    // string is used in the script and in the expected traffic.
    const std::string long_name(1000, 'x');
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({
                                    {"nodes", {response({"307 n1", "307 n2", "103 done"})}},
                                    {"status n1", {response({"303 n1: on", "103 done"})}},
                                    {"off n2", {response({"105 done"})}},
                                    {"cycle " + long_name, {response({"105 done"})}},
                                }));
    kelvaron::connection c;
    ASSERT_FALSE(c.connect(server.address()));
    kelvaron::node_list names;
    ASSERT_FALSE(c.nodes(names));
    kelvaron::power state = kelvaron::power::unknown;
    // Passes a name straight from the list as a view, without making a string of it first.
    EXPECT_FALSE(c.status(*names.begin(), state));
    EXPECT_EQ(state, kelvaron::power::on);
    // The view covers "n2" while the memory behind it runs on with " and more". Code that ignored
    // the length would send "off n2 and more", for which the server has no answer.
    EXPECT_FALSE(c.off(std::string_view("n2 and more").substr(0, 2)));
    EXPECT_FALSE(c.cycle(long_name));
    // The length of 8 is given by hand, since a literal read as a C string would end at the NUL.
    // Cut there, the text would switch n1 on and drop the rest unnoticed.
    EXPECT_EQ(c.on(std::string_view("n1\0on n2", 8)), kelvaron::errc::argument);
    c.disconnect();
    // The address has 25 characters, so a length of 26 takes in the trailing NUL. Even there it is
    // refused, and as a bad argument, before a lookup; the next line gives the same address
    // without it and gets as far as the lookup error.
    EXPECT_EQ(c.connect(std::string_view("127.0.0.1:no-such-service\0", 26)), kelvaron::errc::argument);
    EXPECT_EQ(c.connect(std::string("127.0.0.1:no-such-service")), kelvaron::errc::lookup);
    // The refused "on" is missing, so nothing of it was sent, not even the part before the NUL.
    EXPECT_EQ(server.received(), (std::vector<std::string>{"exprange\r\n", "nodes\r\n", "status n1\r\n",
                                                           "off n2\r\n", "cycle " + long_name + "\r\n",
                                                           "quit\r\n"}));
}

TEST(Cpp, StatusesInOrder)
{
    // The second line has a colon inside the node name, which must come back as "n:2" and not be
    // split at its first colon.
    testkit::fake_server server(
        testkit::greeting(),
        testkit::answers({
            {"status n[1-3]", {response({"303 n1: on", "303 n:2: off", "303 n3: unknown", "103 done"})}},
            {"status n9", {response({"209 no such nodes"})}},
        }));
    kelvaron::connection c;
    ASSERT_FALSE(c.connect(server.address()));
    kelvaron::status_list states;
    ASSERT_FALSE(c.statuses(std::string("n[1-3]"), states));
    std::vector<std::pair<std::string_view, kelvaron::power>> got;
    for (auto [name, state] : states)
        got.emplace_back(name, state);
    EXPECT_EQ(got, (std::vector<std::pair<std::string_view, kelvaron::power>>{
                       {"n1", kelvaron::power::on}, {"n:2", kelvaron::power::off}, {"n3", kelvaron::power::unknown}}));
    // The failed request is given the filled list, which must still hold the three earlier states
    // afterwards.
    EXPECT_EQ(c.statuses("n9", states), kelvaron::errc::srv_no_such_nodes);
    EXPECT_EQ(states.size(), 3u);  // kept on failure
    kelvaron::status_list moved = std::move(states);
    // A moved-from status list walks as an empty one, like a node_list.
    EXPECT_EQ(states.begin(), states.end());
    EXPECT_EQ(moved.begin()->name, "n1");
}

// A reply that ends "completed with errors" gives its code and the states
// that came; any other failure leaves the list as it was.
TEST(Cpp, StatusesOfAPartialAnswer)
{
    // Four replies, four outcomes: 211 and 210 come with states and must store them, 209 must
    // store nothing, and a bare 103 is a success with no states.
    testkit::fake_server server(
        testkit::greeting(),
        testkit::answers({
            {"status n[1-3]", {response({"303 n1: on", "303 n3: off", "211 query completed with errors"})}},
            {"status n[4-5]", {response({"303 n4: on", "210 command completed with errors"})}},
            {"status n9", {response({"209 no such nodes"})}},
            {"status none", {response({"103 done"})}},
        }));
    kelvaron::connection c;
    ASSERT_FALSE(c.connect(server.address()));
    kelvaron::status_list states;
    ASSERT_FALSE(c.statuses("none", states));
    // An empty answer still gives a real C iterator, unlike a moved-from list, whose get() is
    // null. Both have to walk as empty.
    ASSERT_NE(states.get(), nullptr);  // an empty C iterator, walked as one
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(states.begin(), states.end());
    // The call fails and yet fills the list, so a caller must look at the code to learn that the
    // answer is incomplete.
    EXPECT_EQ(c.statuses("n[1-3]", states), kelvaron::errc::srv_query_errors);
    std::vector<std::pair<std::string_view, kelvaron::power>> got;
    for (auto [name, state] : states)
        got.emplace_back(name, state);
    // n2 was asked for but had no line in the reply. It has no entry at all, rather than one with
    // the state unknown.
    EXPECT_EQ(got, (std::vector<std::pair<std::string_view, kelvaron::power>>{{"n1", kelvaron::power::on},
                                                                             {"n3", kelvaron::power::off}}));
    // This failure stores nothing, so the two states from the 211 reply stay.
    EXPECT_EQ(c.statuses("n9", states), kelvaron::errc::srv_no_such_nodes);
    EXPECT_EQ(states.size(), 2u);
    // A second partial answer replaces the list instead of adding to it: two entries become one.
    EXPECT_EQ(c.statuses("n[4-5]", states), kelvaron::errc::srv_command_errors);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.begin()->name, "n4");
}

// Walks keep nothing per name and never move the C iterator's own
// position: two walks one step apart over names that fill several of the
// library's blocks, with the position taken before, stay in step.
TEST(Cpp, WalksAreIndependentOfEachOtherAndOfTheCIterator)
{
    std::vector<std::string> expected;
    std::string reply;
    // The name lines run from 11 bytes ("307 node0" and its line end) to 15 for node19999, 288890
    // bytes in all.
    for (int i = 0; i < 20000; ++i) {
        expected.push_back("node" + std::to_string(i));
        reply += "307 " + expected.back() + "\r\n";
    }
    testkit::fake_server server(testkit::greeting(), testkit::answers({{"nodes", {reply + response({"103 done"})}}}));
    kelvaron::connection c;
    ASSERT_FALSE(c.connect(server.address()));
    kelvaron::node_list names;
    ASSERT_FALSE(c.nodes(names));
    // Takes one name through the C call first, so the C position stands after node0 before a C++
    // walk begins.
    EXPECT_STREQ(kl_node_next(names.get()), "node0");
    // All 20000 are counted, not the 19999 still ahead of the C position.
    EXPECT_EQ(names.size(), expected.size());
    std::size_t pairs = 0;
    auto ahead = std::next(names.begin());
    // Ends when ahead reaches the end, with behind on the last name, so the body runs 19999 times
    // and pairs + 1 gives the 20000 names.
    for (auto behind = names.begin(); ahead != names.end(); ++behind, ++ahead, ++pairs) {
        // ASSERT leaves the test at the first mismatch; EXPECT would go on to report thousands.
        ASSERT_EQ(*behind, expected[pairs]);
        ASSERT_EQ(*ahead, expected[pairs + 1]);
    }
    EXPECT_EQ(pairs + 1, expected.size());
    // Getting node1 here proves that neither size() nor the two walks moved the C position.
    EXPECT_STREQ(kl_node_next(names.get()), "node1");
#if __cplusplus >= 202002L
    // The concept exists from C++20 on, hence the guard. A forward iterator may be copied and
    // walked again, which the walks above rely on.
    static_assert(std::forward_iterator<kelvaron::node_list::const_iterator>);
    static_assert(std::forward_iterator<kelvaron::status_list::const_iterator>);
#endif
}

// The reply limit as the handle's, every size taken as meant.
TEST(Cpp, ReplyLimit)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({{"status n1", {response({"303 n1: on", "103 done"})}}}));
    kelvaron::connection c;
    // The limit belongs to the handle, and before connect there is none to set it on.
    EXPECT_EQ(c.set_reply_limit(100), kelvaron::errc::handle);
    ASSERT_FALSE(c.connect(server.address()));
    kelvaron::power state = kelvaron::power::unknown;
    // The largest size must work as a limit that lets the reply through, not wrap round to a small
    // one.
    EXPECT_FALSE(c.set_reply_limit(SIZE_MAX));
    EXPECT_FALSE(c.status("n1", state));
    EXPECT_EQ(state, kelvaron::power::on);
    // The first line alone, "303 n1: on" with its line end, is 12 bytes and so already over a
    // limit of 10.
    EXPECT_FALSE(c.set_reply_limit(10));
    EXPECT_EQ(c.status("n1", state), kelvaron::errc::too_large);
    // An oversized reply ends the connection, so the next request is refused as closed; the
    // traffic below holds two status commands, not three.
    EXPECT_EQ(c.status("n1", state), kelvaron::errc::closed);
    EXPECT_EQ(server.received(), (std::vector<std::string>{"exprange\r\n", "status n1\r\n", "status n1\r\n"}));
}

TEST(Cpp, TimeLimits)
{
    using namespace std::chrono_literals;
    // This server sends no greeting, so connect itself has to run into its limit.
    testkit::fake_server silent(testkit::silence(), testkit::answers({}));
    kelvaron::connection c;
    EXPECT_EQ(c.connect(silent.address().c_str(), 0, 200ms), kelvaron::errc::timeout);
    EXPECT_FALSE(c);
    // The failed connect left no handle behind, so there is nothing to set a timeout on.
    EXPECT_EQ(c.set_timeout(1s), kelvaron::errc::handle);

    testkit::fake_server stalling(testkit::greeting(), testkit::answers({{"off n1", testkit::silence()}}));
    // The object can be used again after a failed connect.
    ASSERT_FALSE(c.connect(stalling.address().c_str()));
    // A negative limit is refused without harm to the connection, as the next call shows.
    EXPECT_EQ(c.set_timeout(-1ms), kelvaron::errc::argument);
    EXPECT_FALSE(c.set_timeout(200ms));
    EXPECT_EQ(c.off("n1"), kelvaron::errc::timeout);
    // The connection has ended: refused as closed.
    const std::error_code after = c.off("n1");
    EXPECT_EQ(after, kelvaron::errc::closed);
    // Closed has to stay distinct from a system error, which would carry an errno value.
    EXPECT_NE(after, kelvaron::errc::system);
}

TEST(Cpp, ErrorCodes)
{
    kelvaron::connection none;
    // Every request on an object that was not connected fails in the library, with the code in the
    // kelvaron category.
    EXPECT_EQ(none.off("n1"), std::error_code(KL_ERR_HANDLE, kelvaron::category()));
    EXPECT_EQ(none.off("n1"), kelvaron::errc::handle);
    EXPECT_EQ(none.connect("127.0.0.1:no-such-service").message(), "failed to get address info for server");
    EXPECT_STREQ(kelvaron::category().name(), "kelvaron");
    // A number without a text of its own still gets a message, with the number in it.
    EXPECT_EQ(kelvaron::category().message(206), "unknown result 206");
    // Equality of error codes compares the category too, and a default error_code has the system
    // category. KL_OK must therefore give that very value; a zero in the kelvaron category would
    // not be equal to it.
    EXPECT_EQ(kelvaron::make_error_code(KL_OK), std::error_code{});
    // Set right before the call because KL_ERR_SYSTEM takes its detail from errno.
    errno = EPIPE;
    const std::error_code system = kelvaron::make_error_code(KL_ERR_SYSTEM);
    EXPECT_EQ(system, std::error_code(EPIPE, std::system_category()));
    // The code holds EPIPE in the system category and still matches errc::system, so callers can
    // test for the kind of failure without losing the cause.
    EXPECT_EQ(system, kelvaron::errc::system);
    EXPECT_NE(system, kelvaron::errc::eof);
    // Success also has the system category. Matching on the category alone would make it a system
    // error.
    EXPECT_NE(std::error_code{}, kelvaron::errc::system);
    kelvaron::node_list empty;
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_TRUE(empty.empty());

    // Each row ties an enum name to its C constant and text, so a slip in either mapping shows up
    // in the loop below.
    const struct {
        kelvaron::errc name;
        int code;
        const char *message;
    } named[] = {
        {kelvaron::errc::too_large, KL_ERR_TOO_LARGE, "response too large"},
        {kelvaron::errc::in_progress, KL_IN_PROGRESS, "in progress"},
        {kelvaron::errc::busy, KL_ERR_BUSY, "request in progress"},
        {kelvaron::errc::closed, KL_ERR_CLOSED, "connection closed after an earlier failure"},
    };
    for (const auto &n : named) {
        const std::error_code ec = kelvaron::make_error_code(n.code);
        EXPECT_EQ(ec, n.name);
        EXPECT_EQ(ec.message(), n.message) << n.code;
    }
}

}  // namespace
