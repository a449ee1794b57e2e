// SPDX-License-Identifier: MIT
// The reply limit, and the memory a response costs whatever its shape.
#include "test_client.h"

#include <algorithm>
#include <cstdint>
#include <sys/resource.h>
#include <thread>

namespace kelvaron::test {
namespace {

// Each request runs as a plain status and as an iterator, since the two keep different things from
// the same response. The limit counts the bytes of the whole response, and reply_take fails only
// when the total is above it, so a limit equal to bytes.size() still passes.
TEST(ReplyLimit, AResponseOfTheLimitPassesOneByteMoreEndsTheConnection)
{
    const std::string bytes = response({"303 n1: on", "303 n2: off", "103 done"});
    EXPECT_EQ(kl_set_reply_limit(nullptr, 100), KL_ERR_HANDLE);
    for (const bool iterator : {false, true}) {
        connected client(answering("status n[1-2]", {bytes}));
        const auto request = [&] {
            kl_node_iterator *it = nullptr;
            const int result = iterator ? kl_node_status_iterator_create(client.handle, "n[1-2]", &it)
                                        : kl_node_status(client.handle, "n[1-2]", nullptr);
            // The plain call leaves it null, so destroy is also called on null here.
            kl_node_iterator_destroy(it);
            return result;
        };
        ASSERT_EQ(kl_set_reply_limit(client.handle, bytes.size()), KL_OK);
        EXPECT_EQ(request(), KL_OK);
        ASSERT_EQ(kl_set_reply_limit(client.handle, 0), KL_OK);  // none
        EXPECT_EQ(request(), KL_OK);
        // The response now ends one byte past the limit. The size is checked before the prompt is
        // looked for, so even a response that has arrived whole gives the error.
        ASSERT_EQ(kl_set_reply_limit(client.handle, bytes.size() - 1), KL_OK);
        EXPECT_EQ(request(), KL_ERR_TOO_LARGE);
        EXPECT_TRUE(refused_as_ended(request()));
        // Four requests were made, and the refused one adds nothing to what was sent.
        EXPECT_EQ(client.sent().size(), 3u);
    }
    char message[32];
    EXPECT_STREQ(kl_strerror(KL_ERR_TOO_LARGE, message, sizeof message), "response too large");
}

// Every limit is taken as meant: SIZE_MAX and SIZE_MAX - 1 are as good as no
// limit (and no sum with them wraps), whatever the response's size and
// shape: one long line (the buffer grows for it) or many short ones.
TEST(ReplyLimit, EveryLimitFromOneToTheLargestOverResponsesUpTo3MiB)
{
    const auto sized = [](std::size_t size, bool one_line) {
        const std::string tail = "101 done\r\nkelvaron> ";
        std::string bytes;
        if (one_line && size > tail.size() + 6)
            bytes = "307 " + std::string(size - tail.size() - 6, 'x') + "\r\n";
        // Lines of 64 bytes, the last one taking what is left (at least 2).
        for (std::size_t rest; (rest = size - tail.size() - bytes.size()) > 0;) {
            const std::size_t line = rest >= 128 ? 64 : rest;
            bytes += std::string(line - 2, 'y') + "\r\n";
        }
        return bytes + tail;
    };
    constexpr std::size_t mib3 = std::size_t{3} << 20;
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, SIZE_MAX - 1, SIZE_MAX})
        for (const std::size_t size : {std::size_t{20}, std::size_t{65536}, std::size_t{65537}, mib3})
            for (const bool one_line : {false, true}) {
                const std::string bytes = sized(size, one_line);
                ASSERT_EQ(bytes.size(), size);
                connected client(answering("status n1", {bytes}));
                ASSERT_EQ(kl_set_reply_limit(client.handle, limit), KL_OK);
                const int want = limit == 0 || size <= limit ? KL_OK : KL_ERR_TOO_LARGE;
                EXPECT_EQ(kl_node_status(client.handle, "n1", nullptr), want)
                    << "limit " << limit << ", response of " << size << (one_line ? ", one line" : "");
            }
    // A response of one byte, then the end: the end is what counts.
    for (const std::size_t limit : {std::size_t{1}, SIZE_MAX}) {
        connected client(answering("status n1", {"x", delivery::whole, true}));
        ASSERT_EQ(kl_set_reply_limit(client.handle, limit), KL_OK);
        EXPECT_EQ(kl_node_status(client.handle, "n1", nullptr), KL_ERR_EOF) << limit;
    }
}

// A server that greets, answers "exprange", and then answers the next
// command with chunk repeated until the client goes.
struct flooding_server {
    // Declared before thread, so it exists when the thread starts using it.
    loopback_listener listener{1};
    std::thread thread;

    explicit flooding_server(std::string chunk)
        : thread([this, chunk = std::move(chunk)] {
              const int fd = listener.take();
              const auto await = [fd](const std::string &line) {
                  // Reads no further than the length of line, one byte at a time; a closed
                  // connection leaves got short and the comparison fails.
                  std::string got;
                  char c;
                  while (got.size() < line.size() && recv(fd, &c, 1, 0) == 1)
                      got += c;
                  return got == line;
              };
              const std::string greeting = testkit::greeting().bytes, ok = response({"101 ok"});
              // With MSG_NOSIGNAL a send to a client that has gone returns an error, which ends
              // the loop, instead of raising SIGPIPE.
              if (send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) > 0 && await("exprange\r\n") &&
                  send(fd, ok.data(), ok.size(), MSG_NOSIGNAL) > 0 && await("status n1\r\n"))
                  while (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
                  }
              close(fd);
          })
    {
    }
    ~flooding_server() { thread.join(); }
};

// The peak never falls during the process, so only growth beyond earlier peaks shows.
long peak_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ReplyLimit, FloodsOfEmptyLinesOrOneEndlessLineEndWithinTheirMemory)
{
    constexpr std::size_t limit = std::size_t{64} << 20;
    // The small bound comes first: after the endless line, the raised peak would hide any growth
    // from empty lines. That line may take 65536 * 5 / 4 = 81920 KiB, as its buffer has to grow to
    // the limit.
    const struct {
        const char *name;
        char byte;
        long most_kib;  // of peak memory growth
    } floods[] = {
        {"empty lines", '\n', 8 << 10},  // lines are dropped once read: a few buffers
        {"one endless line", 'x', static_cast<long>(limit / 1024 * 5 / 4)},
    };
    for (const auto &f : floods) {
        std::string chunk(65536, f.byte);
        // CR at even offsets makes 32768 CR LF pairs, and the pairing holds across repeated
        // chunks.
        if (f.byte == '\n')
            for (std::size_t i = 0; i < chunk.size(); i += 2)
                chunk[i] = '\r';
        flooding_server server(chunk);
        kl_connection *handle = nullptr;
        ASSERT_EQ(kl_connect(server.listener.address.c_str(), nullptr, &handle, 0), KL_OK);
        ASSERT_EQ(kl_set_reply_limit(handle, limit), KL_OK);
        const long before = peak_kib();
        EXPECT_EQ(kl_node_status(handle, "n1", nullptr), KL_ERR_TOO_LARGE) << f.name;
        const long grown = peak_kib() - before;
        // Must come before server goes out of scope, whose destructor waits for the sending loop
        // to end.
        kl_disconnect(handle);
#if !defined(__SANITIZE_ADDRESS__)  // its allocator and shadow memory are no measure
        EXPECT_LT(grown, f.most_kib) << f.name;
#else
        (void)grown;
#endif
    }
}

}  // namespace
}  // namespace kelvaron::test
