// SPDX-License-Identifier: MIT
// webtoggle against JSON management services and the faults their users met:
// the stand-in management service (sessions, resources under ETags, busy
// answers, dropped requests), the peer that records exact bytes, and
// lighttpd's digest authentication, all on loopback.
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "http_device.h"
#include "temp_dir.h"
#include "test_shell.h"
#include "tls_certs.h"
#include "tls_peers.h"

namespace {

using namespace webtoggle_test;
using testkit::http_peer;
using testkit::management_service;
using testkit::raw_request;

// The requests of a peer whose path (target) is path.
std::vector<raw_request> to(const http_peer &peer, std::string_view path)
{
    std::vector<raw_request> got;
    for (const auto &r : peer.requests())
        if (r.parsed.path == path)
            got.push_back(r);
    return got;
}

const std::string login_ok = "{\"Id\": \"1\"}\n";

// The values of an audit log line, which must be one JSON object of exactly
// these fields in this order: strings (their escapes kept) or numbers. Empty
// when the line has another form.
std::vector<std::string> log_fields(const std::string &line)
{
    std::vector<std::string> values;
    std::size_t at = 0;
    char opening = '{';
    for (const char *key : {"time", "method", "url", "status", "result", "bytes", "ms", "tries"}) {
        const std::string head = std::string(1, opening) + "\"" + key + "\":";
        if (line.compare(at, head.size(), head) != 0)
            return {};
        at += head.size();
        std::size_t end = at;
        if (line[at] == '"') {
            for (++end; end < line.size() && line[end] != '"'; ++end)
                end += line[end] == '\\';
            if (end >= line.size())
                return {};
            values.push_back(line.substr(at + 1, end - at - 1));
            ++end;
        } else {
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                ++end;
            if (end == at)
                return {};
            values.push_back(line.substr(at, end - at));
        }
        at = end;
        opening = ',';
    }
    return line.substr(at) == "}" ? values : std::vector<std::string>{};
}

// A device that had read the request when its kept connection closed may
// have acted on it: a post or a patch is not sent again, neither by libcurl
// on a new connection nor by --retry. A get is.
TEST(WebtoggleFaults, ARequestThatIsNotIdempotentIsNeverSentTwice)
{
    for (const std::string command : {"post", "patch"}) {
        SCOPED_TRACE(command);
        http_peer peer;
        shell sh({"--url", peer.url()});
        EXPECT_EQ(sh("get ka-race"), "GET /ka-race \n");  // its connection drops the next request
        EXPECT_EQ(sh(command + " toggle on"), (command == "post" ? "POST" : "PATCH") + std::string(" /toggle on\n"));
        EXPECT_EQ(to(peer, "/toggle").size(), 1u);
    }
    management_service svc;
    shell sh({"--retry", "3", "--url", svc.url()});
    EXPECT_EQ(sh("post flaky/1/cycle on"), "Error: Empty reply from server\n");
    EXPECT_EQ(to(svc, "/flaky/1/cycle").size(), 1u);
    EXPECT_EQ(sh("get flaky/1/state"), "GET /flaky/1/state \n");
    EXPECT_EQ(to(svc, "/flaky/1/state").size(), 2u);
}

// A device that forgot its nonces (a reboot) refuses the last one without
// "stale"; another device must never get the first one's answer.
TEST(WebtoggleFaults, DigestRecoversAfterARebootAndAcrossDevices)
{
    if (const char *missing = testkit::digest_server_missing())
        GTEST_SKIP() << missing << " is not installed";
    testkit::digest_server first, second("other realm");
    shell sh({"--digest", "--url", first.url()});
    sh.converse({
        {"auth admin:s3cret", ""},
        {"get secure/a.txt", "secret page\n"},
        {"get secure/a.txt", "secret page\n"},
    });
    first.restart();
    sh.converse({
        {"get secure/a.txt", "secret page\n"},
        {"get secure/a.txt", "secret page\n"},
        {"seturl " + second.url(), ""},
        {"get secure/a.txt", "secret page\n"},
        {"seturl " + first.url(), ""},
        {"get secure/a.txt", "secret page\n"},
        {"seturl " + second.url(), ""},
        {"get open.txt", "open\n"},
        {"get secure/a.txt", "secret page\n"},
    });

    // On the wire: a device that forgot its nonces refuses the one held
    // without stale=true, and the request goes again afresh; the first
    // request to the second device carries no answer computed for the first
    // one's nonce.
    http_peer a, b;
    shell two({"--digest"});
    two("auth admin:s3cret");
    EXPECT_EQ(two("get " + a.url("/digest/x")), "GET /digest/x \n");
    EXPECT_EQ(two("get " + a.url("/forget-nonces")), "forgotten\n");
    EXPECT_EQ(two("get " + a.url("/digest/x2")), "GET /digest/x2 \n");
    EXPECT_EQ(two("post " + a.url("/forget-nonces") + " x"), "forgotten\n");
    EXPECT_EQ(two("post " + a.url("/digest/x3") + " on"), "POST /digest/x3 on\n");
    EXPECT_EQ(two("get " + b.url("/digest/y")), "GET /digest/y \n");
    const auto at_b = b.requests();
    ASSERT_EQ(at_b.size(), 2u);
    EXPECT_EQ(at_b[0].parsed.header("Authorization"), nullptr) << at_b[0].bytes;

    // Starting afresh keeps the cookies.
    testkit::http_device dev;
    shell kept({"--digest", "--cookies"});
    kept.converse({
        {"auth admin:s3cret", ""},
        {"get " + dev.url("/login"), "logged in\n"},
        {"get " + a.url("/digest/z"), "GET /digest/z \n"},
        {"get " + b.url("/nonce-refused"), "GET /nonce-refused \n"},
        {"get " + dev.url("/session"), "session ok\n"},
    });
}

// With --digest, a post or put to a page that asks for no credentials goes
// once, whole, and its answer is shown; one that asks for them still works.
TEST(WebtoggleFaults, DigestRequestWithABodyBeforeAnyChallenge)
{
    for (const std::string command : {"post", "put", "patch"}) {
        SCOPED_TRACE(command);
        http_peer peer;
        shell sh({"--digest", "--url", peer.url()});
        std::string method = command;
        for (char &c : method)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        sh.converse({
            {"auth admin:s3cret", ""},
            {command + " open on", method + " /open on\n"},
            {command + " digest/a off", method + " /digest/a off\n"},
            {command + " open2 on", method + " /open2 on\n"},
        });
        const auto open = to(peer, "/open");
        ASSERT_EQ(open.size(), 1u);
        EXPECT_TRUE(open[0].bytes.ends_with("\r\n\r\non")) << open[0].bytes;
        int taken = 0;  // the device refuses (401) every request without an answer to its challenge
        for (const auto &r : to(peer, "/digest/a"))
            taken += r.parsed.header("Authorization") != nullptr && r.parsed.body == "off";
        EXPECT_EQ(taken, 1);
    }
}

TEST(WebtoggleSessions, LoginCarriesTheTokenInPlaceOfCredentialsAndLogoutEndsIt)
{
    management_service svc;
    http_peer elsewhere;
    shell sh({});
    sh.converse({
        {"login", "Usage: login [url] user:passwd\n"},
        {"login admin:s3cret", "Usage: login [url] user:passwd\n"},  // no base URL
        {"login " + svc.url("/sessions") + " admin:wrong", "Error: The requested URL returned error: 401\n"},
        {"login " + elsewhere.url("/login") + " admin:s3cret",
         "POST /login {\"UserName\":\"admin\",\"Password\":\"s3cret\"}\nError: no session token in the answer\n"},
        {"seturl " + svc.url(), ""},
        {"auth admin:basic-pw", ""},
        {"get api/outlet1", "Error: The requested URL returned error: 401\n"},
        {"login sessions admin:s3cret", login_ok},
        {"get api/outlet1", "{\"Id\": \"outlet1\", \"Power\": \"off\"}\n"},
        {"seturl " + elsewhere.url(), ""},
        {"get other", "GET /other \n"},
        {"seturl " + svc.url(), ""},
        {"logout", ""},
        {"get api/outlet1", "Error: The requested URL returned error: 401\n"},
        {"logout", ""},
    });
    EXPECT_EQ(svc.sessions(), 0);
    const auto logins = to(svc, "/sessions");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].parsed.body, "{\"UserName\":\"admin\",\"Password\":\"s3cret\"}");
    EXPECT_EQ(*logins[1].parsed.header("Content-Type"), "application/json");
    const auto used = to(svc, "/api/outlet1");
    ASSERT_EQ(used.size(), 3u);
    EXPECT_NE(used[1].parsed.header("X-Auth-Token"), nullptr);
    EXPECT_EQ(used[1].parsed.header("Authorization"), nullptr) << "credentials beside the token";
    EXPECT_EQ(used[2].parsed.header("X-Auth-Token"), nullptr) << "a token after logout";
    const auto deleted = to(svc, "/sessions/1");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].parsed.method, "DELETE");
    EXPECT_EQ(*deleted[0].parsed.header("X-Auth-Token"), *used[1].parsed.header("X-Auth-Token"));
    // Another origin never gets the token, nor does the basic credentials' host lose them.
    const auto other = to(elsewhere, "/other");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].parsed.header("X-Auth-Token"), nullptr);
    EXPECT_EQ(*other[0].parsed.header("Authorization"), "Basic YWRtaW46YmFzaWMtcHc=");
}

TEST(WebtoggleSessions, ANewSessionWhenTheDeviceEndedItAndOneSessionAtATime)
{
    management_service svc;
    shell sh({"--url", svc.url()});
    sh.converse({
        {"login sessions admin:s3cret", login_ok},
        {"post control/expire now", "expired\n"},
        {"get api/outlet1", "{\"Id\": \"outlet1\", \"Power\": \"off\"}\n"},  // logged in again, unseen
        {"login sessions admin:s3cret", "{\"Id\": \"3\"}\n"},                // the second one ended first
        {"login sessions admin:s3cret", "{\"Id\": \"4\"}\n"},
    });
    EXPECT_EQ(svc.sessions(), 1);
    EXPECT_EQ(to(svc, "/sessions/2").size(), 1u);
    EXPECT_EQ(to(svc, "/sessions/3").size(), 1u);
    // A user name and a password that JSON must escape.
    shell odd({"--url", svc.url()});
    odd("login sessions a\"d\\min:p:w\"");
    const auto logins = to(svc, "/sessions");
    EXPECT_EQ(logins.back().parsed.body, R"({"UserName":"a\"d\\min","Password":"p:w\""})");
}

// However the run ends, the session it made is ended on the device.
TEST(WebtoggleSessions, EveryEndOfTheRunEndsTheSession)
{
    const struct {
        const char *how;
        int signal;  // 0: a line ("quit") or the end of input
    } ends[] = {{"quit", 0}, {"", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}};
    management_service svc;
    for (const auto &e : ends) {
        SCOPED_TRACE(e.how);
        shell sh({"--url", svc.url()});
        EXPECT_EQ(sh("login sessions admin:s3cret").empty(), false);
        EXPECT_EQ(svc.sessions(), 1);
        if (e.signal != 0)
            kill(sh.process().pid(), e.signal);
        else if (*e.how != '\0')
            sh.process().send(std::string(e.how) + "\n");
        const auto t = sh.process().finish();
        EXPECT_EQ(t.status, e.signal == 0 ? 0 : 128 + e.signal);
        EXPECT_EQ(t.out, "");
        EXPECT_EQ(svc.sessions(), 0);
    }
}

TEST(WebtoggleSessions, TheTokenNeverShowsInTheTraceOrTheLog)
{
    management_service svc;
    testkit::temp_dir dir;
    shell sh({"--verbose", "--log", dir / "audit.log", "--url", svc.url()});
    sh("login sessions admin:s3cret");
    sh("get api/outlet1");
    sh("logout");
    const std::string trace = sh.err(), log = dir.read("audit.log");
    const auto used = to(svc, "/api/outlet1");
    ASSERT_EQ(used.size(), 1u);
    const std::string token = *used[0].parsed.header("X-Auth-Token");
    EXPECT_TRUE(holds(trace, "< X-Auth-Token: ***\r\n")) << trace;
    EXPECT_TRUE(holds(trace, "\r\nX-Auth-Token: ***\r\n")) << trace;
    for (const std::string &secret : {token, std::string("s3cret")}) {
        EXPECT_FALSE(holds(trace, secret)) << trace;
        EXPECT_FALSE(holds(log, secret)) << log;
    }
}

TEST(WebtoggleEtags, PatchAndPutCarryTheEtagOfTheLastGet)
{
    management_service svc;
    shell sh({"--json", "--url", svc.url()});
    sh.converse({
        {"login sessions admin:s3cret", login_ok},
        {"patch api/o1 on", "Error: The requested URL returned error: 428\n"},
        {"get api/o1", "{\"Id\": \"o1\", \"Power\": \"off\"}\n"},
        {"patch api/o1 on", "{\"Id\": \"o1\", \"Power\": \"on\"}\n"},
        {"patch api/o1 off", "Error: The requested URL returned error: 412\n"},  // stale now
        {"get api/o1", "{\"Id\": \"o1\", \"Power\": \"on\"}\n"},
        {"addheader If-Match:\"v1\"", ""},
        {"patch api/o1 off", "Error: The requested URL returned error: 412\n"},  // the user's own wins
        {"setheader", ""},
        {"patch api/o1 off", "{\"Id\": \"o1\", \"Power\": \"off\"}\n"},
    });
    std::vector<std::string> sent;
    for (const auto &r : to(svc, "/api/o1")) {
        if (r.parsed.method != "PATCH")
            continue;
        int matches = 0;
        for (const auto &[name, value] : r.parsed.headers)
            matches += name == "If-Match";
        EXPECT_LE(matches, 1) << r.bytes;
        const std::string *m = r.parsed.header("If-Match");
        sent.push_back(m != nullptr ? *m : "");
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"", "\"v1\"", "\"v1\"", "\"v1\"", "\"v2\""}));

    // The last 64 URLs are remembered.
    for (int i = 0; i <= 64; ++i)
        sh("get api/r" + std::to_string(i));
    sh("put api/r0 on");
    sh("put api/r1 on");
    const auto r0 = to(svc, "/api/r0"), r1 = to(svc, "/api/r1");
    EXPECT_EQ(r0.back().parsed.header("If-Match"), nullptr);
    ASSERT_NE(r1.back().parsed.header("If-Match"), nullptr);
    EXPECT_EQ(*r1.back().parsed.header("If-Match"), "\"v1\"");
}

TEST(WebtoggleHeaders, SeveralHeadersAndJson)
{
    http_peer peer;
    shell sh({"--header", "X-A: 1", "--add-header", "X-B: 2", "--add-header", "X-C:3", "--url", peer.url()});
    sh.converse({
        {"post a x", "POST /a x\n"},
        {"addheader X-D:4", ""},
        {"addheader", "Usage: addheader string\n"},
        {"json ENABLE", ""},
        {"post b {\"Power\":\"on\"}", "POST /b {\"Power\":\"on\"}\n"},
        {"get c", "GET /c \n"},
        {"setheader Content-Type:application/merge-patch+json", ""},
        {"patch d {}", "PATCH /d {}\n"},
        {"json", "Usage: json <enable|disable>\n"},
        {"json on", "Usage: json <enable|disable>\n"},
        {"json Disable", ""},
        {"setheader", ""},
        {"put e x", "PUT /e x\n"},
    });
    const auto got = peer.requests();
    ASSERT_EQ(got.size(), 5u);
    const auto names = [](const raw_request &r) {
        std::string all;
        for (const auto &[name, value] : r.parsed.headers)
            all += name + "=" + value + ";";
        return all;
    };
    EXPECT_TRUE(holds(names(got[0]), ";X-A=1;X-B=2;X-C=3;Content-Length=1;Content-Type=application/x-www-form-urlencoded;"))
        << names(got[0]);
    EXPECT_TRUE(holds(names(got[1]), ";X-A=1;X-B=2;X-C=3;X-D=4;Content-Type=application/json;Accept=application/json;"))
        << names(got[1]);
    EXPECT_FALSE(holds(names(got[1]), "Accept=*/*")) << names(got[1]);
    EXPECT_TRUE(holds(names(got[2]), "Accept=application/json;")) << names(got[2]);
    EXPECT_FALSE(holds(names(got[2]), "Content-Type")) << names(got[2]);
    EXPECT_EQ(names(got[3]).find("X-A"), std::string::npos) << names(got[3]);
    EXPECT_TRUE(holds(names(got[3]), "Content-Type=application/merge-patch+json;Accept=application/json;"))
        << names(got[3]);
    EXPECT_EQ(names(got[3]).find("Content-Type"), names(got[3]).rfind("Content-Type")) << "two of them";
    EXPECT_FALSE(holds(names(got[4]), "X-")) << names(got[4]);
    EXPECT_FALSE(holds(names(got[4]), "json")) << names(got[4]);
}

TEST(WebtoggleMethods, PatchAndDeleteChooseTheirUrlAsPutDoes)
{
    http_peer peer;
    shell none({});
    none.converse({
        {"patch", "Nothing to patch!\n"},
        {"patch x", "Nothing to patch!\n"},
        {"delete", "Nothing to delete!\n"},
        {"patch " + peer.url("/p") + " on", "PATCH /p on\n"},
        {"delete " + peer.url("/d"), "DELETE /d \n"},
    });
    shell sh({"--url", peer.url("/base")});
    sh.converse({
        {"patch on", "PATCH /base on\n"},
        {"delete", "DELETE /base \n"},
        {"delete sessions/1 ignored", "DELETE /base/sessions/1 \n"},
        {"patch a b c", "PATCH /base/a b\n"},
        {"get after", "GET /base/after \n"},
    });
    const auto got = peer.requests();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_TRUE(got[0].bytes.ends_with("\r\nContent-Length: 2\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\non"))
        << got[0].bytes;
    for (const std::size_t i : {1u, 3u, 4u, 6u}) {
        EXPECT_EQ(got[i].parsed.header("Content-Length"), nullptr) << got[i].bytes;
        EXPECT_TRUE(got[i].bytes.ends_with("\r\n\r\n")) << got[i].bytes;
    }
}

TEST(WebtoggleRetries, BusyAndDroppedRequestsAreSentAgain)
{
    management_service svc;
    testkit::temp_dir dir;
    shell sh({"--retry", "2", "--log", dir / "log", "--url", svc.url()});
    sh.converse({
        {"get busy/0/2/a", "GET /busy/0/2/a \n"},
        {"post busy/0/2/b on", "POST /busy/0/2/b on\n"},  // a 503: the device did not take it
        {"get busy/0/3/c", "Error: The requested URL returned error: 503\n"},
        {"get flaky/1/d", "GET /flaky/1/d \n"},
        {"get busy/1/1/e", "GET /busy/1/1/e \n"},
    });
    EXPECT_EQ(to(svc, "/busy/0/2/a").size(), 3u);
    EXPECT_EQ(to(svc, "/busy/0/2/b").size(), 3u);
    EXPECT_EQ(to(svc, "/busy/0/3/c").size(), 3u);
    EXPECT_EQ(to(svc, "/flaky/1/d").size(), 2u);
    std::ifstream log(dir / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    const auto first = log_fields(lines[0]), failed = log_fields(lines[2]);
    EXPECT_EQ(first, (std::vector<std::string>{first.at(0), "GET", svc.url("/busy/0/2/a"), "200", "ok", first.at(5),
                                               first.at(6), "3"}));
    EXPECT_EQ(failed.at(3), "503");
    EXPECT_EQ(failed.at(4), "The requested URL returned error: 503");
    // Retry-After: 1 was waited for.
    const auto last = log_fields(lines[4]);
    ASSERT_EQ(last.size(), 8u) << lines[4];
    EXPECT_EQ(last[7], "2");
    EXPECT_GE(std::stol(last[6]), 1000);

    // A post to a device that refuses the connection: it cannot have taken it.
    testkit::closed_port closed;
    shell refused({"--retry", "1", "--log", dir / "refused", "--url", "http://127.0.0.1:" + std::to_string(closed.port)});
    EXPECT_TRUE(refused("post on").starts_with("Error: Failed to connect to 127.0.0.1 port "));
    const auto tried = log_fields(dir.read("refused").substr(0, dir.read("refused").find('\n')));
    ASSERT_EQ(tried.size(), 8u);
    EXPECT_EQ(tried[1], "POST");
    EXPECT_EQ(tried[7], "2");
    EXPECT_GE(std::stol(tried[6]), 1000);  // after a second

    // Without --retry, nothing is sent again.
    shell once({"--url", svc.url()});
    EXPECT_EQ(once("get busy/0/1/f"), "Error: The requested URL returned error: 503\n");
    EXPECT_EQ(to(svc, "/busy/0/1/f").size(), 1u);
}

TEST(WebtoggleOptions, ValuesOutsideTheirRangeAreMisuse)
{
    testkit::temp_dir dir;
    const std::vector<std::string> bad[] = {
        {"--retry", "11"},     {"--retry", "-1"},       {"--retry", "x"},          {"--retry", ""},
        {"--max-time", "0"},   {"--max-time", "-1"},    {"--max-time", "abc"},     {"--max-time", "inf"},
        {"--max-time", "nan"}, {"--key-type", "P12"},   {"--cert-type", "JKS"},    {"--log", dir / "no/such/dir"},
        {"--pass-file", dir / "missing"},
    };
    for (const auto &args : bad) {
        const auto t = webtoggle(args, "help\n");
        EXPECT_EQ(t.status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(t.out, "") << args[0];
        EXPECT_TRUE(t.err.starts_with("webtoggle: ")) << t.err;
    }
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--retry", "0"}, {"--retry", "10"}, {"--max-time", "0.25"}, {"--key-type", "der"}, {"--cert-type", "P12"}}) {
        const auto t = webtoggle(args, "");
        EXPECT_EQ(t.status, 0) << args[0] << " " << args[1] << t.err;
    }
}

TEST(WebtoggleOptions, MaxTimeIsTheLimitOfOneRequest)
{
    testkit::http_device dev;
    shell sh({"--max-time", "0.5", "--url", dev.url()});
    EXPECT_TRUE(sh("get slow").starts_with("Error: Operation timed out after ")) << "within half a second";
    EXPECT_EQ(sh("get outlets/1"), "outlet 1: off\n");
}

TEST(WebtoggleLog, SeveralShellsAppendWholeLines)
{
    http_peer peer;
    testkit::temp_dir dir;
    const std::string path = dir / "audit.log";
    std::vector<std::thread> shells;
    constexpr int runs = 4, gets = 50;
    for (int i = 0; i < runs; ++i) {
        shells.emplace_back([&, i] {
            std::string input;
            for (int j = 0; j < gets; ++j)
                input += "get run" + std::to_string(i) + "/" + std::to_string(j) + "?token=t0k3n&x=1&pass=pw\n";
            const auto t = webtoggle({"--log", path, "--url", "http://admin:s3cret@127.0.0.1:" + std::to_string(peer.port())}, input);
            EXPECT_EQ(t.status, 0);
        });
    }
    for (auto &t : shells)
        t.join();
    std::ifstream log(path);
    int lines = 0;
    const std::string prefix = "http://127.0.0.1:" + std::to_string(peer.port()) + "/run";
    for (std::string line; std::getline(log, line); ++lines) {
        const auto f = log_fields(line);
        ASSERT_EQ(f.size(), 8u) << line;
        EXPECT_EQ(f[0].size(), 24u) << f[0];  // 2027-01-03T18:00:00.000Z
        EXPECT_TRUE(f[0].ends_with("Z") && f[0][10] == 'T' && f[0][19] == '.') << f[0];
        EXPECT_EQ(f[1], "GET");
        EXPECT_TRUE(f[2].starts_with(prefix) && f[2].ends_with("?token=&x=1&pass=")) << f[2];
        EXPECT_EQ(f[3], "200");
        EXPECT_EQ(f[4], "ok");
        EXPECT_EQ(f[7], "1");
    }
    EXPECT_EQ(lines, runs * gets);
}

TEST(WebtoggleRedirects, PostRedirectGet)
{
    management_service svc;
    shell sh({"--location", "--url", svc.url()});
    EXPECT_EQ(sh("post prg on"), "done\n");
    EXPECT_EQ(sh("login sessions admin:s3cret"), login_ok);
    // The token goes where a redirect leads on the same origin, nowhere else.
    http_peer elsewhere;
    EXPECT_EQ(sh("get redirect/302?" + svc.url("/api/o1")), "{\"Id\": \"o1\", \"Power\": \"off\"}\n");
    EXPECT_EQ(sh("get redirect/302?" + elsewhere.url("/x")), "GET /x \n");
    EXPECT_EQ(sh("delete redirect/303?" + elsewhere.url("/y")), "GET /y \n");
    for (const auto &r : elsewhere.requests())
        EXPECT_EQ(r.parsed.header("X-Auth-Token"), nullptr) << r.bytes;
}

}  // namespace
