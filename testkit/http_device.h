/* SPDX-License-Identifier: MIT */
// A stand-in power-control device with a web interface (http_device.py),
// run for one test on 127.0.0.1 at a port of its own choosing.
//
// The constructor starts the device and waits until it listens; the
// destructor kills it by its process id (SIGKILL, as a device that loses
// power). requests() reads back every request
// the device has received so far, in order, so a test can assert on the wire:
// method, path, headers, body, and the client port (the same port for two
// requests means the connection was kept alive). Routes: see http_device.py.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell_process.h"

namespace testkit {

struct http_request {
    std::string method, path, body;
    int client_port = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    /// The value of the first header of that name (any letter case), or null.
    const std::string *header(std::string_view name) const;
};

class http_device {
public:
    /// Starts the device; with auth ("user:password") every request must
    /// carry these basic-authentication credentials. With a port, the device
    /// listens on that one (to come back where a stopped one was), else on
    /// one the kernel picks. With tls_pem (a file holding a certificate and
    /// its key, see tls_certs.h) it speaks HTTPS.
    explicit http_device(std::string_view auth = {}, int port = 0, std::string_view tls_pem = {});
    ~http_device();
    http_device(const http_device &) = delete;
    http_device &operator=(const http_device &) = delete;

    int port() const { return port_; }

    /// "http://127.0.0.1:<port>" (or "https://...") followed by path.
    std::string url(std::string_view path = "") const;

    std::vector<http_request> requests() const;

private:
    std::string log_path_;
    shell_process process_;
    int port_ = 0;
    bool tls_ = false;
};

/// One request as an http_peer received it: the number of its connection
/// (1, 2, ... in the order accepted), its exact bytes, and those bytes read
/// as a request (parsed.client_port is the connection number; parsed.path
/// the whole request target).
struct raw_request {
    int connection = 0;
    std::string bytes;
    http_request parsed;
};

/// An HTTP/1.1 peer that records the exact bytes of every request
/// (raw_http_peer.py, which lists its routes: dropped kept connections,
/// basic and digest authentication, redirects, bodies cut short), run for
/// one test on a loopback address at a port the kernel picks. auth is the
/// "user:password" its authentication routes want. Stopped as http_device
/// is.
class http_peer {
public:
    explicit http_peer(std::string_view address = "127.0.0.1", std::string_view auth = "admin:s3cret");
    virtual ~http_peer();
    http_peer(const http_peer &) = delete;
    http_peer &operator=(const http_peer &) = delete;

    int port() const { return port_; }

    /// "http://<address>:<port>" followed by path.
    std::string url(std::string_view path = "") const;

    std::vector<raw_request> requests() const;

protected:
    /// Runs script (a peer of the same command line and log) instead.
    http_peer(std::string_view address, std::string_view auth, const char *script);

private:
    std::string address_, log_path_;
    shell_process process_;
    int port_ = 0;
};

/// A stand-in JSON management service, as a BMC or a PDU offers one
/// (management_service.py, which lists its routes: sessions, resources
/// under ETags, busy answers, dropped requests, a post-redirect-get page),
/// recording the exact bytes of every request as http_peer does. auth is
/// the "user:password" its session service takes.
class management_service : public http_peer {
public:
    explicit management_service(std::string_view auth = "admin:s3cret");

    /// The number of sessions open on the service.
    int sessions() const;
};

/// A loopback TCP port bound but not listening, held while the object
/// lives: a connection to it is refused at once.
struct closed_port {
    closed_port();
    ~closed_port();
    closed_port(const closed_port &) = delete;
    closed_port &operator=(const closed_port &) = delete;

    int fd = -1;
    int port = 0;
};

}  // namespace testkit
