// Node status, switching and the node iterator.
#include "test_client.h"

namespace kelvaron::test {
namespace {

lines walk(kl_node_iterator *it)
{
    lines names;
    for (const char *name; (name = kl_node_next(it)) != nullptr;)
        names.emplace_back(name);
    return names;
}

TEST(Nodes, EveryRequestWithANullHandleGives5)
{
    kl_power_state state = KL_POWER_ON;
    kl_node_iterator *it = nullptr;
    EXPECT_EQ(kl_node_status(nullptr, "n1", &state), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_on(nullptr, "n1"), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_off(nullptr, "n1"), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_cycle(nullptr, "n1"), KL_ERR_HANDLE);
    EXPECT_EQ(kl_node_iterator_create(nullptr, &it), KL_ERR_HANDLE);
    EXPECT_EQ(state, KL_POWER_ON);
    EXPECT_EQ(it, nullptr);
}

TEST(Nodes, EveryRequestWithANullNodeGives6AndSendsNothing)
{
    connected client(testkit::answers({}));
    kl_power_state state = KL_POWER_ON;
    EXPECT_EQ(kl_node_status(client.handle, nullptr, &state), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_node_on(client.handle, nullptr), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_node_off(client.handle, nullptr), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_node_cycle(client.handle, nullptr), KL_ERR_ARGUMENT);
    EXPECT_EQ(state, KL_POWER_ON);
    EXPECT_TRUE(client.sent().empty());
    EXPECT_EQ(kl_node_on(client.handle, "n1"), KL_ERR_SRV_UNKNOWN_COMMAND);  // the connection is as it was
}

TEST(Status, StateComesFromLinesRepeatingTheNodeTextExactly)
{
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
        kl_power_state state = c.state == KL_POWER_UNKNOWN ? KL_POWER_ON : KL_POWER_UNKNOWN;
        EXPECT_EQ(kl_node_status(client.handle, c.node.c_str(), &state), KL_OK) << c.node;
        EXPECT_EQ(state, c.state) << *c.lines.begin();
        EXPECT_EQ(client.sent(), lines{"status " + c.node + "\r\n"});
    }
}

TEST(Status, FailureLeavesTheStateUntouched)
{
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

TEST(Status, WithoutPlaceForTheStateStillAsks)
{
    connected client(answering("status n1", {response({"303 n1: on", "103 done"})}));
    EXPECT_EQ(kl_node_status(client.handle, "n1", nullptr), KL_OK);
    EXPECT_EQ(client.sent(), lines{"status n1\r\n"});
}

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
            const std::string command = std::string(q.verb) + " n[1-4]";
            connected client(answering(command, {response(r.lines)}));
            EXPECT_EQ(q.call(client.handle, "n[1-4]"), r.result) << command;
            EXPECT_EQ(client.sent(), lines{command + "\r\n"});
        }
}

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
        connected client(answering("nodes", {c.line + "\r\n103 done\r\nkelvaron> "}));
        kl_node_iterator *it = nullptr;
        ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
        EXPECT_EQ(walk(it), c.names) << c.line.substr(0, 20);
        kl_node_iterator_destroy(it);
    }
}

TEST(Iterator, EmptyReplyGivesAnEmptyIterator)
{
    connected client(answering("nodes", {response({"103 done"})}));
    kl_node_iterator *it = nullptr;
    ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(kl_node_next(it), nullptr);
    kl_node_iterator_destroy(it);
}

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
    connected client(answering("nodes", {"307 n1\r\n", delivery::whole, true}));
    kl_node_iterator *const untouched = reinterpret_cast<kl_node_iterator *>(&client);
    kl_node_iterator *it = untouched;
    EXPECT_EQ(kl_node_iterator_create(client.handle, &it), KL_ERR_EOF);
    EXPECT_EQ(it, untouched);
}

TEST(Iterator, OutlivesItsConnection)
{
    kl_node_iterator *it = nullptr;
    {
        connected client(answering("nodes", {response({"307 n1", "307 n2", "103 done"})}));
        ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK);
        EXPECT_STREQ(kl_node_next(it), "n1");
    }
    EXPECT_STREQ(kl_node_next(it), "n2");
    kl_node_iterator_reset(it);
    EXPECT_EQ(walk(it), (lines{"n1", "n2"}));
    kl_node_iterator_destroy(it);
    kl_node_iterator_destroy(nullptr);
}

}  // namespace
}  // namespace kelvaron::test
