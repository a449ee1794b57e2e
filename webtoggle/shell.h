/* SPDX-License-Identifier: MIT */
// The HTTP device shell: the run's state, the prompt loop and the commands,
// shared by the program (main.cpp) and its tests.
//
// One libcurl easy handle serves the run (replaced by a new one, which keeps
// connections and cookies, where digest authentication must start afresh),
// and with it the settings the commands change: auth, seturl, setheader,
// addheader, cookies, json and login keep theirs in force for all later
// requests; the transfer commands (get, post, put, patch, delete, login,
// logout) set their per-request options, perform (again on the failures
// --retry names; a post, patch or login only where the device cannot have
// taken it, and always on a new connection, where libcurl never sends it a
// second time) and reset those options. All of it lives in one shell_state
// that main creates and passes down; nothing else holds any of it. Replies and transfer errors ("Error: ...") go to standard
// output, response bodies too, as libcurl hands them over; an "Error: " line
// always begins a line of its own. Only http and https URLs are used, for
// requests and redirects alike. Owned strings come
// from the support allocation wrappers, so running out of memory ends the
// program with "<prog>: out of memory" and status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>

namespace webtoggle {

/// What the command line asks for at start-up; null and false: not given.
/// The strings are not copied: they outlive the run (the program's
/// arguments).
struct options {
    const char *url = nullptr;       ///< the base URL (--url)
    const char *header = nullptr;    ///< the first extra request header (--header, the last one given)
    const char *const *added = nullptr;  ///< further headers (--add-header), null-terminated; may be null
    bool cookies = false;            ///< the cookie engine on (--cookies)
    std::FILE *trace_to = nullptr;   ///< where libcurl's trace goes (--verbose: stderr)
    const char *cacert = nullptr;    ///< the only certificates trusted (--cacert)
    const char *pinned_key = nullptr;  ///< the device's key, which alone decides (--pinnedpubkey)
    /// The schemes auth credentials are used with: CURLAUTH_BASIC, or
    /// CURLAUTH_DIGEST (--digest), or CURLAUTH_ANY (--anyauth).
    unsigned long auth_schemes = CURLAUTH_BASIC;
    bool follow = false;             ///< follow redirects (--location)
    const char *cert = nullptr;      ///< a client certificate (--cert)
    const char *cert_type = nullptr; ///< its form: "PEM", "DER" or "P12" (--cert-type); null: PEM
    const char *key = nullptr;       ///< its private key (--key)
    const char *key_type = nullptr;  ///< its form: "PEM" or "DER" (--key-type); null: PEM
    const char *key_pass = nullptr;  ///< the key's passphrase (--pass-file, WEBTOGGLE_KEY_PASS)
    bool legacy_tls = false;         ///< old devices' TLS allowed (--legacy-tls)
    bool json = false;               ///< JSON bodies and answers (--json)
    long max_time_ms = 5000;         ///< the limit of one request (--max-time)
    int retries = 0;                 ///< how often a failed request is sent again (--retry)
    int log_fd = -1;                 ///< the audit log, open for appending (--log); -1: none
};

/// The ETag of a URL, as its last successful get gave it.
struct etag_entry {
    char *url = nullptr;   ///< owned
    char *etag = nullptr;  ///< owned
};

inline constexpr int etags_kept = 64;

/// What the headers of a transfer's last answer said, as far as the shell
/// uses it; reset at each status line, the strings owned.
struct answer_headers {
    long status = 0;                 ///< 0: no answer
    char *token = nullptr;           ///< X-Auth-Token
    char *location = nullptr;        ///< Location
    char *etag = nullptr;            ///< ETag
    long retry_after = -1;           ///< Retry-After in seconds; -1: none
    bool digest_challenge = false;   ///< some answer of the transfer asked for digest
};

/// The run's handle and settings; all start empty. A replaced string is
/// freed first. Released in one place, the destructor: the handle first,
/// then the strings and the header list; credentials are wiped first.
struct shell_state {
    CURL *handle = nullptr;          ///< the run's easy handle, made by start()
    CURLSH *share = nullptr;         ///< what outlives a handle: connections, names, TLS sessions
    options given;                   ///< the start-up options, applied again after a reset
    char *base_url = nullptr;        ///< owned; requests go to it or to it + "/" + path
    char **headers = nullptr;        ///< the user's extra request header lines (a word vector) or null
    char *userpwd = nullptr;         ///< owned; "user:password" for authentication
    unsigned long auth_schemes = CURLAUTH_BASIC;  ///< the schemes auth allows (CURLOPT_HTTPAUTH)
    bool cookies = false;            ///< the cookie engine is on
    bool json = false;               ///< JSON bodies and answers (--json, json)
    char errbuf[CURL_ERROR_SIZE] = {};  ///< libcurl's error buffer, registered by start()
    bool body_open = false;          ///< the body written so far does not end with a line end
    bool quiet = false;              ///< bodies are not shown (the shell's own requests)
    bool by_hand = false;            ///< the shell follows the running transfer's redirects
    char *origin_url = nullptr;      ///< owned; the URL of the last request, whose origin is
    char *origin = nullptr;          ///< owned; "scheme://host:port", null when libcurl could not read it
    char *digest_origin = nullptr;   ///< owned; the origin the handle's digest state belongs to
    bool digest_primed = false;      ///< libcurl holds a nonce of digest_origin
    // The session in force (login): its token, the origin it goes to, the
    // URL that names it, and the login's URL and credentials for a new one.
    char *token = nullptr;
    char *session_origin = nullptr;
    char *session_url = nullptr;
    char *login_url = nullptr;
    char *login_credentials = nullptr;
    etag_entry etags[etags_kept];    ///< a ring, the oldest replaced first
    int etag_next = 0;
    answer_headers answer;           ///< of the running or last transfer
    timespec try_started{};          ///< when the running try of a request began (CLOCK_MONOTONIC)

    shell_state() = default;
    shell_state(const shell_state &) = delete;
    shell_state &operator=(const shell_state &) = delete;
    ~shell_state();
};

/// Sets the run up (curl_global_init has run): copies the URL and the
/// headers, creates the handle and sets on it the error buffer, failure on
/// an HTTP error status, http and https as the only protocols, the shell's
/// body and header readers, the trace (through trace) when trace_to is set,
/// the cookie engine when asked for, and TLS trust: with pinned_key the pin
/// alone (chain and host name unchecked), else with cacert that file's
/// certificates only (host name checked), else libcurl's defaults. With
/// follow, redirects are followed (at most 10; 303 turns any method into a
/// get, 301 and 302 a post; 307 and 308 keep it); cert and key are the
/// client's certificate in the forms given, the key's passphrase key_pass
/// (without one an encrypted key is refused, never prompted for);
/// legacy_tls allows TLS 1.0 and later, OpenSSL's security level 0 and
/// servers without secure renegotiation (verification itself unchanged).
/// SIGTERM, SIGINT, SIGHUP and SIGPIPE end the loop once the command under
/// way is done (see end()). Ends the
/// program with "curl_easy_init failed" when there is no handle.
void start(shell_state &state, const options &given);

/// Ends the run's session on the device, if one is in force (a DELETE of
/// its URL, nothing shown); the shell calls it at quit and end of input.
/// Returns the signal that ended the loop, 0 when none did: the caller ends
/// the process by that signal once the state is released.
int end(shell_state &state);

/// Prompts, reads, splits and dispatches until "quit" or end of input.
void shell_loop(shell_state &state);

/// The URL of a request: base_url + "/" + path, or whichever of the two is
/// given, as a new string the caller frees with mem_free; null when neither.
/// The join adds exactly one "/" and changes nothing else.
char *make_url(const char *base_url, const char *path);

/// The body of a running put and how much of it libcurl has already taken.
struct upload_cursor {
    const char *data;
    std::int32_t offset;
};

/// libcurl's read function for a put: copies the next bytes of the body
/// (cursor->data from cursor->offset, at most size * nitems of them) into
/// buffer, advances the offset and returns the count; 0 once all is taken.
std::size_t put_read(char *buffer, std::size_t size, std::size_t nitems, void *cursor);

/// libcurl's seek function for a put, so that the body can be sent again on
/// a new connection: moves the cursor to offset from the start (SEEK_SET
/// only, within the body); CURL_SEEKFUNC_OK, else CURL_SEEKFUNC_CANTSEEK.
int put_seek(void *cursor, curl_off_t offset, int origin);

/// libcurl's debug function under --verbose: writes the trace to stream (a
/// FILE *) as libcurl's own verbose output does ("* " info, "> " sent headers,
/// "< " received headers, data not shown), except that credentials are
/// masked as "***": the value of every Authorization and Proxy-Authorization
/// header line ("Name: ***", blanks before the colon allowed), the value of
/// such a header in an info line of HTTP/2 or HTTP/3 ("[authorization: ***]",
/// up to the line's last "]"), and the password of every URL
/// ("scheme://user:***@host", and "user:***@host" in the line that names a
/// proxy variable), and the value of every Cookie, Set-Cookie and
/// X-Auth-Token header, in either form.
int trace(CURL *handle, curl_infotype type, char *data, std::size_t size, void *stream);

/// The URL as the audit log shows it: without user name and password, and
/// with the values of the query's token, password and pass parameters
/// removed. A new string the caller frees with mem_free.
char *log_url(const char *url);

}  // namespace webtoggle
