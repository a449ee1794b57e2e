/* SPDX-License-Identifier: MIT */
// The HTTP device shell: the run's state, the prompt loop and the commands,
// shared by the program (main.cpp) and its tests.
//
// One libcurl easy handle serves the whole run, and with it the settings the
// commands change: auth, seturl, setheader and cookies keep theirs in force
// for all later requests; the transfer commands (get, post, put) set their
// per-request options, perform once and reset those options. All of it lives
// in one shell_state that main creates and passes down; nothing else holds
// any of it. Replies and transfer errors ("Error: ...") go to standard
// output, response bodies too, as libcurl hands them over; an "Error: " line
// always begins a line of its own. Only http and https URLs are used, for
// requests and redirects alike. Owned strings come
// from the support allocation wrappers, so running out of memory ends the
// program with "<prog>: out of memory" and status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <curl/curl.h>

namespace webtoggle {

/// The run's handle and settings; all start empty. A replaced string is
/// freed first. Released in one place, the destructor: the handle first,
/// then the strings and the header list.
struct shell_state {
    CURL *handle = nullptr;          ///< the run's easy handle, made by start()
    char *base_url = nullptr;        ///< owned; requests go to it or to it + "/" + path
    char *header_text = nullptr;     ///< owned; the one extra request header line
    curl_slist *header_list = nullptr;  ///< holds header_text only; null when it is null
    char *userpwd = nullptr;         ///< owned; "user:password" for authentication
    unsigned long auth_schemes = CURLAUTH_BASIC;  ///< the schemes auth allows (CURLOPT_HTTPAUTH)
    char errbuf[CURL_ERROR_SIZE] = {};  ///< libcurl's error buffer, registered by start()
    bool body_open = false;          ///< the body written so far does not end with a line end

    shell_state() = default;
    shell_state(const shell_state &) = delete;
    shell_state &operator=(const shell_state &) = delete;
    ~shell_state();
};

/// What the command line asks for at start-up; null and false: not given.
struct options {
    const char *url = nullptr;       ///< the base URL (--url)
    const char *header = nullptr;    ///< the one extra request header (--header)
    bool cookies = false;            ///< the cookie engine on (--cookies)
    std::FILE *trace_to = nullptr;   ///< where libcurl's trace goes (--verbose: stderr)
    const char *cacert = nullptr;    ///< the only certificates trusted (--cacert)
    const char *pinned_key = nullptr;  ///< the device's key, which alone decides (--pinnedpubkey)
    /// The schemes auth credentials are used with: CURLAUTH_BASIC, or
    /// CURLAUTH_DIGEST (--digest), or CURLAUTH_ANY (--anyauth).
    unsigned long auth_schemes = CURLAUTH_BASIC;
    bool follow = false;             ///< follow redirects (--location)
    const char *cert = nullptr;      ///< a client certificate, PEM (--cert)
    const char *key = nullptr;       ///< its private key, PEM (--key)
    bool legacy_tls = false;         ///< old devices' TLS allowed (--legacy-tls)
};

/// Sets the run up (curl_global_init has run): copies the URL and the
/// header, creates the handle and sets on it a 5-second limit, the error
/// buffer, failure on an HTTP error status, http and https as the only
/// protocols, the shell's body writer, the trace (through trace) when
/// trace_to is set, the header and the cookie engine when asked for, and
/// TLS trust: with pinned_key the pin alone (chain and host name unchecked),
/// else with cacert that file's certificates only (host name checked), else
/// libcurl's defaults. With follow, redirects are followed (at most 10, a
/// post keeping its method on 301 and 302); cert and key are the client's
/// certificate (an encrypted key is refused, never prompted for); legacy_tls allows TLS 1.0 and later, OpenSSL's security
/// level 0 and servers without secure renegotiation (verification itself
/// unchanged). Ends the program with "curl_easy_init failed" when there is
/// no handle.
void start(shell_state &state, const options &given);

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
/// ("scheme://user:***@host").
int trace(CURL *handle, curl_infotype type, char *data, std::size_t size, void *stream);

}  // namespace webtoggle
