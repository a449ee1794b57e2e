// SPDX-License-Identifier: MIT
// webtoggle against the kinds of device found in the field, on loopback:
// a peer that records the exact bytes it receives (kept connections that
// close, digest authentication, redirects, bodies cut short), and TLS
// servers nobody in this project wrote (nginx with HTTP/2 and client
// certificates, openssl s_server with TLS 1.0 and a SHA-1 certificate,
// gnutls-serv without secure renegotiation).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "http_device.h"
#include "temp_dir.h"
#include "test_shell.h"
#include "tls_certs.h"
#include "tls_peers.h"

namespace {

using namespace webtoggle_test;
using testkit::http_peer;
using testkit::raw_request;
using testkit::tls_peer;

// A test that needs a TLS peer this machine lacks is skipped, naming it.
#define SKIP_WITHOUT(kind)                                         \
    if (const char *missing = testkit::tls_peer_missing(kind))    \
    GTEST_SKIP() << missing << " is not installed"

// Whether an answer is the one expected: the same text, or when expected
// holds "..." one line that begins with what comes before it and ends with
// what comes after it (libcurl's messages hold the TLS library's details).
testing::AssertionResult answers(const std::string &out, const std::string &expected)
{
    const std::size_t dots = expected.find("...");
    const bool ok = dots == std::string::npos
                        ? out == expected
                        : out.starts_with(expected.substr(0, dots)) && out.ends_with(expected.substr(dots + 3)) &&
                              out.size() >= expected.size() - 3 && std::count(out.begin(), out.end(), '\n') == 1;
    if (ok)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "answered " << testing::PrintToString(out) << ", expected "
                                       << testing::PrintToString(expected);
}

TEST(WebtoggleOptions, HelpAndVersionAnswerOnStandardOutput)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, "..."},
        {{"--url", "http://dev", "--help", "extra"}, "..."},
        {{"--version"}, "webtoggle " KELVARON_VERSION " " + std::string(curl_version()) + "\n"},
        {{"--version", "--help"}, "webtoggle " KELVARON_VERSION " " + std::string(curl_version()) + "\n"},
    };
    for (const auto &c : cases) {
        const auto t = webtoggle(c.args, "help\n");
        if (c.out == "...") {
            // The usage line, then every option on a line of its own.
            EXPECT_TRUE(t.out.starts_with(usage)) << t.out;
            for (const char *option : {"--url", "--header", "--add-header", "--cookies", "--verbose", "--json",
                                       "--digest", "--anyauth", "--location", "--max-time", "--retry", "--log",
                                       "--cacert", "--pinnedpubkey", "--cert ", "--cert-type", "--key ",
                                       "--key-type", "--pass-file", "--legacy-tls", "--help", "--version"})
                EXPECT_TRUE(holds(t.out, std::string("  ") + option) || holds(t.out, std::string(", ") + option))
                    << option;
        } else {
            EXPECT_EQ(t.out, c.out) << c.args[0];
        }
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.status, 0);
    }
}

// A device that closes the kept connection just as the next request comes:
// the request is sent again on a new connection, whatever ran before it.
TEST(WebtoggleDevices, PutIsSentAgainWholeWhateverRanBefore)
{
    const std::vector<std::string> befores[] = {
        {"post ka-race a"}, {"get ka-race"}, {"put ka-race a"}, {"post x a", "get ka-race"}, {"post x a", "put ka-race a"},
    };
    for (const auto &before : befores) {
        SCOPED_TRACE(before.back());
        http_peer peer;
        shell sh({"--url", peer.url()});
        for (const auto &line : before)
            sh(line);
        EXPECT_EQ(sh("put ka-race bb"), "PUT /ka-race bb\n");
        EXPECT_EQ(sh.err(), "");
        const auto got = peer.requests();
        ASSERT_GE(got.size(), 2u);
        const raw_request &dropped = got[got.size() - 2], &resent = got.back();
        EXPECT_EQ(resent.bytes, dropped.bytes);  // the same request, byte for byte
        EXPECT_TRUE(resent.bytes.ends_with("\r\nContent-Length: 2\r\n\r\nbb")) << resent.bytes;
        EXPECT_NE(resent.connection, dropped.connection);
    }
}

TEST(WebtoggleDevices, DigestAuthenticationAnswersTheChallenge)
{
    http_peer peer;
    shell sh({"--digest", "--url", peer.url()});
    sh.converse({
        {"get digest/a", "Error: The requested URL returned error: 401\n"},  // no credentials yet
        {"auth admin:s3cret", ""},
        {"get digest/a", "GET /digest/a \n"},
        {"post digest/b on", "POST /digest/b on\n"},
        {"put digest/c off", "PUT /digest/c off\n"},  // the body sent again after the challenge
        {"get digest-stale/d", "GET /digest-stale/d \n"},
        {"auth admin:wrong", ""},
        {"get digest/e", "Error: The requested URL returned error: 401\n"},
    });
    std::vector<std::string> stale_nonces;
    for (const auto &r : peer.requests()) {
        EXPECT_FALSE(holds(r.bytes, "s3cret") || holds(r.bytes, "YWRtaW46czNjcmV0")) << r.bytes;  // never Basic
        const std::string *auth = r.parsed.header("Authorization");
        if (auth == nullptr)
            continue;
        EXPECT_TRUE(auth->starts_with("Digest username=\"admin\", realm=\"device\", ")) << *auth;
        EXPECT_TRUE(holds(*auth, ", qop=auth,")) << *auth;
        if (r.parsed.path == "/digest-stale/d") {
            const std::size_t nonce = auth->find("nonce=\"") + 7;
            stale_nonces.push_back(auth->substr(nonce, auth->find('"', nonce) - nonce));
        }
    }
    // The nonce refused as stale, the new one taken without a word.
    ASSERT_GE(stale_nonces.size(), 2u);
    EXPECT_NE(stale_nonces.front(), stale_nonces.back());

    // Credentials in the URL are used the same way.
    shell in_url({"--digest", "--url", "http://admin:s3cret@127.0.0.1:" + std::to_string(peer.port())});
    EXPECT_EQ(in_url("get digest/f"), "GET /digest/f \n");
    const auto got = peer.requests();
    const std::string *auth = got.back().parsed.header("Authorization");
    ASSERT_NE(auth, nullptr);
    EXPECT_TRUE(auth->starts_with("Digest username=\"admin\"")) << *auth;
}

TEST(WebtoggleDevices, AuthSchemeByOption)
{
    const std::string ok_basic = "GET /basic/x \n", ok_digest = "GET /digest/x \n",
                      refused = "Error: The requested URL returned error: 401\n";
    const struct {
        std::vector<std::string> args;
        std::string basic, digest, first_auth;  // the answers, and how the first try is sent
    } cases[] = {
        {{}, ok_basic, refused, "Basic"},
        {{"--digest"}, refused, ok_digest, ""},
        {{"--anyauth"}, ok_basic, ok_digest, ""},  // asks first, answers the challenge
        {{"--digest", "--anyauth"}, ok_basic, ok_digest, ""},
        {{"--anyauth", "--digest"}, refused, ok_digest, ""},  // the last one counts
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "basic" : c.args.back());
        http_peer peer;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--url", peer.url()});
        shell sh(args);
        EXPECT_EQ(sh("auth admin:s3cret"), "");
        EXPECT_EQ(sh("get basic/x"), c.basic);
        EXPECT_EQ(sh("get digest/x"), c.digest);
        const auto got = peer.requests();
        ASSERT_FALSE(got.empty());
        const std::string *first = got[0].parsed.header("Authorization");
        EXPECT_EQ(first == nullptr ? "" : first->substr(0, first->find(' ')), c.first_auth);
    }
}

TEST(WebtoggleDevices, RedirectsFollowedWithLocationOnly)
{
    http_peer peer;
    const std::string final_url = peer.url("/final");
    // Each transfer command through each code, as curl -L follows them: 303
    // turns every method into a get, 301 and 302 a post; 307 and 308 keep
    // method and body.
    for (const std::string code : {"301", "302", "303", "307", "308"}) {
        shell sh({"--location", "--url", peer.url()});
        EXPECT_EQ(sh("auth admin:s3cret"), "");
        const std::string path = "redirect/" + code + "?" + final_url;
        const bool keeps = code == "307" || code == "308";
        EXPECT_EQ(sh("get " + path), "GET /final \n") << code;
        EXPECT_EQ(sh("post " + path + " on"), keeps ? "POST /final on\n" : "GET /final \n") << code;
        EXPECT_EQ(sh("put " + path + " off"), code == "303" ? "GET /final \n" : "PUT /final off\n") << code;
        EXPECT_EQ(sh("patch " + path + " on"), code == "303" ? "GET /final \n" : "PATCH /final on\n") << code;
        EXPECT_EQ(sh("delete " + path), code == "303" ? "GET /final \n" : "DELETE /final \n") << code;
        EXPECT_EQ(sh.err(), "");
    }
    for (const auto &r : peer.requests())  // the same host: the credentials go along
        EXPECT_EQ(*r.parsed.header("Authorization"), "Basic YWRtaW46czNjcmV0") << r.bytes;

    shell plain({"--url", peer.url()});
    EXPECT_EQ(plain("get redirect/301?" + final_url), "moved\n");  // as before: the page itself

    // From http to https, as many devices send their users.
    SKIP_WITHOUT(tls_peer::kind::nginx_h2);
    tls_peer secure(tls_peer::kind::nginx_h2);
    shell upgraded({"--location", "--cacert", testkit::tls_certs::get().path("ca.pem"), "--url", peer.url()});
    EXPECT_EQ(upgraded("post redirect/308?" + secure.url("/outlets/1") + " on"), "POST /outlets/1 HTTP/2.0\n");
}

TEST(WebtoggleDevices, RedirectsStopAfterTenAndAtOtherProtocols)
{
    testkit::temp_dir dir;
    dir.write("file", "local secret\n");
    http_peer peer;
    shell sh({"--location", "--url", peer.url()});
    EXPECT_EQ(sh("get loop/0"), "Error: Maximum (10) redirects followed\n");
    EXPECT_EQ(peer.requests().size(), 11u);
    EXPECT_EQ(peer.requests().back().parsed.path, "/loop/10");
    EXPECT_EQ(sh("get redirect/302?file://" + dir / "file"),
              "Error: Protocol \"file\" not supported or disabled in libcurl\n");
    EXPECT_EQ(sh("get redirect/302?ftp://127.0.0.1:9/x"), "Error: Protocol \"ftp\" not supported or disabled in libcurl\n");
    EXPECT_EQ(sh("get after"), "GET /after \n");
    EXPECT_EQ(sh.err(), "");
}

// Another address, or another port of the same one, is another host: the
// credentials of auth, of a header and of the URL stay behind.
TEST(WebtoggleDevices, CredentialsGoToTheFirstHostOnly)
{
    http_peer peer, other_address("127.0.0.2"), other_port;
    for (const http_peer *other : {&other_address, &other_port}) {
        const std::string elsewhere = "redirect/302?" + other->url("/x");
        shell sh({"--location", "--url", peer.url()});
        EXPECT_EQ(sh("auth admin:s3cret"), "");
        EXPECT_EQ(sh("get " + elsewhere), "GET /x \n");
        EXPECT_EQ(sh("setheader Authorization:Bearer-t0k3n"), "");
        EXPECT_EQ(sh("get " + elsewhere), "GET /x \n");
        shell in_url({"--location", "--url", "http://admin:s3cret@127.0.0.1:" + std::to_string(peer.port())});
        EXPECT_EQ(in_url("get " + elsewhere), "GET /x \n");

        const auto there = other->requests();
        ASSERT_EQ(there.size(), 3u);
        for (const auto &r : there)
            EXPECT_EQ(r.parsed.header("Authorization"), nullptr) << r.bytes;
    }
    const auto here = peer.requests();
    ASSERT_EQ(here.size(), 6u);
    for (std::size_t i = 0; i < here.size(); ++i)
        EXPECT_EQ(*here[i].parsed.header("Authorization"), i % 3 == 1 ? "Bearer-t0k3n" : "Basic YWRtaW46czNjcmV0");
}

TEST(WebtoggleDevices, AFailedTransferBeginsItsOwnLine)
{
    http_peer peer;
    const std::string cut = "Error: transfer closed with 2 bytes remaining to read\n";
    shell sh({"--url", peer.url()});
    sh.converse({
        {"get partial", "01234567\n" + cut},
        {"get partial-line", "0123456\n" + cut},  // the body's own line end is enough
        {"get no-line-end", "abc"},                // a success is left as it is
        {"get redirect/404?x", "Error: The requested URL returned error: 404\n"},
        {"get partial", "01234567\n" + cut},
    });
}

TEST(WebtoggleDevices, OnlyHttpAndHttpsAreSpoken)
{
    testkit::temp_dir dir;
    dir.write("existing", "local secret\n");
    http_peer peer;
    shell sh({});
    for (const std::string scheme : {"file", "ftp", "dict", "gopher", "telnet", "smtp", "ldap", "scp"}) {
        const std::string refused = "Error: Protocol \"" + scheme + "\" not supported or disabled in libcurl\n";
        const std::string url = scheme == "file" ? "file://" + dir / "existing"
                                                 : scheme + "://127.0.0.1:" + std::to_string(peer.port()) + "/x";
        EXPECT_EQ(sh("get " + url), refused);
        EXPECT_EQ(sh("put " + (scheme == "file" ? "file://" + dir / "written" : url) + " hello"), refused);
        EXPECT_EQ(sh("post " + url + " hello"), refused);
    }
    EXPECT_EQ(dir.read("written"), "");
    EXPECT_EQ(dir.read("existing"), "local secret\n");
    EXPECT_EQ(peer.requests().size(), 0u);  // nothing reached the peer either
    EXPECT_EQ(sh("get " + peer.url("/x")), "GET /x \n");
    EXPECT_EQ(sh.err(), "");
}

// Credentials in every form, over HTTP/1.1 (the recording peer) and over
// HTTP/2 (nginx): a --header and a setheader Authorization, a password in
// the URL, auth, and a Proxy-Authorization header. Neither they nor their
// base64 reach any stream.
TEST(WebtoggleTrace, NoCredentialOnAnyStreamOverHttp1AndHttp2)
{
    const auto &certs = testkit::tls_certs::get();
    SKIP_WITHOUT(tls_peer::kind::nginx_h2);
    http_peer h1;
    tls_peer h2(tls_peer::kind::nginx_h2);
    const struct {
        std::string base;
        std::vector<std::string> args, answers;
        std::string shown, request;  // a masked header in the trace, and a request line
    } cases[] = {
        {h1.url(), {}, {"GET /a \n", "GET /b \n", "PUT /c on\n", "POST /d off\n", "GET /e \n", "GET /f \n"},
         "\r\nAuthorization: ***\r\n", "> GET /b HTTP/1.1\r\n"},
        {h2.url(), {"--cacert", certs.path("ca.pem")},
         {"GET /a HTTP/2.0\n", "GET /b HTTP/2.0\n", "PUT /c HTTP/2.0\n", "POST /d HTTP/2.0\n", "GET /e HTTP/2.0\n",
          "GET /f HTTP/2.0\n"},
         "* h2h3 [authorization: ***]\n", "> GET /b HTTP/2\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--verbose", "--header", "Authorization: Bearer t0k3n-h34der"});
        shell sh(args);
        std::string base_with_user = c.base;
        base_with_user.insert(base_with_user.find("://") + 3, "urluser:urlPASS@");
        std::vector<std::string> out;
        out.push_back(sh("get " + c.base + "/a"));
        sh("setheader");
        sh("seturl " + base_with_user);
        out.push_back(sh("get b"));
        sh("auth admin:s3cret");
        out.push_back(sh("put c on"));
        sh("setheader authorization:t0k3n-s3th34der");
        out.push_back(sh("post d off"));
        sh("setheader Proxy-Authorization:pr0xy-s3cret");
        out.push_back(sh("get e"));
        // A session's token and cookies are credentials too.
        sh("setheader X-Auth-Token:t0k3n-x");
        sh("addheader Cookie:sess=c00kie");
        out.push_back(sh("get f"));
        EXPECT_EQ(out, c.answers);
        const std::string err = sh.err();
        EXPECT_TRUE(holds(err, c.shown)) << err;
        EXPECT_TRUE(holds(err, c.request)) << err;
        for (const char *secret : {"t0k3n", "urlPASS", "dXJsdXNlcjp1cmxQQVNT", "s3cret", "YWRtaW46czNjcmV0", "pr0xy",
                                   "s3th34der", "c00kie"}) {
            EXPECT_FALSE(holds(err, secret)) << secret << " in:\n" << err;
            for (const auto &o : out)
                EXPECT_FALSE(holds(o, secret)) << secret;
        }
    }
    // The credentials did go to the device.
    const auto got = h1.requests();
    ASSERT_EQ(got.size(), 6u);
    const char *sent[] = {"Bearer t0k3n-h34der", "Basic dXJsdXNlcjp1cmxQQVNT", "Basic YWRtaW46czNjcmV0",
                          "t0k3n-s3th34der", "Basic YWRtaW46czNjcmV0", "Basic YWRtaW46czNjcmV0"};
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(*got[i].parsed.header("Authorization"), sent[i]) << i;
    EXPECT_EQ(*got[4].parsed.header("Proxy-Authorization"), "pr0xy-s3cret");
    EXPECT_EQ(*got[5].parsed.header("X-Auth-Token"), "t0k3n-x");
    EXPECT_EQ(*got[5].parsed.header("Cookie"), "sess=c00kie");
}

TEST(WebtoggleTls, ClientCertificateForDevicesThatRequireOne)
{
    const auto &certs = testkit::tls_certs::get();
    SKIP_WITHOUT(tls_peer::kind::nginx_client_cert);
    tls_peer dev(tls_peer::kind::nginx_client_cert);
    const std::string ca = certs.path("ca.pem"), crt = certs.path("client.crt"), key = certs.path("client.key");
    const struct {
        std::vector<std::string> args;
        std::string out;  // the whole answer, or its start when it ends in "..."
    } cases[] = {
        {{"--cert", crt, "--key", key}, "GET /a HTTP/2.0 CN=kelvaron-test-client\n"},
        {{"--cert", "/nonexistent", "--cert", crt, "--key", key}, "GET /a HTTP/2.0 CN=kelvaron-test-client\n"},
        {{"--cert", certs.path("client.pem")}, "GET /a HTTP/2.0 CN=kelvaron-test-client\n"},  // the key with it
        {{"--cert", crt, "--key", certs.path("client-encrypted.key")},  // refused, not prompted for
         "Error: unable to set private key file: '" + certs.path("client-encrypted.key") + "' type PEM\n"},
        {{}, "Error: The requested URL returned error: 400\n"},
        {{"--cert", crt, "--key", certs.path("other.key")}, "Error: unable to set private key file: '" +
                                                                certs.path("other.key") + "' type PEM\n"},
        {{"--cert", "/nonexistent", "--key", key}, "Error: could not load PEM client certificate from /nonexistent...\n"},
        {{"--cert", crt, "--key", "/nonexistent"}, "Error: unable to set private key file: '/nonexistent' type PEM\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--cacert", ca, "--url", dev.url()});
        shell sh(args);
        for (int i = 0; i < 2; ++i)  // each transfer, and the shell goes on
            EXPECT_TRUE(answers(sh("get a"), c.out)) << args[0] << " " << args[1];
        EXPECT_EQ(sh.err(), "");
    }
}

// Old firmware: TLS 1.0 with a SHA-1 certificate, and TLS 1.2 without
// secure renegotiation. Both fail without --legacy-tls and work with it,
// under OpenSSL's defaults and under a machine configuration as strict as
// many distributions ship (TLS 1.2 and security level 2 at least); the
// certificate chain and the host name are checked all the same.
// Keys and certificates in the forms devices' owners are given, and a key's
// passphrase from a file or the environment, never from the command line.
TEST(WebtoggleTls, ClientKeyFormsAndPassphrases)
{
    SKIP_WITHOUT(tls_peer::kind::nginx_client_cert);
    const auto &certs = testkit::tls_certs::get();
    tls_peer dev(tls_peer::kind::nginx_client_cert);
    testkit::temp_dir dir;
    dir.write("pass", "client-pass\nignored\n");
    dir.write("wrong", "not-it\n");
    const std::string ok = "GET /a HTTP/2.0 CN=kelvaron-test-client\n", encrypted = certs.path("client-encrypted.key"),
                      crt = certs.path("client.crt");
    const struct {
        std::vector<std::string> args, env;
        std::string out;
    } cases[] = {
        {{"--cert", crt, "--key", encrypted, "--pass-file", dir / "pass"}, {}, ok},
        {{"--cert", crt, "--key", encrypted}, {"WEBTOGGLE_KEY_PASS=client-pass"}, ok},
        {{"--cert", crt, "--key", encrypted, "--pass-file", dir / "wrong"}, {"WEBTOGGLE_KEY_PASS=client-pass"},
         "Error: unable to set private key file: '" + encrypted + "' type PEM (wrong passphrase?)\n"},  // the file first
        {{"--cert-type", "DER", "--cert", certs.path("client.crt.der"), "--key-type", "der", "--key",
          certs.path("client.key.der")},
         {},
         ok},
        {{"--cert-type", "P12", "--cert", certs.path("client.p12")}, {"WEBTOGGLE_KEY_PASS=client-pass"}, ok},
        {{"--cert-type", "P12", "--cert", certs.path("client.p12")}, {"WEBTOGGLE_KEY_PASS=wrong"},
         "Error: could not parse PKCS12 file, check password, ...\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--cacert", certs.path("ca.pem"), "--url", dev.url()});
        shell sh(args, WEBTOGGLE_PATH, c.env);
        EXPECT_TRUE(answers(sh("get a"), c.out)) << args[1] << " " << args[3];
        EXPECT_EQ(sh.err(), "");
    }
}

TEST(WebtoggleTls, LegacyTlsForOldFirmwareVerifiesAsEver)
{
    const auto &certs = testkit::tls_certs::get();
    const std::string ca = certs.path("ca.pem");
    testkit::temp_dir dir;
    dir.write("strict.cnf", "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n"
                            "[ssl_sect]\nsystem_default = system_default_sect\n"
                            "[system_default_sect]\nMinProtocol = TLSv1.2\nCipherString = DEFAULT:@SECLEVEL=2\n");
    const std::string reneg = "Error: OpenSSL/...unsafe legacy renegotiation disabled\n";
    const struct {
        tls_peer::kind kind;
        std::string path;
        std::vector<std::string> env;
        std::string refused;  // how it fails without --legacy-tls
    } devices[] = {
        {tls_peer::kind::openssl_tls1_sha1, "hello.txt", {},
         "Error: SSL certificate problem: CA signature digest algorithm too weak\n"},
        {tls_peer::kind::openssl_tls1_sha1, "hello.txt", {"OPENSSL_CONF=" + dir / "strict.cnf"},
         "Error: OpenSSL/...tlsv1 alert protocol version\n"},
        {tls_peer::kind::gnutls_unsafe_reneg, "", {}, reneg},
        {tls_peer::kind::gnutls_unsafe_reneg, "", {"OPENSSL_CONF=" + dir / "strict.cnf"}, reneg},
    };
    const std::string no_issuer = "Error: SSL certificate problem: unable to get local issuer certificate\n";
    for (const auto &d : devices)
        SKIP_WITHOUT(d.kind);
    for (const auto &d : devices) {
        tls_peer dev(d.kind);
        const struct {
            std::vector<std::string> args;
            std::string out;
        } cases[] = {
            {{"--cacert", ca, "--url", dev.url()}, d.refused},
            {{"--legacy-tls", "--cacert", ca, "--url", dev.url()}, "hello\n"},
            {{"--legacy-tls", "--cacert", certs.path("selfsigned.crt"), "--url", dev.url()}, no_issuer},
            {{"--legacy-tls", "--url", dev.url()}, no_issuer},
            {{"--legacy-tls", "--cacert", ca, "--url", "https://localhost:" + std::to_string(dev.port())},
             "Error: SSL: no alternative certificate subject name matches target host name 'localhost'\n"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.args[0] + " " + c.args.back() + (d.env.empty() ? "" : " " + d.env[0]));
            shell sh(c.args, WEBTOGGLE_PATH, d.env);
            EXPECT_TRUE(answers(sh("get " + d.path), c.out));
            EXPECT_EQ(sh.err(), "");
        }
    }
}

#ifndef WEBTOGGLE_SANITIZED
// One dialogue with every option under valgrind: no invalid access, no
// uninitialised byte sent, nothing leaked.
TEST(WebtoggleValgrind, EveryOptionInOneDialogue)
{
    const auto &certs = testkit::tls_certs::get();
    http_peer peer;
    SKIP_WITHOUT(tls_peer::kind::nginx_client_cert);
    tls_peer dev(tls_peer::kind::nginx_client_cert);
    testkit::temp_dir dir;
    const std::string input = "auth admin:s3cret\nget digest/a\nput digest/b on\npost digest/c off\n"
                              "get redirect/307?" + peer.url("/final") + "\nget partial\nget file:///etc/hostname\n"
                              "seturl " + dev.url() + "\nget a\ncookies disable\nsetheader X-B:2\nput a on\nquit\n";
    const auto t = testkit::run(
        {"/usr/bin/valgrind", "-q", "--error-exitcode=97", "--leak-check=full", "--errors-for-leak-kinds=definite",
         "--log-file=" + dir / "valgrind.log", WEBTOGGLE_PATH, "--verbose", "--cookies", "--header", "X-A: 1",
         "--digest", "--anyauth", "--location", "--pinnedpubkey", certs.pin("device"), "--cert", certs.path("client.crt"), "--key", certs.path("client.key"),
         "--legacy-tls", "--cacert", certs.path("ca.pem"), "--url", peer.url()},
        input);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(dir.read("valgrind.log"), "");
    EXPECT_TRUE(holds(t.out, "GET /digest/a \n")) << t.out;
    EXPECT_TRUE(holds(t.out, "PUT /a HTTP/2.0 CN=kelvaron-test-client\n")) << t.out;
}
#endif

}  // namespace
