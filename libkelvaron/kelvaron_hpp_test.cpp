// The C++ layer: ownership, range-for over names, error codes.
#include "kelvaron.hpp"

#include "fake_server.h"

#include <gtest/gtest.h>
#include <type_traits>
#include <vector>

namespace {

using testkit::response;

static_assert(!std::is_copy_constructible_v<kelvaron::connection>);
static_assert(!std::is_copy_assignable_v<kelvaron::connection>);
static_assert(std::is_nothrow_move_constructible_v<kelvaron::connection>);
static_assert(std::is_nothrow_move_assignable_v<kelvaron::connection>);
static_assert(!std::is_copy_constructible_v<kelvaron::node_list>);

TEST(Cpp, ConnectionDisconnectsWhenItsLastOwnerGoes)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    {
        kelvaron::connection c;
        ASSERT_FALSE(c.connect(server.address().c_str()));
        kelvaron::connection moved = std::move(c);
        EXPECT_FALSE(c);
        EXPECT_TRUE(moved);
        EXPECT_EQ(server.received(), std::vector<std::string>{"exprange\r\n"});
    }
    EXPECT_EQ(server.received(), (std::vector<std::string>{"exprange\r\n", "quit\r\n"}));
}

TEST(Cpp, RequestsAndNames)
{
    testkit::fake_server server(testkit::greeting(),
                                testkit::answers({
                                    {"status n1", {response({"303 n1: off", "103 done"})}},
                                    {"on n9", {response({"209 no such nodes"})}},
                                    {"nodes", {response({"307 n1", "307 n2", "103 done"})}},
                                }));
    kelvaron::connection c;
    ASSERT_FALSE(c.connect(server.address().c_str()));
    kelvaron::power state = kelvaron::power::unknown;
    EXPECT_FALSE(c.status("n1", state));
    EXPECT_EQ(state, kelvaron::power::off);

    const std::error_code ec = c.on("n9");
    EXPECT_EQ(ec, std::error_code(KL_ERR_SRV_NO_SUCH_NODES, kelvaron::category()));
    EXPECT_EQ(ec.message(), "server: no such nodes");

    kelvaron::node_list names;
    ASSERT_FALSE(c.nodes(names));
    c.disconnect();
    for (int pass = 0; pass < 2; ++pass) {  // every walk starts at the first name
        std::vector<std::string> seen;
        for (std::string_view name : names)
            seen.emplace_back(name);
        EXPECT_EQ(seen, (std::vector<std::string>{"n1", "n2"}));
    }
}

TEST(Cpp, ErrorCodes)
{
    kelvaron::connection none;
    EXPECT_EQ(none.off("n1"), std::error_code(KL_ERR_HANDLE, kelvaron::category()));
    EXPECT_EQ(none.connect("127.0.0.1:no-such-service").message(), "failed to get address info for server");
    EXPECT_STREQ(kelvaron::category().name(), "kelvaron");
    EXPECT_EQ(kelvaron::category().message(206), "unknown result 206");
    errno = EPIPE;
    EXPECT_EQ(kelvaron::make_error_code(KL_ERR_SYSTEM), std::error_code(EPIPE, std::system_category()));
    kelvaron::node_list empty;
    EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
