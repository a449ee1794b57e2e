// SPDX-License-Identifier: MIT
// The webtoggle program driven as a controlling program drives it: through
// pipes, waiting for each prompt, against the stand-in device on loopback.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "http_device.h"
#include "test_shell.h"
#include "tls_certs.h"

namespace {

using namespace std::string_literals;
using namespace webtoggle_test;

const std::string help_text = "Valid commands are:\n"
                              "  auth user:passwd\n"
                              "  seturl url\n"
                              "  setheader string\n"
                              "  cookies <enable|disable>\n"
                              "  get [url]\n"
                              "  post [url] <string data>\n"
                              "  put [url] <string data>\n"
                              "  addheader string\n"
                              "  json <enable|disable>\n"
                              "  patch [url] <string data>\n"
                              "  delete [url]\n"
                              "  login [url] user:passwd\n"
                              "  logout\n";
const std::string hint = "type \"help\" for a list of commands\n";

std::string repeat(std::string s, int n)
{
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

TEST(Webtoggle, CommandLineMisusePrintsUsageAndStartsNothing)
{
    const std::string prog = WEBTOGGLE_PATH;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"extra"}, usage},
        {{"extra", "--url", "http://dev"}, usage},
        {{"--url", "http://dev", "extra"}, usage},
        {{"--", "--cookies"}, usage},
        {{"--bogus"}, prog + ": unrecognized option '--bogus'\n" + usage},
        {{"-x"}, prog + ": invalid option -- 'x'\n" + usage},
        {{"--url"}, prog + ": option '--url' requires an argument\n" + usage},
        {{"-H"}, prog + ": option requires an argument -- 'H'\n" + usage},
        {{"--cookies=yes"}, prog + ": option '--cookies' doesn't allow an argument\n" + usage},
        {{"--cacert"}, prog + ": option '--cacert' requires an argument\n" + usage},
        {{"--url", "u", "--pinnedpubkey"}, prog + ": option '--pinnedpubkey' requires an argument\n" + usage},
        {{"--cert"}, prog + ": option '--cert' requires an argument\n" + usage},
        {{"--key"}, prog + ": option '--key' requires an argument\n" + usage},
        {{"--digest=md5"}, prog + ": option '--digest' doesn't allow an argument\n" + usage},
        {{"--legacy-tls=1"}, prog + ": option '--legacy-tls' doesn't allow an argument\n" + usage},
        {{"--help=all"}, prog + ": option '--help' doesn't allow an argument\n" + usage},
        {{"-h"}, prog + ": invalid option -- 'h'\n" + usage},
        {{"--bogus", "--help"}, prog + ": unrecognized option '--bogus'\n" + usage},  // misuse comes first
    };
    for (const auto &c : cases) {
        const auto t = webtoggle(c.args, "help\n");
        EXPECT_EQ(t.out, "") << c.args[0];
        EXPECT_EQ(t.err, c.err) << c.args[0];
        EXPECT_EQ(t.status, 1) << c.args[0];
    }
    EXPECT_EQ(usage.size(), 59u);
}

TEST(Webtoggle, AcceptsEveryOptionAndTheirLongForms)
{
    const std::vector<std::string> cases[] = {
        {}, {"-v"}, {"--verbose"}, {"-c"}, {"--cookies"}, {"-u", "http://dev"}, {"--url=http://dev"},
        {"-H", "X-A: 1 2", "--header", "X-B: 3"}, {"-c", "-v", "-u", "a", "-u", "b"},
        {"--cacert", "/nonexistent", "--pinnedpubkey=sha256//x"}, {"--cacert="},
        {"--digest", "--anyauth", "--location", "--legacy-tls", "--cert", "/nonexistent", "--key=/nonexistent"},
    };
    for (const auto &args : cases) {
        const auto t = webtoggle(args, "");
        EXPECT_EQ(t.out, prompt);
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 0);
    }
}

TEST(Webtoggle, HelpQuitAndTheHint)
{
    const auto t = webtoggle({}, "help me please\n\n  \t \nHELP\nQuit\nnope\n   help   \nquit now\nhelp\n");
    const std::string p(prompt);
    EXPECT_EQ(t.out, p + help_text + p + p + p + hint + p + hint + p + hint + p + help_text + p);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

TEST(Webtoggle, EndOfInputAnywhereEndsWithThePromptAndStatusZero)
{
    const std::string p(prompt);
    const struct {
        std::string input, out;
    } cases[] = {
        {"", p},
        {"\n", p + p},
        {"help", p + help_text + p},  // a last line without a line end is performed
        {"get", p + "Nothing to get!\n" + p},
        {"post x", p + "Nothing to post!\n" + p},
        {"bogus\nhel", p + hint + p + hint + p},
    };
    for (const auto &c : cases) {
        const auto t = webtoggle({}, c.input);
        EXPECT_EQ(t.out, c.out) << c.input;
        EXPECT_EQ(t.status, 0) << c.input;
    }
}

TEST(Webtoggle, OddBytesOnInputSplitOnlyAtWhiteSpace)
{
    const std::string p(prompt);
    const struct {
        std::string input, out;
    } cases[] = {
        {"help\r\n", help_text},
        {"\thelp\t\v\f\n", help_text},
        {"\x80\xff\n", hint},
        {"help\xa0\n", hint},  // 0xA0 is a word byte, not a blank
        {"he\0lp\n"s, hint},   // the line ends at the NUL
        {"help\0 bogus\n"s, help_text},
        {"\0\n"s, ""},
    };
    for (const auto &c : cases) {
        const auto t = webtoggle({}, c.input);
        EXPECT_EQ(t.out, p + c.out + p);
        EXPECT_EQ(t.status, 0);
    }
}

TEST(Webtoggle, NothingToGetPostOrPutWithoutAUrl)
{
    shell sh({});
    EXPECT_EQ(sh("get"), "Nothing to get!\n");
    EXPECT_EQ(sh("post"), "Nothing to post!\n");
    EXPECT_EQ(sh("post on"), "Nothing to post!\n");
    EXPECT_EQ(sh("put"), "Nothing to put!\n");
    EXPECT_EQ(sh("put on"), "Nothing to put!\n");
    EXPECT_EQ(sh.err(), "");
}

TEST(Webtoggle, GetJoinsBaseUrlAndPath)
{
    testkit::http_device dev;
    shell sh({"--url", dev.url("/base")});
    EXPECT_EQ(sh("get"), "GET /base\n");
    EXPECT_EQ(sh("get outlets"), "GET /base/outlets\n");
    EXPECT_EQ(sh("get /x/"), "GET /base//x/\n");
    shell bare({});
    EXPECT_EQ(bare("get " + dev.url("/whole")), "GET /whole\n");
    EXPECT_EQ(sh.err() + bare.err(), "");
    EXPECT_EQ(dev.requests().size(), 4u);
}

TEST(Webtoggle, PostAndPutChooseUrlAndBodyAlike)
{
    testkit::http_device dev;
    for (const std::string verb : {"post", "put"}) {
        const std::string method = verb == "post" ? "POST" : "PUT";
        shell sh({"--url", dev.url("/base")});
        EXPECT_EQ(sh(verb + " on"), method + " /base\n");
        EXPECT_EQ(sh(verb + " outlets/1 off ignored"), method + " /base/outlets/1\n");
        shell bare({});
        EXPECT_EQ(bare(verb + " " + dev.url("/whole") + " body"), method + " /whole\n");
        EXPECT_EQ(sh.err() + bare.err(), "");
    }
    const auto got = dev.requests();
    ASSERT_EQ(got.size(), 6u);
    const char *bodies[] = {"on", "off", "body"};
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string body = bodies[i % 3];
        EXPECT_EQ(got[i].body, body);
        ASSERT_NE(got[i].header("Content-Length"), nullptr);  // announced, not chunked
        EXPECT_EQ(*got[i].header("Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(got[i].header("Transfer-Encoding"), nullptr);
    }
}

// A get, put or delete goes on the kept connection; a post or patch on a new
// one, where libcurl never sends it a second time (see WebtoggleFaults).
TEST(Webtoggle, EveryRequestHasTheMethodOfItsCommand)
{
    testkit::http_device dev;
    shell sh({"--url", dev.url()});
    EXPECT_EQ(sh("put outlets/1 on"), "outlet 1: on\n");
    EXPECT_EQ(sh("get a"), "GET /a\n");
    EXPECT_EQ(sh("post outlets/2 on"), "outlet 2: on\n");
    EXPECT_EQ(sh("get b"), "GET /b\n");
    EXPECT_EQ(sh("put outlets/1 off"), "outlet 1: off\n");
    EXPECT_EQ(sh("post c x"), "POST /c\n");
    EXPECT_EQ(sh("get outlets"), "outlet 1: off\noutlet 2: on\noutlet 3: off\noutlet 4: off\n");
    EXPECT_EQ(sh("patch d x"), "PATCH /d\n");
    EXPECT_EQ(sh("delete e"), "DELETE /e\n");
    EXPECT_EQ(sh("get f"), "GET /f\n");
    const auto got = dev.requests();
    ASSERT_EQ(got.size(), 10u);
    const char *methods[] = {"PUT", "GET", "POST", "GET", "PUT", "POST", "GET", "PATCH", "DELETE", "GET"};
    std::set<int> connections{got[0].client_port};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].method, methods[i]) << i;
        const bool fresh = got[i].method == "POST" || got[i].method == "PATCH";
        EXPECT_EQ(connections.insert(got[i].client_port).second, fresh && i > 0)
            << (fresh ? "a post or patch on a kept connection at " : "connection not reused at ") << i;
        if (got[i].method == "PATCH") {
            EXPECT_EQ(got[i].body, "x");
        }
        if (got[i].method == "GET" || got[i].method == "DELETE") {
            EXPECT_EQ(got[i].body, "");
            EXPECT_EQ(got[i].header("Content-Length"), nullptr);
        }
    }
}

TEST(Webtoggle, PutAsksForNoContinueAndIsSentAgainOnANewConnection)
{
    testkit::http_device dev;
    shell sh({"--url", dev.url()});
    EXPECT_EQ(sh("put outlets/1 on"), "outlet 1: on\n");
    EXPECT_EQ(sh("get drop-next"), "dropping the next request\n");
    EXPECT_EQ(sh("put outlets/1 off"), "outlet 1: off\n");  // read, dropped, sent again
    EXPECT_EQ(sh("setheader X-Kept:yes"), "");
    EXPECT_EQ(sh("put outlets/2 on"), "outlet 2: on\n");
    EXPECT_EQ(sh("get a"), "GET /a\n");
    EXPECT_EQ(sh("setheader Expect:100-continue"), "");  // the user's own choice is sent
    EXPECT_EQ(sh("put outlets/3 on"), "outlet 3: on\n");
    EXPECT_EQ(sh.err(), "");

    const auto got = dev.requests();
    ASSERT_EQ(got.size(), 7u);
    const char *paths[] = {"/outlets/1", "/drop-next", "/outlets/1", "/outlets/1", "/outlets/2", "/a", "/outlets/3"};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].path, paths[i]) << i;
        if (i < 6) {
            EXPECT_EQ(got[i].header("Expect"), nullptr) << i;
        }
    }
    EXPECT_EQ(got[2].client_port, got[1].client_port);  // the kept connection, closed on it
    EXPECT_NE(got[3].client_port, got[2].client_port);  // then a new one
    EXPECT_EQ(got[3].body, "off");
    EXPECT_EQ(*got[3].header("Content-Length"), "3");
    EXPECT_EQ(*got[4].header("X-Kept"), "yes");
    EXPECT_EQ(*got[5].header("X-Kept"), "yes");
    EXPECT_EQ(*got[6].header("Expect"), "100-continue");
}

TEST(Webtoggle, AuthSetsBasicCredentialsForEveryLaterRequest)
{
    testkit::http_device dev("admin:s3cret");
    shell sh({"--url", dev.url()});
    EXPECT_EQ(sh("get outlets/1"), "Error: The requested URL returned error: 401\n");
    EXPECT_EQ(sh("auth"), "Usage: auth user:passwd\n");
    EXPECT_EQ(sh("auth admin:s3cret"), "");
    EXPECT_EQ(sh("get outlets/1"), "outlet 1: off\n");
    EXPECT_EQ(sh("auth"), "Usage: auth user:passwd\n");  // keeps the credentials
    EXPECT_EQ(sh("post outlets/1 on"), "outlet 1: on\n");
    EXPECT_EQ(sh("auth admin:wrong"), "");
    EXPECT_EQ(sh("get outlets/1"), "Error: The requested URL returned error: 401\n");
    EXPECT_EQ(sh.err(), "");

    const auto got = dev.requests();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].header("Authorization"), nullptr);
    for (int i : {1, 2})
        EXPECT_EQ(*got[i].header("Authorization"), "Basic YWRtaW46czNjcmV0");
    EXPECT_EQ(*got[3].header("Authorization"), "Basic YWRtaW46d3Jvbmc=");
}

TEST(Webtoggle, VerboseTraceShowsTheExchangeButNoCredentials)
{
    testkit::http_device dev("admin:s3cret");
    shell sh({"--verbose", "--url", dev.url()});
    EXPECT_EQ(sh("auth admin:s3cret"), "");
    EXPECT_EQ(sh("setheader Proxy-Authorization:Basic cHJveHk6cDQ1NQ=="), "");
    EXPECT_EQ(sh("get outlets/3"), "outlet 3: off\n");
    const std::string trace = sh.err();
    for (const char *shown : {"* Connected to 127.0.0.1", "> GET /outlets/3 HTTP/1.1\r\n", "\r\nAuthorization: ***\r\n",
                              "\r\nProxy-Authorization: ***\r\n", "< HTTP/1.1 200 OK\r\n", "< Content-Length: 14\r\n"})
        EXPECT_NE(trace.find(shown), std::string::npos) << shown << " not in:\n" << trace;
    for (const char *secret : {"s3cret", "YWRtaW46czNjcmV0", "cHJveHk6cDQ1NQ==", "outlet 3"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in:\n" << trace;
    EXPECT_EQ(*dev.requests().at(0).header("Authorization"), "Basic YWRtaW46czNjcmV0");
}

// The proxy variable as a URL, and in the form without a scheme that libcurl
// also takes.
class ProxyVariable : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Webtoggle, ProxyVariable, testing::Values("http://", ""));

TEST_P(ProxyVariable, VerboseTraceShowsNoPasswordOfAProxyUrlOrOfAuth)
{
    testkit::http_device proxy;  // answers every request, whatever its URL
    const std::string proxy_url = GetParam() + "pxuser:pxPASS@127.0.0.1:" + std::to_string(proxy.port());
    shell sh({"--verbose", "--url", "http://127.0.0.1:9/strip"}, WEBTOGGLE_PATH,
             {"http_proxy=" + proxy_url, "no_proxy=", "NO_PROXY="});
    std::string out = sh("auth admin:s3cret");
    out += sh("get outlets/1");
    out += sh("put outlets/1 on");
    const std::string err = sh.err();
    EXPECT_EQ(out, "GET http://127.0.0.1:9/strip/outlets/1\nPUT http://127.0.0.1:9/strip/outlets/1\n");
    EXPECT_NE(err.find("http_proxy == '" + GetParam() + "pxuser:***@127.0.0.1:" + std::to_string(proxy.port()) + "'\n"),
              std::string::npos)
        << err;
    for (const char *secret : {"pxPASS", "cHh1c2VyOnB4UEFTUw==", "cHhQQVNT", "s3cret", "YWRtaW46czNjcmV0"}) {
        EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in:\n" << err;
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }
    // The credentials went where they belong.
    const auto got = proxy.requests();
    ASSERT_EQ(got.size(), 2u);
    for (const auto &r : got) {
        EXPECT_EQ(*r.header("Proxy-Authorization"), "Basic cHh1c2VyOnB4UEFTUw==");
        EXPECT_EQ(*r.header("Authorization"), "Basic YWRtaW46czNjcmV0");
    }
}

TEST(Webtoggle, HttpsDeviceTrustedByItsOwnCertificateOrKeyOnly)
{
    const auto &certs = testkit::tls_certs::get();
    const testkit::http_device signed_dev({}, 0, certs.path("device.pem"));  // by the local CA, for 127.0.0.1
    const testkit::http_device self_dev({}, 0, certs.path("selfsigned.pem"));  // for another name
    const std::string ca = certs.path("ca.pem");
    const std::string ok = "GET /x\n", self_signed = "Error: SSL certificate problem: self-signed certificate\n",
                      mismatch = "Error: SSL: public key does not match pinned public key\n";
    const struct {
        const testkit::http_device &dev;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {signed_dev, {}, "Error: SSL certificate problem: unable to get local issuer certificate\n"},
        {self_dev, {}, self_signed},
        {signed_dev, {"--cacert", ca}, ok},
        {signed_dev, {"--cacert=/nonexistent", "--cacert", ca}, ok},
        {self_dev, {"--cacert", ca}, self_signed},
        {self_dev, {"--cacert", certs.path("selfsigned.crt")},  // the name is still checked
         "Error: SSL: no alternative certificate subject name matches target host name '127.0.0.1'\n"},
        {signed_dev, {"--cacert", "/nonexistent"}, "Error: error setting certificate file: /nonexistent\n"},
        {signed_dev, {"--cacert", ""}, "Error: error setting certificate file: \n"},
        {self_dev, {"--pinnedpubkey", certs.pin("selfsigned")}, ok},
        {self_dev, {"--pinnedpubkey=" + certs.pin("device") + ";" + certs.pin("selfsigned")}, ok},
        {self_dev, {"--pinnedpubkey", certs.path("selfsigned.pub.pem")}, ok},
        {self_dev, {"--pinnedpubkey", certs.path("selfsigned.pub.der")}, ok},
        {self_dev, {"--cacert", ca, "--pinnedpubkey", certs.pin("selfsigned")}, ok},
        {signed_dev, {"--cacert", ca, "--pinnedpubkey", certs.pin("selfsigned")}, mismatch},  // the pin decides
        {self_dev, {"--pinnedpubkey", certs.pin("device")}, mismatch},
        {self_dev, {"--pinnedpubkey", certs.pin("selfsigned"), "--pinnedpubkey", certs.pin("device")}, mismatch},
        {self_dev, {"--pinnedpubkey", certs.path("device.pub.der")}, mismatch},
        {self_dev, {"--pinnedpubkey", ""}, mismatch},
        {self_dev, {"--pinnedpubkey", "sha256//"}, mismatch},
        {self_dev, {"--pinnedpubkey", "sha256//not base64!"}, mismatch},
        {self_dev, {"--pinnedpubkey", "/nonexistent"}, mismatch},
    };
    std::size_t expected_signed = 0, expected_self = 0;
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--url", c.dev.url()});
        shell sh(args);
        const std::string where = args[0] + " " + (args.size() > 3 ? args[1] + " " + args[2] : args[1]);
        EXPECT_EQ(sh("get x"), c.out) << where;
        EXPECT_EQ(sh("get x"), c.out) << where;  // each transfer, and the shell goes on
        EXPECT_EQ(sh.err(), "") << where;
        if (c.out == ok)
            (&c.dev == &signed_dev ? expected_signed : expected_self) += 2;
        // A device that is not trusted receives nothing.
        EXPECT_EQ(signed_dev.requests().size(), expected_signed) << where;
        EXPECT_EQ(self_dev.requests().size(), expected_self) << where;
    }

    // Only the file counts: libcurl's default CA folder is not searched.
    shell traced({"--verbose", "--cacert", ca, "--url", signed_dev.url()});
    EXPECT_EQ(traced("get x"), ok);
    const std::string err = traced.err();
    EXPECT_NE(err.find("*  CAfile: " + ca + "\n*  CApath: none\n"), std::string::npos) << err;
}

TEST(Webtoggle, SeturlReplacesTheBaseUrl)
{
    testkit::http_device dev;
    shell sh({"-u", dev.url("/first"), "-u", dev.url("/second")});
    EXPECT_EQ(sh("get"), "GET /second\n");
    EXPECT_EQ(sh("seturl"), "Usage: seturl http://...\n");
    EXPECT_EQ(sh("get"), "GET /second\n");
    EXPECT_EQ(sh("seturl " + dev.url("/third") + " ignored"), "");
    EXPECT_EQ(sh("get x"), "GET /third/x\n");
}

TEST(Webtoggle, OneExtraHeaderAtATime)
{
    testkit::http_device dev;
    shell sh({"-H", "X-Start: one", "--header", "X-Option: two words", "--url", dev.url()});
    EXPECT_EQ(sh("get 0"), "GET /0\n");
    EXPECT_EQ(sh("setheader X-A:1"), "");
    EXPECT_EQ(sh("setheader X-B:2 X-C:3"), "");
    EXPECT_EQ(sh("get 1"), "GET /1\n");
    EXPECT_EQ(sh("setheader"), "");
    EXPECT_EQ(sh("get 2"), "GET /2\n");
    EXPECT_EQ(sh("setheader"), "");
    EXPECT_EQ(sh("setheader X-D:4"), "");
    EXPECT_EQ(sh("post 3 on"), "POST /3\n");

    const auto got = dev.requests();
    ASSERT_EQ(got.size(), 4u);
    auto extra = [](const testkit::http_request &r) {
        std::string names;
        for (const auto &[n, v] : r.headers)
            if (n.starts_with("X-"))
                names += n + "=" + v + ";";
        return names;
    };
    EXPECT_EQ(extra(got[0]), "X-Option=two words;");
    EXPECT_EQ(extra(got[1]), "X-B=2;");
    EXPECT_EQ(extra(got[2]), "");
    EXPECT_EQ(extra(got[3]), "X-D=4;");
}

TEST(Webtoggle, CookieEngineOnAndOff)
{
    testkit::http_device dev;
    const std::string refused = "Error: The requested URL returned error: 403\n";
    shell sh({"--url", dev.url()});
    EXPECT_EQ(sh("get login"), "logged in\n");
    EXPECT_EQ(sh("get session"), refused);
    EXPECT_EQ(sh("cookies"), "Usage: cookies <enable|disable>\n");
    EXPECT_EQ(sh("cookies maybe"), "Usage: cookies <enable|disable>\n");
    EXPECT_EQ(sh("cookies EnAbLe"), "");
    EXPECT_EQ(sh("get login"), "logged in\n");
    EXPECT_EQ(sh("get session"), "session ok\n");
    EXPECT_EQ(sh("post session x"), "session ok\n");
    EXPECT_EQ(sh("cookies DISABLE"), "");
    EXPECT_EQ(sh("get session"), refused);  // the cookie was erased
    EXPECT_EQ(sh.err(), "");

    shell started_with({"--cookies", "--url", dev.url()});
    EXPECT_EQ(started_with("get login"), "logged in\n");
    EXPECT_EQ(started_with("get session"), "session ok\n");
    EXPECT_EQ(*dev.requests().back().header("Cookie"), "session=kv-4711");
}

TEST(Webtoggle, DeviceErrorsGiveOneLineAndTheShellGoesOn)
{
    testkit::http_device dev("admin:s3cret");
    shell sh({"--url", dev.url()});
    EXPECT_EQ(sh("auth admin:s3cret"), "");
    EXPECT_EQ(sh("get status/404"), "Error: The requested URL returned error: 404\n");
    EXPECT_EQ(sh("post status/500 on"), "Error: The requested URL returned error: 500\n");
    EXPECT_EQ(sh("put outlets/9 on"), "Error: The requested URL returned error: 404\n");
    EXPECT_EQ(sh("put outlets/1 maybe"), "Error: The requested URL returned error: 400\n");
    EXPECT_EQ(sh("put outlets/1 on"), "outlet 1: on\n");
    EXPECT_EQ(sh.err(), "");
    EXPECT_EQ(*dev.requests().back().header("Authorization"), "Basic YWRtaW46czNjcmV0");
}

TEST(Webtoggle, RefusedConnectionAndTimeOutLeaveTheSettingsInForce)
{
    testkit::http_device dev;
    testkit::closed_port nobody;
    shell sh({"-H", "X-Kept: yes"});
    EXPECT_EQ(sh("auth admin:s3cret"), "");
    const std::string refused = sh("get http://127.0.0.1:" + std::to_string(nobody.port) + "/x");
    EXPECT_TRUE(refused.starts_with("Error: Failed to connect to 127.0.0.1 port " + std::to_string(nobody.port)))
        << refused;
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1) << refused;
    EXPECT_TRUE(refused.ends_with("\n"));

    const std::string late = sh("get " + dev.url("/slow"));
    EXPECT_TRUE(late.starts_with("Error: Operation timed out after ")) << late;
    EXPECT_EQ(std::count(late.begin(), late.end(), '\n'), 1) << late;

    EXPECT_EQ(sh("get " + dev.url("/after")), "GET /after\n");
    const auto got = dev.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(*got[1].header("X-Kept"), "yes");
    EXPECT_EQ(*got[1].header("Authorization"), "Basic YWRtaW46czNjcmV0");
    EXPECT_EQ(sh.err(), "");
}

TEST(Webtoggle, AnEmptyErrorBufferIsReplacedByTheResultText)
{
    // libcurl rejects an empty URL without a message of its own.
    shell sh({"--url", ""});
    const std::string line = "Error: "s + curl_easy_strerror(CURLE_URL_MALFORMAT) + "\n";
    EXPECT_EQ(sh("get"), line);
    EXPECT_EQ(sh("post on"), line);
    EXPECT_EQ(sh("put on"), line);
}

TEST(Webtoggle, LineEndsAndOddBytesReachTheDeviceAsWords)
{
    testkit::http_device dev;
    shell sh({"--url", dev.url()});
    sh.process().send("post\ta\t\xe9\xff\r\n");
    EXPECT_EQ(sh.process().read_to(prompt), "POST /a\n");
    sh.process().send("put b on\0off\n"s);
    EXPECT_EQ(sh.process().read_to(prompt), "PUT /b\n");
    for (const char *blank : {"", "\r", " \t"})
        EXPECT_EQ(sh(blank), "");
    const auto got = dev.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, "\xe9\xff");
    EXPECT_EQ(got[1].body, "on");
}

TEST(Webtoggle, OverLongLinesArePerformedInNoPart)
{
    testkit::http_device dev;
    shell sh({"--url", dev.url()});
    const std::string word(4095 - 4, 'p');  // "get " and the word: 4,095 bytes
    EXPECT_EQ(sh("get " + word), "GET /" + word + "\n");
    EXPECT_EQ(sh.err(), "");

    for (const std::string &line : {"get " + word + "x", "post x " + repeat("on", 5000), "get " + word + "\rx"}) {
        EXPECT_EQ(sh(line), "") << line.size();
        EXPECT_EQ(sh.err(), "webtoggle: line too long\n") << line.size();
    }
    EXPECT_EQ(sh("get after"), "GET /after\n");
    EXPECT_EQ(dev.requests().size(), 2u);
}

TEST(Webtoggle, TheEndOfRunReleasesEverySetting)
{
    // Under the sanitizers this is also a check of the end of run.
    testkit::http_device dev;
    shell sh({"--cookies", "-H", "X-A: 1", "--url", dev.url("/a")});
    EXPECT_EQ(sh("auth admin:s3cret"), "");
    EXPECT_EQ(sh("auth admin:other"), "");
    EXPECT_EQ(sh("seturl " + dev.url()), "");
    EXPECT_EQ(sh("setheader X-B:2"), "");
    EXPECT_EQ(sh("get login"), "logged in\n");
    EXPECT_EQ(sh("put outlets/1 on"), "outlet 1: on\n");
    sh.process().send("quit\n");
    const auto t = sh.process().finish();
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
}

TEST(Webtoggle, OutOfMemoryEndsTheRunWithItsReport)
{
    // The fault-injecting build fails the copy of the word "oom-here".
    const struct {
        std::vector<std::string> args;
        std::string input, out;
    } cases[] = {
        {{"--url", "oom-here"}, "help\n", ""},
        {{"--header", "oom-here"}, "help\n", ""},
        {{}, "seturl oom-here\nhelp\n", std::string(prompt)},
        {{}, "auth oom-here\nhelp\n", std::string(prompt)},
        {{}, "setheader oom-here\nhelp\n", std::string(prompt)},
        {{}, "get oom-here\nhelp\n", std::string(prompt)},
        {{"--url", "http://127.0.0.1:9"}, "post oom-here\nhelp\n", std::string(prompt)},
    };
    for (const auto &c : cases) {
        const auto t = testkit::run(command_line(WEBTOGGLE_FAILALLOC_PATH, c.args), c.input,
                                    {"TESTKIT_FAIL_STRDUP=oom-here"});
        EXPECT_EQ(t.out, c.out) << c.input;
        EXPECT_EQ(t.err, "webtoggle: out of memory\n") << c.input;
        EXPECT_EQ(t.status, 1) << c.input;
    }
}

}  // namespace
