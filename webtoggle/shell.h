// The HTTP device shell: its long-lived state, the command dispatcher and the
// commands, shared by the program (main.cpp) and its tests.
//
// One libcurl easy handle serves the whole run; main creates it and every
// command gets it as its first argument. Commands that change a setting
// (auth, seturl, setheader, cookies) keep it in force for all later requests;
// the transfer commands (get, post, put) set their per-request options, perform
// once and reset those options. Replies and transfer errors ("Error: ...") go
// to standard output, response bodies too (libcurl's default writer). Owned
// strings come from the support allocation wrappers, so running out of memory
// ends the program with "<prog>: out of memory" and status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <curl/curl.h>

namespace webtoggle {

// The run's settings; all start empty. A replaced string is freed first.
extern char *base_url;            ///< owned; requests go to it or to it + "/" + path
extern char *header_text;         ///< owned; the one extra request header line
extern curl_slist *header_list;   ///< holds header_text only; null when it is null
extern char *userpwd;             ///< owned; "user:password" for basic authentication
extern char errbuf[CURL_ERROR_SIZE];  ///< libcurl's error buffer, registered at start-up

/// Prompts, reads, splits and dispatches until "quit" or end of input.
void shell_loop(CURL *handle);

/// Performs one command line split into words; returns 1 for "quit", else 0.
int dispatch_cmd(CURL *handle, char **words);

void cmd_help();
void cmd_auth(CURL *handle, char **args);
void cmd_seturl(CURL *handle, char **args);
void cmd_setheader(CURL *handle, char **args);
void cmd_cookies(CURL *handle, char **args);
void cmd_get(CURL *handle, char **args);
void cmd_post(CURL *handle, char **args);
void cmd_put(CURL *handle, char **args);

/// The URL of a request: base_url + "/" + path, or whichever of the two is
/// given, as a new string the caller frees with mem_free; null when neither.
/// The join adds exactly one "/" and changes nothing else.
char *make_url(const char *path);

/// The body of a running put and how much of it libcurl has already taken.
struct upload_cursor {
    const char *data;
    std::int32_t offset;
};

/// libcurl's read function for a put: copies the next bytes of the body
/// (cursor->data from cursor->offset, at most size * nitems of them) into
/// buffer, advances the offset and returns the count; 0 once all is taken.
std::size_t put_read(char *buffer, std::size_t size, std::size_t nitems, void *cursor);

/// libcurl's debug function under --verbose: writes the trace to stream (a
/// FILE *) as libcurl's own verbose output does ("* " info, "> " sent headers,
/// "< " received headers, data not shown), except that the value of every
/// "Authorization:" and "Proxy-Authorization:" header line is masked.
int trace(CURL *handle, curl_infotype type, char *data, std::size_t size, void *stream);

}  // namespace webtoggle
