// SPDX-License-Identifier: MIT
// Connecting, the response protocol and result messages.
#include "server.h"
#include "test_client.h"

#include <cerrno>
#include <cstring>
#include <failalloc.h>
#include <memory>
#include <netdb.h>
#include <stdexcept>
#include <sys/wait.h>

namespace kelvaron::test {
namespace {

// The names of a status iterator's lines, with their states as " on", " off"
// or " ?" after them; or the request's failure.
lines statuses(kl_connection *handle, const char *nodes)
{
    kl_node_iterator *it = nullptr;
    if (const int r = kl_node_status_iterator_create(handle, nodes, &it); r != KL_OK)
        return {"failed with " + std::to_string(r)};
    // Each name is copied into a std::string before the next step and before the iterator is
    // destroyed, so the lines returned outlive the iterator.
    lines out;
    kl_power_state state = -1;
    for (const char *name; (name = kl_node_next_status(it, &state)) != nullptr;)
        out.push_back(std::string(name) + (state == KL_POWER_ON ? " on" : state == KL_POWER_OFF ? " off" : " ?"));
    kl_node_iterator_destroy(it);
    return out;
}

TEST(Connect, SendsExprangeAfterTheGreetingAndQuitAtDisconnect)
{
    // An empty answer table is enough for a connect: the server still answers exprange with
    // success. Other commands that are not listed get "unknown command", which the Command tests
    // below rely on.
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    kl_connection *handle = nullptr;
    ASSERT_EQ(kl_connect(server.address().c_str(), nullptr, &handle, 0), KL_OK);
    ASSERT_NE(handle, nullptr);
    // Looked at before the disconnect, so that exprange is known to come from the connect itself.
    // The list grows over the whole session, which is why the second comparison names exprange
    // again before quit.
    EXPECT_EQ(server.received(), lines{"exprange\r\n"});
    kl_disconnect(handle);
    EXPECT_EQ(server.received(), (lines{"exprange\r\n", "quit\r\n"}));
}

TEST(Connect, WithoutPlaceForTheHandleDoesNothing)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    // Counted once the server is up, so its listening socket is part of the baseline and only what
    // the connect opens can change the number.
    const int before = open_descriptors();
    testkit::fail_allocations_after(-1);
    // The null place is found before anything else is done: no memory taken, no descriptor left
    // open, no byte sent. The checks below cover these one by one.
    EXPECT_EQ(kl_connect(server.address().c_str(), nullptr, nullptr, 0), KL_ERR_ARGUMENT);
    EXPECT_EQ(testkit::allocations_seen(), 0);
    EXPECT_TRUE(descriptors_return_to(before));
    EXPECT_TRUE(server.received().empty());
}

TEST(Connect, ServerTextAndFlags)
{
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    const std::string port = std::to_string(server.port());
    // Longer than 63 characters, this host text still names 127.0.0.1.
    const std::string long_host = "0x" + std::string(70, '0') + "7f.0.0.1";
    // Flags are judged bit by bit: 2 alone connects, while 3 fails just as KL_USE_IPV6 does,
    // because an IPv4 literal has no IPv6 address to look up. As for the long host, a copy cut at
    // 63 characters would keep "0x" and 61 zeros and lose the 7f.0.0.1 that makes it the loopback
    // address.
    const struct {
        std::string server;
        int flags;
        int result;
    } cases[] = {
        {"127.0.0.1:" + port, 0, KL_OK},
        {long_host + ":" + port, 0, KL_OK},      // used whole, not cut
        {"127.0.0.1:" + port, 2, KL_OK},         // unknown flag bits are ignored
        {"127.0.0.1:" + port, KL_USE_IPV6, KL_ERR_LOOKUP},
        {"127.0.0.1:" + port, 3, KL_ERR_LOOKUP},
        {"127.0.0.1:no-such-service", 0, KL_ERR_LOOKUP},
        {"127.0.0.1:", 0, KL_ERR_CONNECT_FAILED},         // empty service: port 0
        {"127.0.0.1:1", 0, KL_ERR_CONNECT_FAILED},
    };
    for (const auto &c : cases) {
        kl_connection *handle = nullptr;
        const int before = open_descriptors();
        EXPECT_EQ(kl_connect(c.server.c_str(), nullptr, &handle, c.flags), c.result) << c.server << " " << c.flags;
        // The handle is set exactly when the connect succeeds; a failed blocking connect leaves
        // nothing for the caller to free.
        EXPECT_EQ(handle == nullptr, c.result != KL_OK) << c.server;
        // Also run for the failed cases, where the handle is still null and the call does nothing.
        kl_disconnect(handle);
        EXPECT_TRUE(descriptors_return_to(before)) << c.server;
    }
}

// localhost names ::1 before 127.0.0.1 where /etc/hosts has both; the server
// listens on the second alone. A build root may have no /etc/hosts: then
// there is no name to try and the test says so.
TEST(Connect, EveryAddressOfANameIsTriedInTurn)
{
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0)
        GTEST_SKIP() << "localhost does not resolve on this machine";
    // Only whether the name resolves mattered here; kl_connect looks it up again for itself.
    freeaddrinfo(found);
    testkit::fake_server server(testkit::greeting(), testkit::answers({}));
    kl_connection *handle = nullptr;
    EXPECT_EQ(kl_connect(("localhost:" + std::to_string(server.port())).c_str(), nullptr, &handle, 0), KL_OK);
    kl_disconnect(handle);
}

// The splitting alone, without a network. A missing text means localhost, and a missing service
// means 10101, but a colon with nothing after it gives an empty service and not the default.
// Without brackets, one colon splits host from service, while two or more make the whole text a
// host, so ::1 needs no brackets. Brackets count only when they open the text and are followed by
// its end or a colon; other texts with a bracket split at their first colon.
TEST(Connect, ServerTextForms)
{
    const struct {
        const char *text;
        const char *host;
        const char *service;
    } cases[] = {
        {nullptr, "localhost", "10101"},
        {"ctl1", "ctl1", "10101"},
        {"ctl1:4000", "ctl1", "4000"},
        {"ctl1:", "ctl1", ""},
        {":4000", "", "4000"},
        {"[::1]:4000", "::1", "4000"},
        {"[::1]", "::1", "10101"},
        {"[fe80::1%lo]:kelvaron", "fe80::1%lo", "kelvaron"},
        {"[::1]:", "::1", ""},
        {"::1", "::1", "10101"},
        {"fe80::1%lo", "fe80::1%lo", "10101"},
        {"ctl1:4000:1", "ctl1:4000:1", "10101"},
        // Not the bracket form: the first colon splits, as it always did.
        {"[::1", "[", ":1"},
        {"[::1]x", "[", ":1]x"},
        {"x[::1]", "x[", ":1]"},
        {"[ctl1", "[ctl1", "10101"},
    };
    for (const auto &c : cases) {
        const char *host = nullptr;
        const char *service = nullptr;
        char *copy = nullptr;
        // The host and service may point into the copy, so it is freed only after both have been
        // compared.
        ASSERT_EQ(impl::_split_server(c.text, &host, &service, &copy), KL_OK);
        EXPECT_STREQ(host, c.host) << (c.text ? c.text : "NULL");
        EXPECT_STREQ(service, c.service) << (c.text ? c.text : "NULL");
        std::free(copy);
    }
}

TEST(Connect, IPv6Literals)
{
    // Held by pointer because the server is made inside the try block, whose exception means there
    // is no ::1 to listen on, and must live on after it.
    std::unique_ptr<testkit::fake_server> server;
    try {
        server = std::make_unique<testkit::fake_server>(testkit::greeting(), testkit::answers({}),
                                                        testkit::fake_server::loopback::ipv6);
    } catch (const std::runtime_error &) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const std::string port = std::to_string(server->port());
    // An IPv6 literal connects with or without KL_USE_IPV6, unlike the IPv4 literal above, which
    // the flag makes fail.
    const struct {
        std::string text;
        int flags;
        int result;
    } cases[] = {
        {"[::1]:" + port, 0, KL_OK},
        {"[::1]:" + port, KL_USE_IPV6, KL_OK},
        {"[0:0:0:0:0:0:0:1]:" + port, 0, KL_OK},
        {"[::1]:no-such-service", 0, KL_ERR_LOOKUP},
    };
    for (const auto &c : cases) {
        kl_connection *handle = nullptr;
        EXPECT_EQ(kl_connect(c.text.c_str(), nullptr, &handle, c.flags), c.result) << c.text;
        kl_disconnect(handle);
    }
}

// After a failed connect errno says why the last attempt failed.
TEST(Connect, FailedConnectLeavesTheReasonInErrno)
{
    loopback_listener closed(1);
    const std::string address = closed.address;
    close(closed.fd);
    // The object gets a fresh socket in place of the number just closed, so it still holds an open
    // descriptor. This one is neither bound nor listening, so nothing answers at the address saved
    // above.
    closed.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // the port now refuses
    kl_connection *handle = nullptr;
    errno = 0;
    EXPECT_EQ(kl_connect(address.c_str(), nullptr, &handle, 0), KL_ERR_CONNECT_FAILED);
    EXPECT_EQ(errno, ECONNREFUSED);
    // Cleared before each attempt, or the ECONNREFUSED of the call before could pass for this
    // one's.
    errno = 0;
    EXPECT_EQ(kl_connect_timeout(address.c_str(), nullptr, &handle, 0, 1000), KL_ERR_CONNECT_FAILED);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(handle, nullptr);
    // The same by steps; the failed handle refuses requests until freed.
    ASSERT_EQ(kl_connect_start(address.c_str(), nullptr, &handle, 0, 0), KL_IN_PROGRESS);
    int result = KL_IN_PROGRESS;
    while (result == KL_IN_PROGRESS)
        result = kl_step(handle, 1000, nullptr);
    // The blocking calls above left the handle null on failure. kl_connect_start hands it out
    // before the outcome is known, so here the failure comes from a step and the caller still has
    // a handle to free.
    EXPECT_EQ(result, KL_ERR_CONNECT_FAILED);
    EXPECT_EQ(errno, ECONNREFUSED);
    // The last attempt's socket stays open, for a loop still watching it,
    // until the handle is freed.
    EXPECT_GE(kl_socket(handle), 0);
    EXPECT_TRUE(refused_as_ended(kl_node_on(handle, "n1")));
    kl_disconnect(handle);
}

// A handle belongs to the process that connected it: a child's disconnect
// (or exit) closes its copy of the socket and never ends the parent's
// session.
TEST(Disconnect, InAForkedChildSendsNothing)
{
    connected client(answering("status n1", {response({"303 n1: on", "103 done"})}));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kl_disconnect(client.handle);
        // Leaves at once, without running the test's destructors or the rest of the test program a
        // second time in the child.
        _exit(0);
    }
    int status = 0;
    // Waiting here puts the child's disconnect before the parent's request. Had the child sent
    // quit, the session would have ended, or quit would stand before "status n1" in what the
    // server received.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    kl_power_state state = KL_POWER_UNKNOWN;
    EXPECT_EQ(kl_node_status(client.handle, "n1", &state), KL_OK);
    EXPECT_EQ(state, KL_POWER_ON);
    EXPECT_EQ(client.sent(), lines{"status n1\r\n"});
}

TEST(Connect, FailsWithTheGreetingOrExprangeAndClosesTheSocket)
{
    // The last member of a reply makes the server close the connection after sending the bytes.
    // The two EOF greetings differ in where the end falls: before any byte, and in the middle of
    // the prompt after a good 101 line.
    const struct {
        const char *name;
        reply greeting;
        reply exprange;
        int result;
    } cases[] = {
        {"closed at once", {"", delivery::whole, true}, {response({"101 ok"})}, KL_ERR_EOF},
        {"closed mid-greeting", {"101 hello\r\nkelv", delivery::whole, true}, {response({"101 ok"})}, KL_ERR_EOF},
        {"greeting without code", {response({"hello"})}, {response({"101 ok"})}, KL_ERR_RESPONSE},
        {"greeting 204", {response({"204 internal error"})}, {response({"101 ok"})}, KL_ERR_SRV_INTERNAL},
        {"exprange 201", testkit::greeting(), {response({"201 unknown command"})}, KL_ERR_SRV_UNKNOWN_COMMAND},
        {"exprange cut off", testkit::greeting(), {"101 ok\r\n", delivery::whole, true}, KL_ERR_EOF},
    };
    for (const auto &c : cases) {
        testkit::fake_server server(c.greeting, answering("exprange", c.exprange));
        kl_connection *handle = nullptr;
        const int before = open_descriptors();
        EXPECT_EQ(kl_connect(server.address().c_str(), nullptr, &handle, 0), c.result) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
        EXPECT_TRUE(descriptors_return_to(before)) << c.name;
        // Exprange is expected only after a complete, successful greeting. "closed mid-greeting"
        // starts with 101 but closes, so nothing is sent; "exprange 201" has a good greeting, so
        // exprange arrives. In neither case does a quit follow, since the connect failed.
        const bool greeted = c.greeting.bytes.starts_with("101") && !c.greeting.close_after;
        EXPECT_EQ(server.received(), greeted ? lines{"exprange\r\n"} : lines{}) << c.name;
    }
}

// The first line whose code is a success or a known server error decides, and later ones are not
// looked at: 101 before 209 is KL_OK, 209 before 101 is the error. Lines with other codes, such as
// 303 or 206, are passed over, and a response with no deciding line is KL_ERR_RESPONSE.
TEST(Response, IsJudgedByItsFirstSuccessOrServerErrorLine)
{
    // The code is read as a number: leading blanks, one plus sign and any zeros are allowed, and
    // it may run straight into text, as in "0105done". All its digits count, so 1010 and 3101 are
    // not 101. 4294967397 is 2^32 + 101 and would become 101 if it wrapped in 32 bits.
    const struct {
        std::string bytes;
        int result;
    } cases[] = {
        {"kelvaron> ", KL_ERR_RESPONSE},
        {response({"303 n1: on"}), KL_ERR_RESPONSE},
        {response({"206 neither"}), KL_ERR_RESPONSE},
        {response({"207 x", "212 y", "307 n1", "hello 101"}), KL_ERR_RESPONSE},
        {response({"101 done", "209 no such nodes"}), KL_OK},
        {response({"209 no such nodes", "101 done"}), KL_ERR_SRV_NO_SUCH_NODES},
        {response({"303 n1: on", "  \t210 errors", "101 done"}), KL_ERR_SRV_COMMAND_ERRORS},
        {response({"1 done"}), KL_OK},
        {response({"+102"}), KL_OK},
        {response({"0105done"}), KL_OK},
        {response({"00000000000000101 many zeros"}), KL_OK},
        {response({"1010 four digits", "+-101", "+ 101", "3101"}), KL_ERR_RESPONSE},
        {response({"-101 negative"}), KL_ERR_RESPONSE},
        {response({"4294967397 too large"}), KL_ERR_RESPONSE},
        {response({"100 not a success", "106 nor this", "213 not implemented"}), KL_ERR_SRV_NOT_IMPLEMENTED},
        {"x\n101 LF alone\r\nkelvaron> ", KL_ERR_RESPONSE},  // no line end before the code
        {"x\r101 CR alone\r\nkelvaron> ", KL_ERR_RESPONSE},
        {"x\r\n101 after\r\nkelvaron> ", KL_OK},
    };
    for (const auto &c : cases) {
        // A new connection for each case, so a response read wrongly cannot spoil the next case.
        connected client(answering("on n1", {c.bytes}));
        EXPECT_EQ(kl_node_on(client.handle, "n1"), c.result) << c.bytes;
        // The next request is answered in step: the whole response was read.
        EXPECT_EQ(kl_node_on(client.handle, "n1"), c.result) << c.bytes;
    }
}

TEST(Response, LinesAreTheSameHoweverTheyArrive)
{
    // Lines end at CR LF only; a prompt after other bytes of its line ends
    // nothing.
    const std::string bytes = "303 n1: on\r\n303 1a\r2b\n3: off\r\n101 done\r\nx kelvaron> \r\nkelvaron> ";
    // The same bytes in different pieces must give the same lines, even when a CR LF or the prompt
    // is split between two reads.
    for (delivery how : {delivery::whole, delivery::byte_per_write, delivery::split_crlf, delivery::split_prompt}) {
        connected client(answering("status n[1-2]", {bytes, how}));
        // The second name keeps its bare CR and LF, as neither ends a line, and its state follows
        // the colon after the 3. The line "x kelvaron> " has no code and adds nothing.
        EXPECT_EQ(statuses(client.handle, "n[1-2]"), (lines{"n1 on", "1a\r2b\n3 off"})) << static_cast<int>(how);
        // Had the prompt after the x ended the first response, the bytes left over would be taken
        // for the answer to this request.
        EXPECT_EQ(statuses(client.handle, "n[1-2]"), (lines{"n1 on", "1a\r2b\n3 off"})) << "in step";
    }
}

TEST(Response, APromptWithBytesAfterItDoesNotEndTheResponse)
{
    // The bytes "kelvaron> 303 b: on" form one line that starts with the prompt and not with a
    // code, so b is not reported. Only c has a line of its own, before the prompt that really ends
    // the response.
    connected client(answering("status b,c", {"101 a\r\nkelvaron> 303 b: on\r\n303 c: off\r\nkelvaron> "}));
    EXPECT_EQ(statuses(client.handle, "b,c"), lines{"c off"});
    EXPECT_EQ(statuses(client.handle, "b,c"), lines{"c off"});
}

TEST(Response, LargeResponsesAreReadWhole)
{
    // Filler lines padded so that the whole response has exactly size bytes,
    // its last line alone longer than the first receive buffer.
    for (std::size_t size : {131071u, 131072u, 131073u, 400000u}) {
        const std::string tail = "101 done\r\nkelvaron> ";
        std::string bytes;
        int count = 0;
        // Short lines are added until fewer than 70000 bytes remain besides the tail; the padded
        // line then takes up the rest.
        while (bytes.size() + tail.size() + 70000 <= size) {
            bytes += "307 filler\r\n";
            ++count;
        }
        // The 7 is "307 x" and the CR LF. For size 131071 there are 5088 short lines, 61056 bytes;
        // with the 20 bytes of the tail this leaves 69988 for the filler.
        const std::size_t filler = size - bytes.size() - tail.size() - 7;
        bytes.append("307 x").append(filler, 'y').append("\r\n");
        bytes += tail;
        ASSERT_EQ(bytes.size(), size);
        connected client(answering("nodes", {bytes}));
        kl_node_iterator *it = nullptr;
        ASSERT_EQ(kl_node_iterator_create(client.handle, &it), KL_OK) << size;
        int names = 0;
        const char *last = nullptr;
        for (const char *name; (name = kl_node_next(it)) != nullptr; ++names)
            last = name;
        // One name for each short line and one for the padded line.
        EXPECT_EQ(names, count + 1) << size;
        ASSERT_NE(last, nullptr);
        // The padded name is the x and the filler after it, 69989 characters for size 131071; a
        // shorter one would mean that a long line was cut.
        EXPECT_EQ(std::strlen(last), std::min<std::size_t>(filler + 1, 131071)) << size;
        kl_node_iterator_destroy(it);
    }
}

TEST(Command, ArgumentWithLineBreakOrTooLongIsRefusedUnsent)
{
    connected client(testkit::answers({}));
    // A command may have 131069 bytes before its CR LF, 131071 with it. "on " takes three, which
    // leaves 131066 for the argument.
    const std::size_t longest = 131069 - std::strlen("on ");
    EXPECT_EQ(kl_node_on(client.handle, "n1\r\nquit"), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_node_on(client.handle, "n1\n"), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_node_on(client.handle, "\rn1"), KL_ERR_ARGUMENT);
    EXPECT_EQ(kl_node_on(client.handle, std::string(longest + 1, 'n').c_str()), KL_ERR_ARGUMENT);
    EXPECT_TRUE(client.sent().empty());
    // The longest argument is accepted: "unknown command" is the server's own answer, so the line
    // did go out. The comparison below shows it arrived whole, with nothing from the refused calls
    // before it.
    EXPECT_EQ(kl_node_on(client.handle, std::string(longest, 'n').c_str()), KL_ERR_SRV_UNKNOWN_COMMAND);
    EXPECT_EQ(client.sent(), lines{"on " + std::string(longest, 'n') + "\r\n"});
}

TEST(Command, AfterTheServerHasGoneWritesFailWithoutSignal)
{
    // The server closes right after answering exprange.
    testkit::fake_server server(testkit::greeting(), answering("exprange", {response({"101 ok"}), delivery::whole, true}));
    const int before = open_descriptors();
    kl_connection *handle = nullptr;
    ASSERT_EQ(kl_connect(server.address().c_str(), nullptr, &handle, 0), KL_OK);
    // The first request finds the end (or a failed write); every later one
    // is refused without sending.
    const int result = kl_node_off(handle, "n1");
    // Which of the two it is depends on whether the server's close is noticed when reading or
    // makes the write fail. Writing to a closed connection can raise SIGPIPE, whose default action
    // ends the process, so getting this far shows that none was delivered.
    EXPECT_TRUE(result == KL_ERR_EOF || result == KL_ERR_SYSTEM) << result;
    EXPECT_EQ(kl_node_off(handle, "n1"), KL_ERR_CLOSED);
    kl_disconnect(handle);  // still closes and frees
    EXPECT_TRUE(descriptors_return_to(before));
}

TEST(Disconnect, NullDoesNothing)
{
    // There is nothing to compare; the test passes if the call returns.
    kl_disconnect(nullptr);
}

TEST(Strerror, MessagesAndBuffer)
{
    // The numbers are written out so that a changed constant shows up here. KL_ERR_SYSTEM is left
    // to the end of the test, because its text depends on errno.
    const struct {
        int code;
        const char *message;
    } messages[] = {
        {0, "success"},
        {2, "failed to get address info for server"},
        {3, "connect failed"},
        {4, "out of memory"},
        {5, "bad server handle"},
        {6, "bad argument"},
        {7, "received unexpected EOF from server"},
        {8, "unexpected response from server"},
        {9, "timed out"},
        {10, "response too large"},
        {11, "in progress"},
        {12, "request in progress"},
        {13, "connection closed after an earlier failure"},
        {201, "server: unknown command"},
        {202, "server: parse error"},
        {203, "server: command too long"},
        {204, "server: internal error"},
        {205, "server: hostlist error"},
        {208, "server: command in progress"},
        {209, "server: no such nodes"},
        {210, "server: command completed with errors"},
        {211, "server: query completed with errors"},
        {213, "server: not implemented by device"},
    };
    for (const auto &m : messages) {
        char buf[64];
        EXPECT_STREQ(kl_strerror(m.code, buf, sizeof buf), m.message);
    }

    char buf[12];
    std::memset(buf, 'x', sizeof buf);
    // With room for 8, "connect failed" is cut to the 7 characters of "connect" and a terminating
    // zero. The last four bytes lie beyond the length given and must keep their x.
    EXPECT_EQ(kl_strerror(3, buf, 8), buf);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("connect\0xxxx", 12));

    std::memset(buf, 'x', sizeof buf);
    kl_strerror(0, buf, sizeof buf);
    // A message shorter than the buffer is followed by zeros up to the length given, as strncpy
    // does: 7 characters of "success" and 5 zeros make 12.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("success\0\0\0\0\0", 12));

    // A code without a message, including the gaps 206, 207 and 212 among the server's, leaves the
    // buffer as it was, without even a terminating zero. A caller who may pass such a code has to
    // fill the buffer first, as typed() does with its empty message.
    for (int code : {14, 206, 207, 212, -1, 100}) {
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(kl_strerror(code, buf, sizeof buf), buf);
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(12, 'x')) << code;
    }
    // A length of zero or less leaves no room even for the terminating zero, so nothing is
    // written.
    for (int len : {0, -5}) {
        std::memset(buf, 'x', sizeof buf);
        kl_strerror(0, buf, len);
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(12, 'x'));
    }

    errno = ECONNRESET;
    char text[128];
    EXPECT_STREQ(kl_strerror(KL_ERR_SYSTEM, text, sizeof text), std::strerror(ECONNRESET));
    // Fetching the message must not disturb errno, so the caller can still examine it afterwards.
    EXPECT_EQ(errno, ECONNRESET);
}

}  // namespace
}  // namespace kelvaron::test
