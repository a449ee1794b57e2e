// Out of memory: every allocation of a request, failed in turn, gives 4 and
// leaves nothing behind (LeakSanitizer checks the memory in the sanitizer
// build; descriptors are counted here).
#include "test_client.h"

#include <failalloc.h>
#include <functional>

namespace kelvaron::test {
namespace {

// Fails allocation k of attempt for k = 0, 1, ... until attempt succeeds, and
// returns how many allocations the successful run made. Every failing run
// must give KL_ERR_MEMORY.
long step_through(const std::function<int(long)> &attempt)
{
    for (long k = 0; k < 1000; ++k) {
        const int result = attempt(k);
        if (result == KL_OK)
            return k;
        EXPECT_EQ(result, KL_ERR_MEMORY) << "allocation " << k;
    }
    ADD_FAILURE() << "never succeeded";
    return -1;
}

TEST(OutOfMemory, Connect)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    const std::string address = server.address();
    const int before = open_descriptors();
    const long steps = step_through([&](long k) {
        kl_connection *handle = nullptr;
        int result;
        {
            testkit::failing_allocations failing(k);
            result = kl_connect(address.c_str(), nullptr, &handle, 0);
        }
        EXPECT_EQ(handle == nullptr, result != KL_OK);
        kl_disconnect(handle);
        EXPECT_TRUE(descriptors_return_to(before));
        return result;
    });
    // handle, host copy, then buffer, line and node for greeting and exprange
    EXPECT_EQ(steps, 8);
}

TEST(OutOfMemory, Status)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({{"status n1", {response({"303 n1: on", "103 done"})}}}));
    const long steps = step_through([&](long k) {
        kl_connection *handle = nullptr;
        EXPECT_EQ(kl_connect(server.address().c_str(), nullptr, &handle, 0), KL_OK);
        kl_power_state state = KL_POWER_OFF;  // the reply says on
        int result;
        {
            testkit::failing_allocations failing(k);
            result = kl_node_status(handle, "n1", &state);
        }
        EXPECT_EQ(state, result == KL_OK ? KL_POWER_ON : KL_POWER_OFF);
        kl_disconnect(handle);
        return result;
    });
    EXPECT_EQ(steps, 5);  // buffer, two lines with their nodes
}

TEST(OutOfMemory, NodesReplyLargerThanOneBufferStep)
{
    // One name line of more than 131072 bytes: the buffer grows once.
    const std::string long_name(140000, 'x');
    testkit::fake_server server(
        testkit::greeting(),
        testkit::answers({{"nodes", {response({"307 n1", "307 " + long_name, "103 done"})}}}));
    const long steps = step_through([&](long k) {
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
        kl_disconnect(handle);
        return result;
    });
    // record, buffer and its growth, three lines and two names with nodes
    EXPECT_EQ(steps, 13);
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
