// SPDX-License-Identifier: MIT
#include "shell.h"

#include <algorithm>
#include <cstring>
#include <openssl/ssl.h>
#include <strings.h>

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

// Performs the transfer set up on the handle and reports a failure. libcurl
// leaves its error buffer empty for some failures; its text for the result
// code stands in then, so the line never ends empty. A failure after part of
// a body gets its line of its own: a controlling program looks for "Error: "
// at the start of a line.
void perform(shell_state &state)
{
    state.errbuf[0] = '\0';
    state.body_open = false;
    const CURLcode result = curl_easy_perform(state.handle);
    if (result == CURLE_OK)
        return;
    if (state.body_open)
        std::putchar('\n');
    std::printf("Error: %s\n", state.errbuf[0] != '\0' ? state.errbuf : curl_easy_strerror(result));
}

// libcurl's write function: the body goes to standard output as libcurl's
// own writer sends it, and the shell notes whether it stopped within a line.
std::size_t write_body(char *data, std::size_t size, std::size_t nmemb, void *run)
{
    const std::size_t written = std::fwrite(data, size, nmemb, stdout);
    if (written > 0)
        static_cast<shell_state *>(run)->body_open = data[written * size - 1] != '\n';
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
// (Authorization or Proxy-Authorization, any letter case), blanks and a
// colon, the place just after the colon; else null.
const char *after_credential_name(const char *text, const char *end)
{
    for (const char *name : {"authorization", "proxy-authorization"}) {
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

// Writes one line of the trace (its line end included) with its credentials
// masked. A credential's value runs to the line end, or in brackets to the
// line's last "]": the mask may take more than the value, never less.
void write_masked_line(std::FILE *out, const char *line, const char *next)
{
    const char *line_end = next;
    while (line_end > line && (line_end[-1] == '\r' || line_end[-1] == '\n'))
        --line_end;
    if (const char *value = after_credential_name(line, line_end)) {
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

// Whether a header line names the Expect header, as libcurl matches names:
// "Expect" followed by ":" (a value, or none to suppress it) or ";" (empty).
bool is_expect_header(const char *line)
{
    return strncasecmp(line, "Expect", 6) == 0 && (line[6] == ':' || line[6] == ';');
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
               "  put [url] <string data>\n",
               stdout);
}

void cmd_auth(shell_state &state, char **args)
{
    if (args[0] == nullptr) {
        std::printf("Usage: auth user:passwd\n");
        return;
    }
    replace(state.userpwd, args[0]);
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

// Makes a copy of text (null: none) the one extra request header and hands
// the list to libcurl.
void set_header(shell_state &state, const char *text)
{
    if (state.header_text != nullptr) {
        mem_free(state.header_text);
        curl_slist_free_all(state.header_list);
        state.header_text = nullptr;
        state.header_list = nullptr;
    }
    if (text != nullptr) {
        state.header_text = mem_strdup(text);
        state.header_list = curl_slist_append(state.header_list, state.header_text);
    }
    curl_easy_setopt(state.handle, CURLOPT_HTTPHEADER, state.header_list);
}

void cmd_setheader(shell_state &state, char **args)
{
    set_header(state, args[0]);
}

void cmd_cookies(shell_state &state, char **args)
{
    if (args[0] != nullptr && strcasecmp(args[0], "enable") == 0) {
        curl_easy_setopt(state.handle, CURLOPT_COOKIEFILE, "");
    } else if (args[0] != nullptr && strcasecmp(args[0], "disable") == 0) {
        curl_easy_setopt(state.handle, CURLOPT_COOKIELIST, "ALL");
        curl_easy_setopt(state.handle, CURLOPT_COOKIEFILE, static_cast<char *>(nullptr));
    } else {
        std::printf("Usage: cookies <enable|disable>\n");
    }
}

void cmd_get(shell_state &state, char **args)
{
    char *url = make_url(state.base_url, args[0]);
    if (url == nullptr) {
        std::printf("Nothing to get!\n");
        return;
    }
    curl_easy_setopt(state.handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(state.handle, CURLOPT_URL, url);
    perform(state);
    curl_easy_setopt(state.handle, CURLOPT_URL, "");
    mem_free(url);
}

void cmd_post(shell_state &state, char **args)
{
    upload up;
    if (!up.choose(state, args)) {
        std::printf("Nothing to post!\n");
        return;
    }
    CURL *handle = state.handle;
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, up.url);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, up.body);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(up.body)));
    perform(state);
    // libcurl does not copy the post fields: reset them before the body goes.
    curl_easy_setopt(handle, CURLOPT_URL, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    up.release();
}

void cmd_put(shell_state &state, char **args)
{
    upload up;
    if (!up.choose(state, args)) {
        std::printf("Nothing to put!\n");
        return;
    }
    CURL *handle = state.handle;
    // The fields an earlier post left (empty, but set) would make libcurl
    // take this request for one with fields: a put sent again on a new
    // connection would go without its body. Clearing them leaves the method
    // at POST, which the upload mode then turns into PUT.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<char *>(nullptr));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, -1L);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, up.url);
    upload_cursor cursor{up.body, 0};
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, put_read);
    curl_easy_setopt(handle, CURLOPT_READDATA, &cursor);
    // The body can be sent again when libcurl retries on a new connection.
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, put_seek);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &cursor);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE, static_cast<long>(std::strlen(up.body)));
    // libcurl asks for "100 Continue" before every put body; for a few bytes
    // that only costs a second on devices that ignore it, and one that answers
    // 417 could never be written. An "Expect:" line without a value stops it,
    // unless the user's own header is an Expect header. The list lives on the
    // stack for this one transfer; libcurl only reads it.
    char no_expect_text[] = "Expect:";
    curl_slist no_expect{no_expect_text, nullptr};
    curl_slist user_header{state.header_list != nullptr ? state.header_list->data : nullptr, &no_expect};
    curl_slist *put_headers = &no_expect;
    if (state.header_list != nullptr)
        put_headers = is_expect_header(state.header_list->data) ? state.header_list : &user_header;
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, put_headers);
    perform(state);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, state.header_list);
    curl_easy_setopt(handle, CURLOPT_URL, "");
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
    up.release();
}

// The command words and their handlers; "quit" is the dispatcher's own.
constexpr support::command<shell_state> commands[] = {
    {"help", cmd_help}, {"auth", cmd_auth}, {"seturl", cmd_seturl}, {"setheader", cmd_setheader},
    {"cookies", cmd_cookies}, {"get", cmd_get}, {"post", cmd_post}, {"put", cmd_put},
};

// Performs one command line split into words; true when the loop ends.
bool dispatch(shell_state &state, char **words)
{
    if (words[0] == nullptr)
        return false;
    if (std::strcmp(words[0], "quit") == 0)
        return true;
    support::run_command(commands, state, words);
    return false;
}

}  // namespace

shell_state::~shell_state()
{
    if (handle != nullptr)
        curl_easy_cleanup(handle);
    mem_free(userpwd);
    mem_free(base_url);
    mem_free(header_text);
    curl_slist_free_all(header_list);
}

void start(shell_state &state, const options &given)
{
    if (given.url != nullptr)
        replace(state.base_url, given.url);
    state.handle = curl_easy_init();
    if (state.handle == nullptr)
        support::err_fatal(false, "curl_easy_init failed");
    CURL *handle = state.handle;
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, state.errbuf);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // A URL names a device: no other protocol is ever spoken, not even
    // where a redirect points.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    // The scheme holds for credentials in a URL as for those of auth.
    state.auth_schemes = given.auth_schemes;
    if (given.auth_schemes != CURLAUTH_BASIC)
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, given.auth_schemes);
    if (given.follow) {
        // Credentials go to the host of the request's URL only (libcurl's
        // default). A post stays a post where a 301 or 302 leads: turned
        // into a get it would report the target's page and switch nothing.
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    }
    if (given.trace_to != nullptr) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        // The trace keeps libcurl's form but never shows credentials.
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, trace);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, given.trace_to);
    }
    if (given.header != nullptr)
        set_header(state, given.header);
    if (given.cookies)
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
    if (given.key != nullptr)
        curl_easy_setopt(handle, CURLOPT_SSLKEY, given.key);
    // An encrypted key fails the transfer instead of prompting for its
    // passphrase on the terminal, where a controlling program would hang.
    if (given.cert != nullptr || given.key != nullptr)
        curl_easy_setopt(handle, CURLOPT_KEYPASSWD, "");
    if (given.legacy_tls) {
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, allow_legacy_tls);
    }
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

}  // namespace webtoggle
