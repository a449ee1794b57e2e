// SPDX-License-Identifier: MIT
// TLS servers that nobody in this project wrote, for the HTTPS tests: each
// runs for one test on 127.0.0.1 at a free port, with the certificates of
// tls_certs.h, and is killed by its process id when the object goes away.
// The constructor returns once the server accepts connections (it throws
// std::runtime_error when it does not within 20 seconds, or when the program
// is not installed: see tls_peer_missing).
//
//   nginx_h2             nginx over TLS 1.2/1.3 with HTTP/2 (ALPN), device.pem;
//                        every request is answered 200 with the body
//                        "<METHOD> <uri> <protocol>\n" (protocol "HTTP/2.0")
//   nginx_client_cert    the same, but a request without a client
//                        certificate signed by the CA is answered 400; the
//                        body ends with the certificate's subject
//                        "<METHOD> <uri> <protocol> CN=...\n"
//   openssl_tls1_sha1    openssl s_server speaking TLS 1.0 only, with old.crt
//                        (SHA-1); the path /hello.txt answers "hello\n"
//   gnutls_unsafe_reneg  gnutls-serv over TLS 1.2 without secure
//                        renegotiation, device.pem; every request answers
//                        "hello\n"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell_process.h"
#include "temp_dir.h"

namespace testkit {

class tls_peer {
public:
    enum class kind { nginx_h2, nginx_client_cert, openssl_tls1_sha1, gnutls_unsafe_reneg };

    explicit tls_peer(kind k);
    ~tls_peer();
    tls_peer(const tls_peer &) = delete;
    tls_peer &operator=(const tls_peer &) = delete;

    int port() const { return port_; }

    /// "https://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "") const;

private:
    temp_dir dir_;
    int port_ = 0;
    std::unique_ptr<shell_process> process_;
};

/// The program a kind of peer runs ("nginx", "gnutls-serv") when this build
/// did not find it, nullptr when it did: a test that needs the peer skips,
/// naming the program, rather than fail where it is not installed.
const char *tls_peer_missing(tls_peer::kind k);

/// lighttpd over plain HTTP with its digest authentication (mod_auth, MD5,
/// realm as given, the one user admin:s3cret): /secure/a.txt needs it and
/// answers "secret page\n"; /open.txt answers "open\n" to anyone. Runs and
/// stops as tls_peer does; restart() stops it and starts it again on the
/// same port, as a device that reboots (and forgets its nonces). The
/// constructor throws when lighttpd is not installed (digest_server_missing).
class digest_server {
public:
    explicit digest_server(std::string_view realm = "device");
    ~digest_server();
    digest_server(const digest_server &) = delete;
    digest_server &operator=(const digest_server &) = delete;

    void restart();

    /// "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "") const;

private:
    void run();

    temp_dir dir_;
    int port_ = 0;
    std::unique_ptr<shell_process> process_;
};

/// "lighttpd" when this build did not find it, nullptr when it did.
const char *digest_server_missing();

/// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

}  // namespace testkit
