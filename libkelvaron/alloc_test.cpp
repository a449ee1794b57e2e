// SPDX-License-Identifier: MIT
// Out of memory: every allocation of a call, failed in turn, gives 4 and
// leaves nothing behind (LeakSanitizer checks the memory in the sanitizer
// build; descriptors are counted here), and a connection that saw the failure
// either goes on in step or refuses further requests.
#include "test_client.h"

#include <failalloc.h>
#include <functional>

namespace kelvaron::test {
namespace {

// Fails allocation k of attempt for k = 0, 1, ... until attempt succeeds:
// every run before that must give KL_ERR_MEMORY, and one must succeed.
void step_through(const std::function<int(long)> &attempt)
{
    for (long k = 0; k < 1000; ++k) {
        const int result = attempt(k);
        if (result == KL_OK)
            return;
        ASSERT_EQ(result, KL_ERR_MEMORY) << "allocation " << k;
    }
    ADD_FAILURE() << "never succeeded";
}

TEST(OutOfMemory, Connect)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    const int before = open_descriptors();
    for (const int limit : {0, 5000}) {
        step_through([&](long k) {
            kl_connection *handle = nullptr;
            int result;
            {
                testkit::failing_allocations failing(k);
                result = kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, limit);
            }
            EXPECT_EQ(handle == nullptr, result != KL_OK);
            kl_disconnect(handle);
            EXPECT_TRUE(descriptors_return_to(before));
            return result;
        });
    }
}

// After a request failed for memory, the next one on the same handle gets
// its own answer or is refused; never another's.
void expect_in_step_or_ended(kl_connection *handle)
{
    kl_power_state state = KL_POWER_UNKNOWN;
    const int next = kl_node_status(handle, "n2", &state);
    if (!refused_as_ended(next)) {
        EXPECT_EQ(next, KL_OK);
        EXPECT_EQ(state, KL_POWER_OFF);
    }
}

TEST(OutOfMemory, Status)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({{"status n1", {response({"303 n1: on", "103 done"})}},
                                                  {"status n2", {response({"303 n2: off", "103 done"})}}}));
    const int before = open_descriptors();
    for (const int limit : {0, 5000}) {
        step_through([&](long k) {
            kl_connection *handle = nullptr;
            EXPECT_EQ(kl_connect_timeout(server.address().c_str(), nullptr, &handle, 0, limit), KL_OK);
            kl_power_state state = KL_POWER_OFF;  // the reply says on
            int result;
            {
                testkit::failing_allocations failing(k);
                result = kl_node_status(handle, "n1", &state);
            }
            EXPECT_EQ(state, result == KL_OK ? KL_POWER_ON : KL_POWER_OFF);
            expect_in_step_or_ended(handle);
            kl_disconnect(handle);
            EXPECT_TRUE(descriptors_return_to(before));
            return result;
        });
    }
}

TEST(OutOfMemory, NodesReplyLargerThanOneBufferStep)
{
    // One name line of more than 131072 bytes: the buffer grows while the
    // reply is still arriving.
    const std::string long_name(140000, 'x');
    testkit::fake_server server(
        testkit::greeting(),
        testkit::answers({{"nodes", {response({"307 n1", "307 " + long_name, "103 done"})}},
                          {"status n2", {response({"303 n2: off", "103 done"})}}}));
    const int before = open_descriptors();
    step_through([&](long k) {
        kl_connection *handle = nullptr;
        EXPECT_EQ(kl_connect(server.address().c_str(), nullptr, &handle, 0), KL_OK);
        kl_node_iterator *it = nullptr;
        int result;
        {
            testkit::failing_allocations failing(k);
            result = kl_node_iterator_create(handle, &it);
        }
        EXPECT_EQ(it == nullptr, result != KL_OK);
        if (it != nullptr) {
            EXPECT_STREQ(kl_node_next(it), "n1");
            EXPECT_EQ(kl_node_next(it), long_name.substr(0, 131071));
        }
        kl_node_iterator_destroy(it);
        expect_in_step_or_ended(handle);
        kl_disconnect(handle);
        EXPECT_TRUE(descriptors_return_to(before));
        return result;
    });
}

// Names arriving in more blocks than one: a block that cannot be had drops
// the names, and the response is read to its end, so the connection stays in
// step.
TEST(OutOfMemory, StatusIteratorKeepsTheConnectionInStep)
{
    std::vector<std::string> reply;
    for (int i = 0; i < 2000; ++i)
        reply.push_back("303 node" + std::to_string(i) + ": on");
    reply.push_back("103 done");
    std::string bytes;
    for (const std::string &line : reply)
        bytes += line + "\r\n";
    bytes += testkit::server_prompt;
    connected client(testkit::answers({{"status node[0-1999]", {bytes}},
                                       {"status n2", {response({"303 n2: off", "103 done"})}}}));
    step_through([&](long k) {
        kl_node_iterator *it = nullptr;
        int result;
        {
            testkit::failing_allocations failing(k);
            result = kl_node_status_iterator_create(client.handle, "node[0-1999]", &it);
        }
        EXPECT_EQ(it == nullptr, result != KL_OK);
        int names = 0;
        while (it != nullptr && kl_node_next(it) != nullptr)
            ++names;
        EXPECT_EQ(names, result == KL_OK ? 2000 : 0);
        kl_node_iterator_destroy(it);
        kl_power_state state = KL_POWER_UNKNOWN;
        EXPECT_EQ(kl_node_status(client.handle, "n2", &state), KL_OK) << "allocation " << k;
        EXPECT_EQ(state, KL_POWER_OFF);
        return result;
    });
}

TEST(OutOfMemory, IteratorRecordFailsBeforeAnythingIsSent)
{
    connected client(testkit::answers({}));
    kl_node_iterator *it = nullptr;
    {
        testkit::failing_allocations failing(0);
        EXPECT_EQ(kl_node_iterator_create(client.handle, &it), KL_ERR_MEMORY);
    }
    EXPECT_TRUE(client.sent().empty());
}

}  // namespace
}  // namespace kelvaron::test
