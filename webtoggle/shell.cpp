// SPDX-License-Identifier: MIT
#include "shell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include "argv.h"
#include "command_loop.h"
#include "error.h"
#include "mem.h"

namespace webtoggle {

using support::mem_free;
using support::mem_strdup;

namespace {

// Replaces an owned string with a copy of value.
void replace(char *&owned, const char *value)
{
    mem_free(owned);
    owned = mem_strdup(value);
}

// Replaces an owned string with a copy of value, or with null.
void replace_or_clear(char *&owned, const char *value)
{
    mem_free(owned);
    owned = value != nullptr ? mem_strdup(value) : nullptr;
}

bool redirect_status(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl's write function: the body goes to standard output as libcurl's
// own writer sends it, and the shell notes whether it stopped within a line.
std::size_t write_body(char *data, std::size_t size, std::size_t nmemb, void *run)
{
    auto *state = static_cast<shell_state *>(run);
    // Neither the shell's own requests nor the redirects it follows show.
    if (state->quiet || (state->by_hand && redirect_status(state->answer.status)))
        return size * nmemb;
    const std::size_t written = std::fwrite(data, size, nmemb, stdout);
    if (written > 0)
        state->body_open = data[written * size - 1] != '\n';
    return written;
}

// For devices with old firmware (--legacy-tls): OpenSSL's security level 0
// (SHA-1 signatures, small keys, TLS 1.0 and 1.1) and servers that do not
// support secure renegotiation. Verification is untouched.
CURLcode allow_legacy_tls(CURL *, void *ssl_ctx, void *)
{
    auto *ctx = static_cast<SSL_CTX *>(ssl_ctx);
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
    return CURLE_OK;
}

// URL and body of a post or a put, from its argument words. The URL is
// base_url itself when only a body is given; otherwise it is owned.
struct upload {
    char *url = nullptr;
    char *body = nullptr;
    bool url_owned = false;

    bool choose(const shell_state &state, char **args)
    {
        if (args[0] == nullptr)
            return false;
        if (args[1] == nullptr) {
            body = mem_strdup(args[0]);
            if (state.base_url == nullptr) {
                mem_free(body);
                body = nullptr;
                return false;
            }
            url = state.base_url;
            return true;
        }
        url = make_url(state.base_url, args[0]);
        url_owned = true;
        body = mem_strdup(args[1]);
        return true;
    }

    void release()
    {
        if (url_owned)
            mem_free(url);
        mem_free(body);
    }
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t span(const char *from, const char *to)
{
    return static_cast<std::size_t>(to - from);
}

void write_bytes(std::FILE *out, const char *from, const char *to)
{
    std::fwrite(from, 1, span(from, to), out);
}

// Writes text with the password of every URL in it shown as "***": in
// "scheme://user:password@host" what lies between the first ":" after "://"
// and the last "@" before the next blank. A password may hold any byte but a
// blank, so the search does not stop at "/" or a quote; on a line like
// "x://host:1/?a=b@c" it masks more than a password, never less.
void write_without_url_passwords(std::FILE *out, const char *text, const char *end)
{
    while (const auto *scheme = static_cast<const char *>(memmem(text, span(text, end), "://", 3))) {
        const char *authority = scheme + 3;
        const char *stop = authority;
        while (stop < end && !is_blank(*stop))
            ++stop;
        const auto *at = static_cast<const char *>(memrchr(authority, '@', span(authority, stop)));
        const auto *colon =
            at == nullptr ? nullptr : static_cast<const char *>(std::memchr(authority, ':', span(authority, at)));
        if (colon == nullptr) {
            write_bytes(out, text, stop);
        } else {
            write_bytes(out, text, colon + 1);
            std::fputs("***", out);
            write_bytes(out, at, stop);
        }
        text = stop;
    }
    write_bytes(out, text, end);
}

// When text (up to end) begins with the name of a credential header
// (Authorization, Proxy-Authorization, Cookie, Set-Cookie or X-Auth-Token,
// any letter case), blanks and a colon, the place just after the colon; else
// null.
const char *after_credential_name(const char *text, const char *end)
{
    for (const char *name : {"authorization", "proxy-authorization", "cookie", "set-cookie", "x-auth-token"}) {
        const std::size_t n = std::strlen(name);
        if (span(text, end) < n || strncasecmp(text, name, n) != 0)
            continue;
        const char *p = text + n;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p < end && *p == ':')
            return p + 1;
    }
    return nullptr;
}

// Where the value of a credential header shown in brackets begins, as in
// libcurl's HTTP/2 and HTTP/3 info lines ("h2h3 [authorization: Basic ...]",
// "[HTTP/2] [1] [authorization: ...]"): just after its colon; else null.
const char *bracketed_credential(const char *line, const char *end)
{
    for (const char *p = line; (p = static_cast<const char *>(std::memchr(p, '[', span(p, end)))) != nullptr;) {
        ++p;
        const char *name = p;
        while (name < end && (*name == ' ' || *name == '\t'))
            ++name;
        if (const char *value = after_credential_name(name, end))
            return value;
    }
    return nullptr;
}

// libcurl names the proxy variable it uses, and its value, which may be
// "user:password@host:port" without a scheme: where line is such a line, the
// value's password is masked (between its first ":" and its last "@"), and
// the rest of the line goes on as any line. Returns that rest, or null when
// line is no such line.
const char *write_proxy_variable(std::FILE *out, const char *line, const char *line_end)
{
    static const char intro[] = "Uses proxy env variable ";
    if (span(line, line_end) < sizeof intro - 1 || std::strncmp(line, intro, sizeof intro - 1) != 0)
        return nullptr;
    const auto *open = static_cast<const char *>(memmem(line, span(line, line_end), "== '", 4));
    if (open == nullptr)
        return nullptr;
    const char *value = open + 4;
    const auto *close = static_cast<const char *>(std::memchr(value, '\'', span(value, line_end)));
    if (close == nullptr)
        close = line_end;
    if (memmem(value, span(value, close), "://", 3) != nullptr)
        return nullptr;  // a URL: its password is found as every URL's
    const auto *at = static_cast<const char *>(memrchr(value, '@', span(value, close)));
    const auto *colon = at == nullptr ? nullptr : static_cast<const char *>(std::memchr(value, ':', span(value, at)));
    if (colon == nullptr)
        return nullptr;
    write_bytes(out, line, colon + 1);
    std::fputs("***", out);
    return at;
}

// Writes one line of the trace (its line end included) with its credentials
// masked. A credential's value runs to the line end, or in brackets to the
// line's last "]": the mask may take more than the value, never less.
void write_masked_line(std::FILE *out, const char *line, const char *next)
{
    const char *line_end = next;
    while (line_end > line && (line_end[-1] == '\r' || line_end[-1] == '\n'))
        --line_end;
    if (const char *rest = write_proxy_variable(out, line, line_end)) {
        write_masked_line(out, rest, next);
    } else if (const char *value = after_credential_name(line, line_end)) {
        write_bytes(out, line, value);
        std::fputs(" ***", out);
        write_bytes(out, line_end, next);
    } else if (const char *bracketed = bracketed_credential(line, line_end)) {
        write_without_url_passwords(out, line, bracketed);
        std::fputs(" ***", out);
        const auto *close = static_cast<const char *>(memrchr(bracketed, ']', span(bracketed, line_end)));
        write_bytes(out, close != nullptr ? close : line_end, next);
    } else {
        write_without_url_passwords(out, line, next);
    }
}

// Writes a block of lines, each with its credentials masked.
void write_masked(std::FILE *out, const char *text, std::size_t size)
{
    const char *const end = text + size;
    while (text < end) {
        const auto *nl = static_cast<const char *>(std::memchr(text, '\n', span(text, end)));
        const char *const next = nl == nullptr ? end : nl + 1;
        write_masked_line(out, text, next);
        text = next;
    }
}

// Whether a header line names the header name (any letter case), as libcurl
// matches names: the name followed by ":" (a value, or none to suppress it)
// or ";" (empty).
bool names_header(const char *line, const char *name)
{
    const std::size_t n = std::strlen(name);
    return strncasecmp(line, name, n) == 0 && (line[n] == ':' || line[n] == ';');
}

bool user_header(const shell_state &state, const char *name)
{
    for (char **h = state.headers; h != nullptr && *h != nullptr; ++h)
        if (names_header(*h, name))
            return true;
    return false;
}

// Frees a string that held a credential, wiped first.
void wipe(char *&secret)
{
    if (secret != nullptr) {
        explicit_bzero(secret, std::strlen(secret));
        mem_free(secret);
        secret = nullptr;
    }
}

void forget(char *&owned)
{
    mem_free(owned);
    owned = nullptr;
}

// A growing string for the few texts the shell composes (a login's body, a
// header line, a log line).
struct text {
    char *data = nullptr;
    int size = 0, room = 0;

    text() = default;
    text(const text &) = delete;
    text &operator=(const text &) = delete;
    ~text() { mem_free(data); }

    void add(const char *bytes, std::size_t n)
    {
        const int need = size + static_cast<int>(n) + 1;
        if (need > room) {
            room = std::max(need, 2 * room + 64);
            data = static_cast<char *>(support::mem_realloc(data, room));
        }
        std::memcpy(data + size, bytes, n);
        size += static_cast<int>(n);
        data[size] = '\0';
    }
    void add(const char *s) { add(s, std::strlen(s)); }

    // s as the inside of a JSON string: quotes, backslashes and control
    // characters escaped; other bytes as they are.
    void add_json(const char *s, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\') {
                const char pair[2] = {'\\', static_cast<char>(c)};
                add(pair, 2);
            } else if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                add(escaped);
            } else {
                add(s + i, 1);
            }
        }
    }
    void add_json(const char *s) { add_json(s, std::strlen(s)); }
};

// "scheme://host:port" of a URL (the port libcurl would use), as a new
// string; null when libcurl cannot read the URL.
char *origin_of(const char *url)
{
    CURLU *u = curl_url();
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *origin = nullptr;
    if (u != nullptr && curl_url_set(u, CURLUPART_URL, url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        text t;
        t.add(scheme);
        t.add("://");
        t.add(host);
        t.add(":");
        t.add(port);
        origin = mem_strdup(t.data);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return origin;
}

bool same(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The origin of url, as origin_of finds it, kept for the next request, which
// mostly goes to the same URL; owned by the state.
const char *origin_for(shell_state &state, const char *url)
{
    if (!same(state.origin_url, url)) {
        replace(state.origin_url, url);
        mem_free(state.origin);
        state.origin = origin_of(url);
    }
    return state.origin;
}

// The URL that location (absolute or relative) names, seen from base; a new
// string, null when there is none.
char *resolve(const char *base, const char *location)
{
    CURLU *u = curl_url();
    char *resolved = nullptr, *url = nullptr;
    if (u != nullptr && curl_url_set(u, CURLUPART_URL, base, CURLU_GUESS_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_URL, &url, 0) == CURLUE_OK)
        resolved = mem_strdup(url);
    curl_free(url);
    curl_url_cleanup(u);
    return resolved;
}

// The signal that ends the run, 0 until one comes; see start().
volatile std::sig_atomic_t ending_signal = 0;
int no_input_fd = -1;  // /dev/null, put in standard input's place by a signal

void on_ending_signal(int sig)
{
    ending_signal = sig;
    // The loop's read ends at once, and no line still to come is performed.
    if (no_input_fd >= 0)
        dup2(no_input_fd, STDIN_FILENO);
}

// Copies the header's value (blanks around it dropped) into owned.
void take_value(char *&owned, const char *value, const char *end)
{
    while (value < end && (*value == ' ' || *value == '\t'))
        ++value;
    while (end > value && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        --end;
    mem_free(owned);
    owned = static_cast<char *>(support::mem_zalloc(static_cast<int>(span(value, end)) + 1));
    std::memcpy(owned, value, span(value, end));
}

void clear_answer(answer_headers &a)
{
    a.status = 0;
    forget(a.location);
    forget(a.etag);
    wipe(a.token);
    a.retry_after = -1;
}

// libcurl's header function: notes what the shell uses of each answer. A
// status line begins a new answer (a challenge, a redirect, the last one).
std::size_t read_header(char *data, std::size_t size, std::size_t nitems, void *run)
{
    auto &a = static_cast<shell_state *>(run)->answer;
    const std::size_t n = size * nitems;
    const char *end = data + n;
    if (n > 5 && std::strncmp(data, "HTTP/", 5) == 0) {
        clear_answer(a);
        const auto *blank = static_cast<const char *>(std::memchr(data, ' ', n));
        if (blank != nullptr)
            a.status = std::strtol(blank + 1, nullptr, 10);
        return n;
    }
    const auto *colon = static_cast<const char *>(std::memchr(data, ':', n));
    if (colon == nullptr)
        return n;
    char line[32] = {};
    std::memcpy(line, data, std::min(span(data, colon + 1), sizeof line - 1));
    if (names_header(line, "X-Auth-Token")) {
        wipe(a.token);
        take_value(a.token, colon + 1, end);
    } else if (names_header(line, "Location")) {
        take_value(a.location, colon + 1, end);
    } else if (names_header(line, "ETag")) {
        take_value(a.etag, colon + 1, end);
    } else if (names_header(line, "Retry-After")) {
        char *value = nullptr;
        take_value(value, colon + 1, end);
        char *rest = nullptr;
        const long seconds = std::strtol(value, &rest, 10);
        if (rest != value && *rest == '\0') {
            a.retry_after = std::max(0L, seconds);
        } else if (const std::time_t when = curl_getdate(value, nullptr); when != -1) {
            a.retry_after = std::max(0L, static_cast<long>(when - std::time(nullptr)));
        }
        mem_free(value);
    } else if (names_header(line, "WWW-Authenticate")) {
        const char *v = colon + 1;
        while (v < end && (*v == ' ' || *v == '\t'))
            ++v;
        if (span(v, end) >= 6 && strncasecmp(v, "Digest", 6) == 0)
            a.digest_challenge = true;
    }
    return n;
}

// Sets on the handle every option that holds for the whole run: at start-up,
// and on a new handle that replaces it (reset_handle).
void configure(shell_state &state)
{
    CURL *handle = state.handle;
    const options &given = state.given;
    curl_easy_setopt(handle, CURLOPT_SHARE, state.share);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, given.max_time_ms);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, state.errbuf);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // A URL names a device: no other protocol is ever spoken, not even
    // where a redirect points.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    // The scheme holds for credentials in a URL as for those of auth.
    if (state.auth_schemes != CURLAUTH_BASIC)
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, state.auth_schemes);
    if (state.userpwd != nullptr)
        curl_easy_setopt(handle, CURLOPT_USERPWD, state.userpwd);
    if (given.follow) {
        // Credentials go to the host of the request's URL only (libcurl's
        // default). At 301 and 302 a post becomes a get, at 303 every
        // method; 307 and 308 keep method and body.
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    }
    if (given.trace_to != nullptr) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        // The trace keeps libcurl's form but never shows credentials.
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, trace);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, given.trace_to);
    }
    if (state.cookies)
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    if (given.pinned_key != nullptr) {
        // The pin alone decides: the chain and the name are not checked, and
        // a key that does not match ends the handshake before any request.
        curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, given.pinned_key);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (given.cacert != nullptr) {
        // Only the certificates of this file count; the host name is checked.
        curl_easy_setopt(handle, CURLOPT_CAINFO, given.cacert);
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    }
    if (given.cert != nullptr)
        curl_easy_setopt(handle, CURLOPT_SSLCERT, given.cert);
    if (given.cert_type != nullptr)
        curl_easy_setopt(handle, CURLOPT_SSLCERTTYPE, given.cert_type);
    if (given.key != nullptr)
        curl_easy_setopt(handle, CURLOPT_SSLKEY, given.key);
    if (given.key_type != nullptr)
        curl_easy_setopt(handle, CURLOPT_SSLKEYTYPE, given.key_type);
    // Without a passphrase an encrypted key fails the transfer instead of
    // prompting on the terminal, where a controlling program would hang.
    if (given.cert != nullptr || given.key != nullptr)
        curl_easy_setopt(handle, CURLOPT_KEYPASSWD, given.key_pass != nullptr ? given.key_pass : "");
    if (given.legacy_tls) {
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, allow_legacy_tls);
    }
}

// Forgets the handle's authentication state (a digest nonce, the scheme
// picked): the handle is replaced by a new one with the run's options.
// Connections, names looked up and TLS sessions live in the run's share, and
// the cookies held are handed over, so the new handle goes on where the old
// one stopped.
void reset_handle(shell_state &state)
{
    curl_slist *cookies = nullptr;
    if (state.cookies)
        curl_easy_getinfo(state.handle, CURLINFO_COOKIELIST, &cookies);
    curl_easy_cleanup(state.handle);
    state.handle = curl_easy_init();
    if (state.handle == nullptr)
        support::err_fatal(false, "curl_easy_init failed");
    configure(state);
    for (const curl_slist *c = cookies; c != nullptr; c = c->next)
        curl_easy_setopt(state.handle, CURLOPT_COOKIELIST, c->data);
    curl_slist_free_all(cookies);
    state.digest_primed = false;
}

enum class method { get, post, put, patch, del };

const char *method_name(method m)
{
    switch (m) {
    case method::get:
        return "GET";
    case method::post:
        return "POST";
    case method::put:
        return "PUT";
    case method::patch:
        return "PATCH";
    case method::del:
        return "DELETE";
    }
    return "GET";
}

// One request of a command: what goes, and how.
struct request {
    method how = method::get;
    const char *url = nullptr;
    const char *body = nullptr;   ///< post, put and patch
    bool json_body = false;       ///< its type is JSON whatever json says (a login)
    bool session = true;          ///< the session's token goes with it (not a login)
    bool renew = true;            ///< a refused token gets a new session (not a logout)
    char *origin = nullptr;       ///< of url, null when libcurl cannot read it; owned, set by run_request
    bool idempotent() const { return how == method::get || how == method::put || how == method::del; }
    bool has_body() const { return body != nullptr; }
};

// What a request ended with.
struct outcome {
    CURLcode result = CURLE_OK;
    long status = 0;
    int tries = 0;
};

const char *known_etag(const shell_state &state, const char *url)
{
    for (const etag_entry &e : state.etags)
        if (same(e.url, url))
            return e.etag;
    return nullptr;
}

void remember_etag(shell_state &state, const char *url, const char *etag)
{
    etag_entry *slot = nullptr;
    for (etag_entry &e : state.etags)
        if (same(e.url, url))
            slot = &e;
    if (slot == nullptr && etag == nullptr)
        return;
    if (slot == nullptr) {
        slot = &state.etags[state.etag_next];
        state.etag_next = (state.etag_next + 1) % etags_kept;
        replace(slot->url, url);
    }
    if (etag != nullptr) {
        replace(slot->etag, etag);
    } else {
        forget(slot->url);
        forget(slot->etag);
    }
}

// The request's headers: the user's (where a redirect led to another origin
// without their Authorization and Cookie lines, as libcurl drops them), then
// those the shell adds where the user gave none of that name. libcurl copies nothing of the list, which
// lives until the transfer ends.
curl_slist *request_headers(const shell_state &state, const request &req, bool with_token, bool foreign)
{
    curl_slist *list = nullptr;
    for (char **h = state.headers; h != nullptr && *h != nullptr; ++h)
        if (!foreign || !(names_header(*h, "Authorization") || names_header(*h, "Cookie")))
            list = curl_slist_append(list, *h);
    const auto add = [&](const char *name, const char *value) {
        if (user_header(state, name))
            return;
        text line;
        line.add(name);
        line.add(value[0] != '\0' ? ": " : ":");
        line.add(value);
        list = curl_slist_append(list, line.data);
    };
    if (req.has_body() && (state.json || req.json_body))
        add("Content-Type", "application/json");
    if (state.json)
        add("Accept", "application/json");
    if (req.how == method::put || req.how == method::patch)
        if (const char *etag = known_etag(state, req.url))
            add("If-Match", etag);
    if (with_token)
        add("X-Auth-Token", state.token);
    // libcurl would ask for "100 Continue" before a body (a put's always, a
    // post's above 1 KiB): that only costs a second on devices that ignore
    // it, and one that answers 417 could never be written.
    if (req.has_body())
        add("Expect", "");
    return list;
}

long elapsed_ms(const timespec &since)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

// How one transfer goes: with or without the credentials of auth and the
// session's token, on the origin of the command's URL or on another one a
// redirect led to, and whether the shell follows redirects itself.
struct transfer_mode {
    bool credentials = false;
    bool token = false;
    bool foreign = false;
    bool by_hand = false;
};

// Sends the request once as it stands.
CURLcode perform_once(shell_state &state, const request &req, transfer_mode mode)
{
    const bool with_credentials = mode.credentials, with_token = mode.token;
    CURL *handle = state.handle;
    state.errbuf[0] = '\0';
    state.body_open = false;
    clear_answer(state.answer);
    state.answer.digest_challenge = false;
    // One try of a request has one limit, whatever rounds authentication
    // and redirects take.
    const long left = state.given.max_time_ms - elapsed_ms(state.try_started);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, left));

    curl_slist *headers = request_headers(state, req, with_token, mode.foreign);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    upload_cursor cursor{req.body, 0};
    switch (req.how) {
    case method::get:
    case method::del:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case method::post:
    case method::patch:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, req.body);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(req.body)));
        break;
    case method::put:
        // The fields an earlier post left (empty, but set) would make libcurl
        // take this request for one with fields: a put sent again on a new
        // connection would go without its body.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<char *>(nullptr));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, -1L);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, put_read);
        curl_easy_setopt(handle, CURLOPT_READDATA, &cursor);
        // The body can be sent again when libcurl retries on a new connection.
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, put_seek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &cursor);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE, static_cast<long>(std::strlen(req.body)));
        break;
    }
    if (req.how == method::patch || req.how == method::del)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(req.how));
    // libcurl sends a request again on a new connection when a kept one
    // closes before any answer came, though the device may have read it and
    // acted: a request that is not idempotent goes on a new connection, where
    // nothing is sent again.
    if (!req.idempotent())
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    if (!with_credentials)
        curl_easy_setopt(handle, CURLOPT_USERPWD, static_cast<char *>(nullptr));
    if (mode.by_hand)
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    state.by_hand = mode.by_hand;
    curl_easy_setopt(handle, CURLOPT_URL, req.url);

    const CURLcode result = curl_easy_perform(handle);

    curl_easy_setopt(handle, CURLOPT_URL, "");
    state.by_hand = false;
    if (mode.by_hand)
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    if (!with_credentials && state.userpwd != nullptr)
        curl_easy_setopt(handle, CURLOPT_USERPWD, state.userpwd);
    if (!req.idempotent())
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 0L);
    if (req.how == method::patch || req.how == method::del)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<char *>(nullptr));
    if (req.how == method::post || req.how == method::patch) {
        // libcurl does not copy the post fields: reset them before the body goes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    } else if (req.how == method::put) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    curl_slist_free_all(headers);
    return result;
}

// Sends the request, following redirects under --location. libcurl follows
// them itself, except for what it cannot do: it keeps a patch's or a
// delete's method at 303, and it would take the session's token to any
// origin. Those the shell follows as libcurl would otherwise (at most 10;
// 303 turns any method into a get, 301 and 302 a post; 307 and 308 keep
// method and body; neither credentials nor the token go to another origin).
CURLcode perform(shell_state &state, const request &req, transfer_mode mode)
{
    const bool custom = req.how == method::patch || req.how == method::del;
    if (!state.given.follow || !(custom || mode.token))
        return perform_once(state, req, mode);
    mode.by_hand = true;
    request hop = req;
    char *url = nullptr;
    CURLcode result;
    for (int redirects = 0;; ++redirects) {
        result = perform_once(state, hop, mode);
        if (result != CURLE_OK || !redirect_status(state.answer.status) || state.answer.location == nullptr)
            break;
        if (redirects == 10) {
            std::snprintf(state.errbuf, sizeof state.errbuf, "Maximum (10) redirects followed");
            result = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        char *next = resolve(hop.url, state.answer.location);
        if (next == nullptr)
            break;
        mem_free(url);
        url = next;
        hop.url = url;
        const long status = state.answer.status;
        if (status == 303 || (hop.how == method::post && (status == 301 || status == 302))) {
            hop.how = method::get;
            hop.body = nullptr;
        }
        char *origin = origin_of(url);
        if (!same(origin, req.origin))
            mode = {false, false, true, true};
        mem_free(origin);
    }
    mem_free(url);
    return result;
}

bool wants_digest(const shell_state &state)
{
    return (state.auth_schemes & CURLAUTH_DIGEST) != 0;
}

bool refused(const shell_state &state, CURLcode result)
{
    return result == CURLE_HTTP_RETURNED_ERROR && state.answer.status == 401;
}

CURLcode login_again(shell_state &state);

// Sends the request once, with what authentication needs around it.
//
// Digest: libcurl's digest state belongs to one device, so it is forgotten
// when the request goes to another origin than the last one, and after a
// refusal, so that neither a refused nonce nor another device's is ever sent
// again. A refusal of the nonce libcurl held (the device forgot it, at a
// reboot) is answered once more afresh. Before the first challenge of an
// origin, libcurl would send a request with a body first without it, and
// mistake the answer of a page that asks for no credentials; the request
// goes without credentials then, and with them only after a refusal.
//
// Session: a request that carried the token and was refused gets a new
// session with the login's credentials and is sent once more.
CURLcode send_once(shell_state &state, const request &req)
{
    const bool with_token = req.session && state.token != nullptr && same(state.session_origin, req.origin);
    const bool with_credentials = !with_token && state.userpwd != nullptr;
    const bool digest = wants_digest(state) && with_credentials;
    if (digest && !same(state.digest_origin, req.origin)) {
        if (state.digest_origin != nullptr)
            reset_handle(state);
        replace_or_clear(state.digest_origin, req.origin);
    }
    const transfer_mode anonymous{}, authenticated{true, false};
    CURLcode result;
    if (digest && req.has_body() && !state.digest_primed) {
        result = perform(state, req, anonymous);
        if (refused(state, result))
            result = perform(state, req, authenticated);
    } else {
        result = perform(state, req, {with_credentials, with_token});
        if (digest && refused(state, result) && state.digest_primed) {
            reset_handle(state);
            result = perform(state, req, authenticated);
        }
    }
    if (digest) {
        if (refused(state, result))
            reset_handle(state);
        else if (state.answer.digest_challenge && result == CURLE_OK)
            state.digest_primed = true;
    }
    if (with_token && req.renew && refused(state, result) && login_again(state) == CURLE_OK)
        result = perform(state, req, {false, same(state.session_origin, req.origin)});
    return result;
}

// Whether a failure may have passed the device by, so that the request is
// worth sending again (--retry); for a request that is not idempotent only
// where the device cannot have taken it.
bool worth_retrying(const shell_state &state, const request &req, CURLcode result)
{
    const long status = state.answer.status;
    if (result == CURLE_COULDNT_CONNECT)
        return true;
    if (result == CURLE_HTTP_RETURNED_ERROR && (status == 429 || status == 503))
        return true;
    if (!req.idempotent())
        return false;
    if (result == CURLE_HTTP_RETURNED_ERROR)
        return status == 408 || status == 500 || status == 502 || status == 504;
    return result == CURLE_OPERATION_TIMEDOUT || result == CURLE_RECV_ERROR || result == CURLE_SEND_ERROR ||
           result == CURLE_GOT_NOTHING;
}

// Waits ms milliseconds, or less when a signal ends the run.
void pause_for(long ms)
{
    timespec now{}, until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    while (ending_signal == 0) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left = (until.tv_sec - now.tv_sec) * 1000L + (until.tv_nsec - now.tv_nsec) / 1000000L;
        if (left <= 0)
            return;
        poll(nullptr, 0, static_cast<int>(std::min(left, 1000L)));
    }
}

// Appends the request's line to the audit log: one write, so that lines of
// several shells appending to one file never mix.
void log_request(const shell_state &state, const request &req, const outcome &done, const timespec &wall, long ms)
{
    if (state.given.log_fd < 0)
        return;
    std::tm utc{};
    gmtime_r(&wall.tv_sec, &utc);
    char when[40];
    const std::size_t n = std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(when + n, sizeof when - n, ".%03ldZ", wall.tv_nsec / 1000000L);
    curl_off_t bytes = 0;
    curl_easy_getinfo(state.handle, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    char *url = log_url(req.url);
    text line;
    line.add("{\"time\":\"");
    line.add(when);
    line.add("\",\"method\":\"");
    line.add(method_name(req.how));
    line.add("\",\"url\":\"");
    line.add_json(url);
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "\",\"status\":%ld,\"result\":\"", done.status);
    line.add(numbers);
    if (done.result == CURLE_OK)
        line.add("ok");
    else
        line.add_json(state.errbuf[0] != '\0' ? state.errbuf : curl_easy_strerror(done.result));
    std::snprintf(numbers, sizeof numbers, "\",\"bytes\":%lld,\"ms\":%ld,\"tries\":%d}\n",
                  static_cast<long long>(bytes), ms, done.tries);
    line.add(numbers);
    mem_free(url);
    const ssize_t ignored = write(state.given.log_fd, line.data, static_cast<std::size_t>(line.size));
    (void)ignored;  // a full disk does not stop the device's commands
}

// Performs the request: sends it, again after a failure that --retry names,
// reports the last failure (one "Error: " line, at the start of a line of
// its own) unless quiet, and logs it. libcurl leaves its error buffer empty
// for some failures; its text for the result code stands in then.
outcome run_request(shell_state &state, request &req)
{
    timespec wall{}, started{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &started);
    // A copy: a new login in the middle of the request asks for another.
    const char *origin = origin_for(state, req.url);
    req.origin = origin != nullptr ? mem_strdup(origin) : nullptr;
    outcome done;
    for (;;) {
        ++done.tries;
        clock_gettime(CLOCK_MONOTONIC, &state.try_started);
        done.result = send_once(state, req);
        done.status = state.answer.status;
        if (done.result == CURLE_OK || done.tries > state.given.retries || ending_signal != 0 ||
            !worth_retrying(state, req, done.result))
            break;
        const long backoff = std::min(30L, 1L << std::min(done.tries - 1, 5));
        pause_for(1000L * (state.answer.retry_after >= 0 ? std::min(60L, state.answer.retry_after) : backoff));
    }
    // libcurl's text for a key it cannot use does not say why; with a
    // passphrase given, the likeliest reason is that it is wrong.
    if (done.result == CURLE_SSL_CERTPROBLEM && state.given.key_pass != nullptr &&
        std::strstr(state.errbuf, "private key") != nullptr) {
        const std::size_t n = std::strlen(state.errbuf);
        std::snprintf(state.errbuf + n, sizeof state.errbuf - n, " (wrong passphrase?)");
    }
    if (done.result != CURLE_OK && !state.quiet) {
        if (state.body_open)
            std::putchar('\n');
        std::printf("Error: %s\n", state.errbuf[0] != '\0' ? state.errbuf : curl_easy_strerror(done.result));
    }
    log_request(state, req, done, wall, elapsed_ms(started));
    forget(req.origin);
    return done;
}

// Ends the session in force: a DELETE of its URL with its token; forgotten
// whatever the answer.
void end_session(shell_state &state)
{
    if (state.token == nullptr)
        return;
    if (state.session_url != nullptr) {
        char *url = mem_strdup(state.session_url);
        request req;
        req.how = method::del;
        req.url = url;
        req.renew = false;
        run_request(state, req);
        mem_free(url);
    }
    wipe(state.token);
    forget(state.session_origin);
    forget(state.session_url);
    forget(state.login_url);
    wipe(state.login_credentials);
}

// Logs in: posts the credentials ("user:password") as JSON to url and, on a
// 2xx answer with a token, makes its session the one in force.
CURLcode log_in(shell_state &state, const char *url, const char *credentials)
{
    const char *colon = std::strchr(credentials, ':');
    const std::size_t user_length = colon != nullptr ? span(credentials, colon) : std::strlen(credentials);
    text body;
    body.add("{\"UserName\":\"");
    body.add_json(credentials, user_length);
    body.add("\",\"Password\":\"");
    body.add_json(colon != nullptr ? colon + 1 : "");
    body.add("\"}");
    request req;
    req.how = method::post;
    req.url = url;
    req.body = body.data;
    req.json_body = true;
    req.session = false;
    const outcome done = run_request(state, req);
    explicit_bzero(body.data, static_cast<std::size_t>(body.size));
    if (done.result != CURLE_OK)
        return done.result;
    if (state.answer.token == nullptr || state.answer.status < 200 || state.answer.status > 299) {
        if (!state.quiet) {
            if (state.body_open)
                std::putchar('\n');
            std::printf("Error: no session token in the answer\n");
        }
        return CURLE_HTTP_RETURNED_ERROR;
    }
    // The answer's strings become the session's.
    char *token = state.answer.token, *location = state.answer.location;
    state.answer.token = nullptr;
    char *session_url = location != nullptr ? resolve(url, location) : nullptr;
    char *login_url = mem_strdup(url);
    char *login_credentials = mem_strdup(credentials);
    wipe(state.token);
    state.token = token;
    replace_or_clear(state.session_origin, nullptr);
    state.session_origin = origin_of(url);
    mem_free(state.session_url);
    state.session_url = session_url;
    mem_free(state.login_url);
    state.login_url = login_url;
    wipe(state.login_credentials);
    state.login_credentials = login_credentials;
    return CURLE_OK;
}

// A new session in place of one the device ended (its token refused), with
// the login's credentials; nothing shown.
CURLcode login_again(shell_state &state)
{
    char *url = mem_strdup(state.login_url);
    char *credentials = mem_strdup(state.login_credentials);
    wipe(state.token);
    const bool was_quiet = state.quiet;
    state.quiet = true;
    const CURLcode result = log_in(state, url, credentials);
    state.quiet = was_quiet;
    mem_free(url);
    wipe(credentials);
    return result;
}

void cmd_help(shell_state &, char **)
{
    std::fputs("Valid commands are:\n"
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
               "  logout\n",
               stdout);
}

void cmd_auth(shell_state &state, char **args)
{
    if (args[0] == nullptr) {
        std::printf("Usage: auth user:passwd\n");
        return;
    }
    wipe(state.userpwd);
    state.userpwd = mem_strdup(args[0]);
    curl_easy_setopt(state.handle, CURLOPT_USERPWD, state.userpwd);
    curl_easy_setopt(state.handle, CURLOPT_HTTPAUTH, state.auth_schemes);
}

void cmd_seturl(shell_state &state, char **args)
{
    if (args[0] == nullptr) {
        std::printf("Usage: seturl http://...\n");
        return;
    }
    replace(state.base_url, args[0]);
}

// Adds a copy of text to the extra request headers; each request's list is
// made from them.
void add_header(shell_state &state, const char *text)
{
    state.headers = support::argv_add(state.headers != nullptr ? state.headers : support::argv_create("", ""), text);
}

void cmd_setheader(shell_state &state, char **args)
{
    if (state.headers != nullptr)
        support::argv_free(state.headers);
    state.headers = nullptr;
    if (args[0] != nullptr)
        add_header(state, args[0]);
}

void cmd_addheader(shell_state &state, char **args)
{
    if (args[0] == nullptr) {
        std::printf("Usage: addheader string\n");
        return;
    }
    add_header(state, args[0]);
}

// "enable" or "disable" in any letter case: 1 or 0; else -1.
int switch_word(const char *word)
{
    if (word != nullptr && strcasecmp(word, "enable") == 0)
        return 1;
    if (word != nullptr && strcasecmp(word, "disable") == 0)
        return 0;
    return -1;
}

void cmd_cookies(shell_state &state, char **args)
{
    const int on = switch_word(args[0]);
    if (on == 1) {
        curl_easy_setopt(state.handle, CURLOPT_COOKIEFILE, "");
    } else if (on == 0) {
        curl_easy_setopt(state.handle, CURLOPT_COOKIELIST, "ALL");
        curl_easy_setopt(state.handle, CURLOPT_COOKIEFILE, static_cast<char *>(nullptr));
    } else {
        std::printf("Usage: cookies <enable|disable>\n");
        return;
    }
    state.cookies = on == 1;
}

void cmd_json(shell_state &state, char **args)
{
    const int on = switch_word(args[0]);
    if (on < 0)
        std::printf("Usage: json <enable|disable>\n");
    else
        state.json = on == 1;
}

// A request without a body (get, delete) to its URL; "Nothing to ...!" when
// there is none.
void without_body(shell_state &state, char **args, method how, const char *nothing)
{
    char *url = make_url(state.base_url, args[0]);
    if (url == nullptr) {
        std::printf("%s\n", nothing);
        return;
    }
    request req;
    req.how = how;
    req.url = url;
    const outcome done = run_request(state, req);
    if (how == method::get && done.result == CURLE_OK)
        remember_etag(state, url, state.answer.etag);
    mem_free(url);
}

void cmd_get(shell_state &state, char **args)
{
    without_body(state, args, method::get, "Nothing to get!");
}

void cmd_delete(shell_state &state, char **args)
{
    without_body(state, args, method::del, "Nothing to delete!");
}

// A request with a body (post, put, patch), URL and body chosen alike.
void with_body(shell_state &state, char **args, method how, const char *nothing)
{
    upload up;
    if (!up.choose(state, args)) {
        std::printf("%s\n", nothing);
        return;
    }
    request req;
    req.how = how;
    req.url = up.url;
    req.body = up.body;
    run_request(state, req);
    up.release();
}

void cmd_post(shell_state &state, char **args)
{
    with_body(state, args, method::post, "Nothing to post!");
}

void cmd_put(shell_state &state, char **args)
{
    with_body(state, args, method::put, "Nothing to put!");
}

void cmd_patch(shell_state &state, char **args)
{
    with_body(state, args, method::patch, "Nothing to patch!");
}

void cmd_login(shell_state &state, char **args)
{
    upload up;
    if (!up.choose(state, args)) {
        std::printf("Usage: login [url] user:passwd\n");
        return;
    }
    end_session(state);
    log_in(state, up.url, up.body);
    explicit_bzero(up.body, std::strlen(up.body));
    up.release();
}

void cmd_logout(shell_state &state, char **)
{
    end_session(state);
}

// The command words and their handlers; "quit" is the dispatcher's own.
constexpr support::command<shell_state> commands[] = {
    {"help", cmd_help},     {"auth", cmd_auth},         {"seturl", cmd_seturl}, {"setheader", cmd_setheader},
    {"cookies", cmd_cookies}, {"get", cmd_get},         {"post", cmd_post},     {"put", cmd_put},
    {"addheader", cmd_addheader}, {"json", cmd_json},   {"patch", cmd_patch},   {"delete", cmd_delete},
    {"login", cmd_login},   {"logout", cmd_logout},
};

// Performs one command line split into words; true when the loop ends (quit,
// or a signal that ends the run).
bool dispatch(shell_state &state, char **words)
{
    if (ending_signal != 0)
        return true;
    if (words[0] == nullptr)
        return false;
    if (std::strcmp(words[0], "quit") == 0)
        return true;
    support::run_command(commands, state, words);
    return ending_signal != 0;
}

}  // namespace

shell_state::~shell_state()
{
    if (handle != nullptr)
        curl_easy_cleanup(handle);
    if (share != nullptr)
        curl_share_cleanup(share);
    wipe(userpwd);
    mem_free(base_url);
    if (headers != nullptr)
        support::argv_free(headers);
    mem_free(digest_origin);
    mem_free(origin_url);
    mem_free(origin);
    wipe(token);
    mem_free(session_origin);
    mem_free(session_url);
    mem_free(login_url);
    wipe(login_credentials);
    for (etag_entry &e : etags) {
        mem_free(e.url);
        mem_free(e.etag);
    }
    clear_answer(answer);
}

void start(shell_state &state, const options &given)
{
    if (given.url != nullptr)
        replace(state.base_url, given.url);
    state.given = given;
    state.auth_schemes = given.auth_schemes;
    state.cookies = given.cookies;
    state.json = given.json;
    state.share = curl_share_init();
    state.handle = curl_easy_init();
    if (state.handle == nullptr || state.share == nullptr)
        support::err_fatal(false, "curl_easy_init failed");
    for (const curl_lock_data shared : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT})
        curl_share_setopt(state.share, CURLSHOPT_SHARE, shared);
    if (given.header != nullptr)
        add_header(state, given.header);
    for (const char *const *h = given.added; h != nullptr && *h != nullptr; ++h)
        add_header(state, *h);
    configure(state);

    if (no_input_fd < 0)
        no_input_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaction(sig, &action, nullptr);
}

int end(shell_state &state)
{
    state.quiet = true;
    end_session(state);
    return ending_signal;
}

void shell_loop(shell_state &state)
{
    support::command_loop("webtoggle> ", [&state](char **words) { return dispatch(state, words); });
}

char *make_url(const char *base_url, const char *path)
{
    if (base_url != nullptr && path != nullptr) {
        const int size = static_cast<int>(std::strlen(base_url) + std::strlen(path) + 2);
        char *url = static_cast<char *>(support::mem_zalloc(size));
        std::snprintf(url, static_cast<std::size_t>(size), "%s/%s", base_url, path);
        return url;
    }
    if (path != nullptr)
        return mem_strdup(path);
    if (base_url != nullptr)
        return mem_strdup(base_url);
    return nullptr;
}

std::size_t put_read(char *buffer, std::size_t size, std::size_t nitems, void *cursor)
{
    auto *up = static_cast<upload_cursor *>(cursor);
    const std::size_t left = std::strlen(up->data) - static_cast<std::size_t>(up->offset);
    const std::size_t n = std::min(size * nitems, left);
    std::memcpy(buffer, up->data + up->offset, n);
    up->offset += static_cast<std::int32_t>(n);
    return n;
}

int put_seek(void *cursor, curl_off_t offset, int origin)
{
    auto *up = static_cast<upload_cursor *>(cursor);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > std::strlen(up->data))
        return CURL_SEEKFUNC_CANTSEEK;
    up->offset = static_cast<std::int32_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int trace(CURL *, curl_infotype type, char *data, std::size_t size, void *stream)
{
    auto *out = static_cast<std::FILE *>(stream);
    switch (type) {
    case CURLINFO_TEXT:
        std::fputs("* ", out);
        break;
    case CURLINFO_HEADER_OUT:
        std::fputs("> ", out);
        break;
    case CURLINFO_HEADER_IN:
        std::fputs("< ", out);
        break;
    default:
        return 0;  // bodies and TLS data are not shown
    }
    write_masked(out, data, size);
    return 0;
}

char *log_url(const char *url)
{
    // The query's parameters, each without the value of a secret one.
    const char *query = std::strchr(url, '?');
    const char *fragment = std::strchr(url, '#');
    if (fragment != nullptr && query != nullptr && fragment < query)
        query = nullptr;
    const char *head_end = query != nullptr ? query : fragment != nullptr ? fragment : url + std::strlen(url);
    text out;
    // Without "user:password@" in the authority.
    const auto *scheme = static_cast<const char *>(memmem(url, span(url, head_end), "://", 3));
    const char *authority = scheme != nullptr ? scheme + 3 : url;
    const char *path = authority;
    while (path < head_end && *path != '/')
        ++path;
    const auto *at = static_cast<const char *>(memrchr(authority, '@', span(authority, path)));
    out.add(url, span(url, authority));
    out.add(at != nullptr ? at + 1 : authority, span(at != nullptr ? at + 1 : authority, head_end));
    if (query != nullptr) {
        const char *end = fragment != nullptr && fragment > query ? fragment : query + std::strlen(query);
        out.add("?");
        for (const char *p = query + 1; p <= end;) {
            const auto *amp = static_cast<const char *>(std::memchr(p, '&', span(p, end)));
            const char *stop = amp != nullptr ? amp : end;
            const auto *eq = static_cast<const char *>(std::memchr(p, '=', span(p, stop)));
            const char *name_end = eq != nullptr ? eq : stop;
            bool secret = false;
            for (const char *name : {"token", "password", "pass"})
                secret = secret || (span(p, name_end) == std::strlen(name) && strncasecmp(p, name, span(p, name_end)) == 0);
            out.add(p, span(p, secret && eq != nullptr ? eq + 1 : stop));
            if (amp == nullptr)
                break;
            out.add("&");
            p = amp + 1;
        }
        if (fragment != nullptr && fragment > query)
            out.add(fragment);
    } else if (fragment != nullptr) {
        out.add(fragment);
    }
    return mem_strdup(out.data);
}

}  // namespace webtoggle
