// SPDX-License-Identifier: MIT
#include "tls_peers.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tls_certs.h"

namespace testkit {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Waits up to 20 s for the server that process runs to accept connections
// on port; throws with what it said (and its error.log in dir) when it
// exits or never does.
void await_accepting(shell_process &process, int port, const std::string &name, const temp_dir &dir)
{
    for (int i = 0; i < 200; ++i) {
        if (accepts(port))
            return;
        if (waitpid(process.pid(), nullptr, WNOHANG) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error(name + " did not accept connections on port " + std::to_string(port) + ": " +
                             process.take_err() + dir.read("error.log"));
}

std::string nginx_config(const temp_dir &dir, const tls_certs &certs, int port, bool client_cert)
{
    const std::string d = dir.path();
    std::string answer = "$request_method $uri $server_protocol";
    std::string verify;
    if (client_cert) {
        answer += " $ssl_client_s_dn";
        verify = "ssl_verify_client on; ssl_client_certificate " + certs.path("ca.pem") + ";";
    }
    return "daemon off; master_process off; pid " + d + "/nginx.pid; error_log " + d + "/error.log;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  access_log off;\n"
           "  client_body_temp_path " + d + "/body; proxy_temp_path " + d + "/proxy;\n"
           "  fastcgi_temp_path " + d + "/fastcgi; uwsgi_temp_path " + d + "/uwsgi; scgi_temp_path " + d + "/scgi;\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(port) + " ssl http2;\n"
           "    ssl_certificate " + certs.path("device.crt") + "; ssl_certificate_key " + certs.path("device.key") + ";\n"
           "    " + verify + "\n"
           "    location / { default_type text/plain; return 200 \"" + answer + "\\n\"; }\n"
           "  }\n"
           "}\n";
}

}  // namespace

const char *tls_peer_missing(tls_peer::kind k)
{
    switch (k) {
    case tls_peer::kind::nginx_h2:
    case tls_peer::kind::nginx_client_cert:
        return *TESTKIT_NGINX ? nullptr : "nginx";
    case tls_peer::kind::gnutls_unsafe_reneg:
        return *TESTKIT_GNUTLS_SERV ? nullptr : "gnutls-serv";
    case tls_peer::kind::openssl_tls1_sha1:
        break;
    }
    return nullptr;
}

int free_tcp_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

tls_peer::tls_peer(kind k) : port_(free_tcp_port())
{
    if (const char *program = tls_peer_missing(k))
        throw std::runtime_error(std::string(program) + " is not installed");
    const tls_certs &certs = tls_certs::get();
    const std::string port = std::to_string(port_);
    dir_.write("hello.txt", "hello\n");
    std::vector<std::string> argv, env;
    switch (k) {
    case kind::nginx_h2:
    case kind::nginx_client_cert:
        dir_.write("nginx.conf", nginx_config(dir_, certs, port_, k == kind::nginx_client_cert));
        argv = {TESTKIT_NGINX, "-p", dir_.path(), "-c", dir_ / "nginx.conf"};
        break;
    case kind::openssl_tls1_sha1:
        // -WWW serves files of the working folder.
        argv = {"/bin/sh", "-c",
                "cd \"$0\" && exec openssl s_server -quiet -tls1 -cipher DEFAULT:@SECLEVEL=0 -cert \"$1\" -key \"$2\" "
                "-accept 127.0.0.1:\"$3\" -WWW",
                dir_.path(), certs.path("old.crt"), certs.path("old.key"), port};
        break;
    case kind::gnutls_unsafe_reneg:
        argv = {TESTKIT_GNUTLS_SERV, "--http", "--httpdata", dir_ / "hello.txt", "--port", port, "--x509certfile",
                certs.path("device.crt"), "--x509keyfile", certs.path("device.key"), "--priority",
                "NORMAL:-VERS-TLS1.3:%DISABLE_SAFE_RENEGOTIATION"};
        env = {"LD_PRELOAD=" TESTKIT_BIND_LOOPBACK};
        break;
    }
    process_ = std::make_unique<shell_process>(argv, env);
    await_accepting(*process_, port_, argv[0], dir_);
}

tls_peer::~tls_peer() = default;

const char *digest_server_missing()
{
    return *TESTKIT_LIGHTTPD ? nullptr : "lighttpd";
}

digest_server::digest_server(std::string_view realm) : port_(free_tcp_port())
{
    if (const char *program = digest_server_missing())
        throw std::runtime_error(std::string(program) + " is not installed");
    const std::string d = dir_.path(), r(realm);
    dir_.write("www/open.txt", "open\n");
    dir_.write("www/secure/a.txt", "secret page\n");
    // htdigest: user:realm:MD5(user:realm:password), computed by the tool
    // every system has.
    shell_process md5({"/bin/sh", "-c", "printf '%s' \"admin:$0:s3cret\" | md5sum", r});
    const std::string hash = md5.read_to("  -\n");
    dir_.write("htdigest", "admin:" + r + ":" + hash + "\n");
    dir_.write("lighttpd.conf", "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                                "server.document-root = \"" + d + "/www\"\n"
                                "server.bind = \"127.0.0.1\"\n"
                                "server.port = " + std::to_string(port_) + "\n"
                                "server.errorlog = \"" + d + "/error.log\"\n"
                                "auth.backend = \"htdigest\"\n"
                                "auth.backend.htdigest.userfile = \"" + d + "/htdigest\"\n"
                                "auth.require = ( \"/secure/\" => (\"method\" => \"digest\", \"realm\" => \"" + r +
                                "\", \"require\" => \"valid-user\") )\n");
    run();
}

digest_server::~digest_server() = default;

void digest_server::run()
{
    process_ = std::make_unique<shell_process>(std::vector<std::string>{TESTKIT_LIGHTTPD, "-D", "-f", dir_ / "lighttpd.conf"});
    await_accepting(*process_, port_, "lighttpd", dir_);
}

void digest_server::restart()
{
    process_.reset();  // killed by its process id
    run();
}

std::string digest_server::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string tls_peer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testkit
