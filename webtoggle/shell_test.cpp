// SPDX-License-Identifier: MIT
// Unit tests of the request URL join, the put reader and the trace writer.
#include "shell.h"

#include <gtest/gtest.h>
#include <string>

#include "capture.h"
#include "mem.h"

namespace {

using namespace webtoggle;

TEST(MakeUrl, JoinsBaseAndPathWithExactlyOneSlash)
{
    const struct {
        const char *base, *path, *url;
    } cases[] = {
        {"http://dev", "outlets/1", "http://dev/outlets/1"},
        {"http://dev/", "/outlets", "http://dev///outlets"},  // both slashes kept
        {"http://dev", "a b%20?x", "http://dev/a b%20?x"},     // nothing escaped
        {nullptr, "http://other/x", "http://other/x"},          // the path is the URL
        {"http://dev", nullptr, "http://dev"},
        {nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        char *base_url = c.base ? support::mem_strdup(c.base) : nullptr;
        char *url = make_url(base_url, c.path);
        if (c.url == nullptr) {
            EXPECT_EQ(url, nullptr);
        } else {
            ASSERT_NE(url, nullptr) << c.url;
            EXPECT_STREQ(url, c.url);
            EXPECT_NE(url, base_url);  // always a copy of its own
        }
        support::mem_free(url);
        support::mem_free(base_url);
    }
}

// Feeds the body to put_read in buffers of the given size, as libcurl does.
std::string upload_in_pieces(const char *body, std::size_t size, std::size_t nitems, int *calls)
{
    char *exact = support::mem_strdup(body);  // exact size: a read past its end shows under ASan
    upload_cursor cursor{exact, 0};
    std::string got;
    *calls = 0;
    for (;;) {
        std::string buffer(size * nitems + 8, '#');
        const std::size_t n = put_read(buffer.data(), size, nitems, &cursor);
        ++*calls;
        EXPECT_LE(n, size * nitems);
        EXPECT_EQ(buffer.substr(n), std::string(buffer.size() - n, '#')) << "written past the count";
        if (n == 0)
            break;
        got.append(buffer, 0, n);
        if (*calls > 100)
            break;
    }
    EXPECT_EQ(cursor.offset, static_cast<std::int32_t>(got.size()));
    support::mem_free(exact);
    return got;
}

TEST(PutRead, HandsOverTheWholeBodyAndNothingBeyondIt)
{
    const struct {
        const char *body;
        std::size_t size, nitems;
        int calls;  // including the final call that returns 0
    } cases[] = {
        {"abcdefghij", 1, 4, 4},    // 4 + 4 + 2 + 0
        {"abcdefghij", 1, 10, 2},   // exactly the buffer
        {"abcdefghij", 2, 5, 2},    // size times nitems
        {"abcdefghij", 1, 16384, 2},
        {"x", 1, 1, 2},
    };
    for (const auto &c : cases) {
        int calls = 0;
        EXPECT_EQ(upload_in_pieces(c.body, c.size, c.nitems, &calls), c.body);
        EXPECT_EQ(calls, c.calls) << c.body << " in " << c.size * c.nitems;
    }
}

std::string traced(curl_infotype type, std::string_view data)
{
    std::string copy(data);
    int result = -1;
    const std::string out = testkit::capture([&] { result = trace(nullptr, type, copy.data(), copy.size(), stdout); }).out;
    EXPECT_EQ(result, 0);
    return out;
}

TEST(Trace, KeepsLibcurlsFormAndMasksCredentials)
{
    const struct {
        curl_infotype type;
        std::string_view in, out;
    } cases[] = {
        {CURLINFO_TEXT, "Connected to host\n", "* Connected to host\n"},
        {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n", "< HTTP/1.1 200 OK\r\n"},
        {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nHost: d\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\nAccept: */*\r\n\r\n",
         "> GET / HTTP/1.1\r\nHost: d\r\nAuthorization: ***\r\nAccept: */*\r\n\r\n"},
        {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nauthorization:Bearer t0k3n\r\nPROXY-AUTHORIZATION: Basic Zm9v\r\n\r\n",
         "> GET / HTTP/1.1\r\nauthorization: ***\r\nPROXY-AUTHORIZATION: ***\r\n\r\n"},
        {CURLINFO_HEADER_IN, "Authorization: secret\n", "< Authorization: ***\n"},
        {CURLINFO_HEADER_OUT, "X-Authorization: kept\r\n", "> X-Authorization: kept\r\n"},
        {CURLINFO_TEXT, "Uses proxy env variable http_proxy == 'http://user:PASSWORD@127.0.0.1:3128'\n",
         "* Uses proxy env variable http_proxy == 'http://user:***@127.0.0.1:3128'\n"},
        {CURLINFO_TEXT, "a https://u:p@s:s@h/x b ftp://v:pa/ss@k:21\n", "* a https://u:***@h/x b ftp://v:***@k:21\n"},
        {CURLINFO_TEXT, "http://user@host/ http://host:80/x x:// ://\n",
         "* http://user@host/ http://host:80/x x:// ://\n"},
        {CURLINFO_HEADER_IN, "Location: http://a:b@host/\r\n", "< Location: http://a:***@host/\r\n"},
        {CURLINFO_HEADER_OUT, "Authorization : Basic Zm9v\r\nproxy-authorization\t:x\r\n",
         "> Authorization : ***\r\nproxy-authorization\t: ***\r\n"},
        {CURLINFO_TEXT, "h2h3 [authorization: Basic YWRtaW46czNjcmV0]\n", "* h2h3 [authorization: ***]\n"},
        {CURLINFO_TEXT, "[HTTP/2] [1] [Proxy-Authorization: a]b] c]\r\n", "* [HTTP/2] [1] [Proxy-Authorization: ***]\r\n"},
        {CURLINFO_TEXT, "h2h3 [ authorization : Bearer x\n", "* h2h3 [ authorization : ***\n"},  // no "]": all of it
        {CURLINFO_TEXT, "h2h3 [:path: /u:p@x] [authorization: t]\n", "* h2h3 [:path: /u:p@x] [authorization: ***]\n"},
        {CURLINFO_TEXT, "h2h3 [x-authorization: kept] [authorization]\n", "* h2h3 [x-authorization: kept] [authorization]\n"},
        {CURLINFO_DATA_IN, "body", ""},
        {CURLINFO_DATA_OUT, "on", ""},
        {CURLINFO_SSL_DATA_OUT, "\x16\x03", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(traced(c.type, c.in), c.out) << c.in;
}

TEST(PutSeek, RewindsTheBodyForAResend)
{
    char body[] = "abcdef";
    upload_cursor cursor{body, 0};
    char buf[16];
    EXPECT_EQ(put_read(buf, 1, sizeof buf, &cursor), 6u);
    EXPECT_EQ(put_seek(&cursor, 0, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(put_read(buf, 1, sizeof buf, &cursor), 6u);
    EXPECT_EQ(put_seek(&cursor, 4, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(put_read(buf, 1, sizeof buf, &cursor), 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    const std::pair<curl_off_t, int> refused[] = {{7, SEEK_SET}, {-1, SEEK_SET}, {0, SEEK_CUR}, {0, SEEK_END}};
    for (const auto &[offset, origin] : refused)
        EXPECT_EQ(put_seek(&cursor, offset, origin), CURL_SEEKFUNC_CANTSEEK) << offset << " " << origin;
    EXPECT_EQ(cursor.offset, 6);
}


TEST(LogUrl, LeavesOutCredentialsAndSecretQueryValues)
{
    const struct {
        const char *url, *logged;
    } cases[] = {
        {"http://dev/a", "http://dev/a"},
        {"http://admin:s3cret@dev:8080/a", "http://dev:8080/a"},
        {"https://admin@dev/a@b", "https://dev/a@b"},  // an "@" in the path is no user's
        {"http://dev/a?token=t0k&x=1&password=pw&pass=p&passive=1", "http://dev/a?token=&x=1&password=&pass=&passive=1"},
        {"http://dev/a?TOKEN=t0k#frag?token=x", "http://dev/a?TOKEN=#frag?token=x"},
        {"http://dev/a?token", "http://dev/a?token"},
        {"http://dev/a#x?pass=p", "http://dev/a#x?pass=p"},  // a fragment, no query
        {"dev/a?pass=p&", "dev/a?pass=&"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char *logged = log_url(c.url);
        EXPECT_STREQ(logged, c.logged) << c.url;
        support::mem_free(logged);
    }
}
}  // namespace
