// SPDX-License-Identifier: MIT
// Fuzzes webtoggle's line loop and dispatcher: each input is the standard
// input of one run, performed in-process by shell_loop on an easy handle set
// up as main sets it up under --verbose, from a shell without settings but
// the options its first byte picks (JSON, redirects, digest or any
// authentication, extra headers, the audit log); the run ends as the
// program ends it, its session with it. At
// the end of the input the run's state is released as the program releases
// it, so every input starts afresh and a leak is a finding.
//
// The network is replaced at link time (--wrap): every curl_easy_setopt is
// noted on its way to libcurl, and curl_easy_perform never connects. It
// takes a put's body through the shell's read function in small pieces and
// checks it against the size announced, reads a post's body where the shell
// left it (ASan: still alive, as long as said), shows the request headers to
// the shell's trace function (as HTTP/1.1 header lines and as HTTP/2 info
// lines), and returns a result chosen from the URL: success with a body
// through the shell's write function and headers through its header function
// (a session token, a Location, an ETag), a failure with or without a text in
// the error buffer, or a failure after part of a body.
// Standard output and the trace go to /dev/null.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "error.h"
#include "shell.h"

extern "C" {
CURLcode __real_curl_easy_setopt(CURL *handle, CURLoption option, ...);
// The option goes as an int: va_start may not follow an enum parameter.
CURLcode __wrap_curl_easy_setopt(CURL *handle, int option, ...);
CURLcode __wrap_curl_easy_perform(CURL *handle);
}

namespace {

std::FILE *devnull;
std::FILE *const reports = stderr;  // the shell's stderr goes to /dev/null

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(reports, "loop_fuzz: %s\n", what);
        std::abort();
    }
}

// The options set on the handle, as far as the stand-in transfer needs them.
struct options {
    std::string url;
    bool upload = false, post = false;
    const char *postfields = nullptr;
    long postfieldsize = -1, infilesize = -1;
    curl_read_callback read = nullptr;
    void *readdata = nullptr;
    curl_write_callback write = nullptr;
    void *writedata = nullptr;
    curl_write_callback header = nullptr;
    void *headerdata = nullptr;
    const curl_slist *headers = nullptr;
    char *errorbuffer = nullptr;
    curl_debug_callback debug = nullptr;
    void *debugdata = nullptr;
} set;

void note_long(CURLoption option, long value)
{
    switch (option) {
    case CURLOPT_UPLOAD:
        set.upload = value != 0;
        break;
    case CURLOPT_POST:
        set.post = value != 0;
        set.upload = false;
        break;
    case CURLOPT_HTTPGET:
        set.post = set.upload = false;
        break;
    case CURLOPT_POSTFIELDSIZE:
        set.postfieldsize = value;
        break;
    case CURLOPT_INFILESIZE:
        set.infilesize = value;
        break;
    default:
        break;
    }
}

void note_pointer(CURLoption option, void *value)
{
    switch (option) {
    case CURLOPT_URL:
        set.url = value != nullptr ? static_cast<const char *>(value) : "";
        break;
    case CURLOPT_POSTFIELDS:
        set.postfields = static_cast<const char *>(value);
        set.post = true;
        break;
    case CURLOPT_READDATA:
        set.readdata = value;
        break;
    case CURLOPT_WRITEDATA:
        set.writedata = value;
        break;
    case CURLOPT_HEADERDATA:
        set.headerdata = value;
        break;
    case CURLOPT_HTTPHEADER:
        set.headers = static_cast<const curl_slist *>(value);
        break;
    case CURLOPT_ERRORBUFFER:
        set.errorbuffer = static_cast<char *>(value);
        break;
    case CURLOPT_DEBUGDATA:
        set.debugdata = value;
        break;
    default:
        break;
    }
}

using any_function = void (*)();

void note_function(CURLoption option, any_function value)
{
    if (option == CURLOPT_READFUNCTION)
        set.read = reinterpret_cast<curl_read_callback>(value);
    else if (option == CURLOPT_WRITEFUNCTION)
        set.write = reinterpret_cast<curl_write_callback>(value);
    else if (option == CURLOPT_HEADERFUNCTION)
        set.header = reinterpret_cast<curl_write_callback>(value);
    else if (option == CURLOPT_DEBUGFUNCTION)
        set.debug = reinterpret_cast<curl_debug_callback>(value);
}

std::uint32_t hash(std::string_view s)
{
    std::uint32_t h = 2166136261u;
    for (const char c : s)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

void show(curl_infotype type, std::string text, CURL *handle)
{
    if (set.debug != nullptr)
        set.debug(handle, type, text.data(), text.size(), set.debugdata);
}

// The answer's header lines, as libcurl hands them to the shell's header
// function: one at a time, with their line ends.
void answer(std::initializer_list<std::string_view> lines, CURL *handle)
{
    std::string all;
    for (std::string_view line : lines) {
        std::string copy(line);
        copy += "\r\n";
        all += copy;
        if (set.header != nullptr)
            check(set.header(copy.data(), 1, copy.size(), set.headerdata) == copy.size(), "a header line not taken");
    }
    show(CURLINFO_HEADER_IN, all + "\r\n", handle);
}

void body(std::string text)
{
    check(set.write != nullptr, "a body without the shell's write function");
    check(set.write(text.data(), 1, text.size(), set.writedata) == text.size(), "a body not taken whole");
}

}  // namespace

CURLcode __wrap_curl_easy_setopt(CURL *handle, int option_number, ...)
{
    va_list ap;
    va_start(ap, option_number);
    const auto option = static_cast<CURLoption>(option_number);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(ap, long);
        note_long(option, value);
        result = __real_curl_easy_setopt(handle, option, value);
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB) {
        void *value = va_arg(ap, void *);
        note_pointer(option, value);
        result = __real_curl_easy_setopt(handle, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        const any_function value = va_arg(ap, any_function);
        note_function(option, value);
        result = __real_curl_easy_setopt(handle, option, value);
    } else {
        result = __real_curl_easy_setopt(handle, option, va_arg(ap, curl_off_t));
    }
    va_end(ap);
    return result;
}

CURLcode __wrap_curl_easy_perform(CURL *handle)
{
    check(!set.url.empty(), "a transfer without a URL");
    const std::uint32_t h = hash(set.url);

    std::string sent = std::string(set.upload ? "PUT" : set.post ? "POST" : "GET") + " " + set.url + " HTTP/1.1\r\n";
    for (const curl_slist *l = set.headers; l != nullptr; l = l->next)
        sent += std::string(l->data) + "\r\n";
    sent += "Authorization: Basic c2VjcmV0\r\n\r\n";
    show(CURLINFO_TEXT, "Connected to the device\n", handle);
    show(CURLINFO_TEXT, "h2h3 [:path: " + set.url + "]\n", handle);
    for (const curl_slist *l = set.headers; l != nullptr; l = l->next)
        show(CURLINFO_TEXT, "h2h3 [" + std::string(l->data) + "]\n", handle);
    show(CURLINFO_TEXT, "h2h3 [authorization: Basic c2VjcmV0]\n", handle);
    show(CURLINFO_HEADER_OUT, sent, handle);

    if (set.upload) {
        check(set.read != nullptr, "a put without a read function");
        long taken = 0;
        char piece[16];
        for (std::size_t want = 1 + h % sizeof piece;; want = 1 + (want * 7) % sizeof piece) {
            const std::size_t n = set.read(piece, 1, want, set.readdata);
            check(n <= want, "the read function gave more than asked");
            if (n == 0)
                break;
            taken += static_cast<long>(n);
        }
        check(taken == set.infilesize, "a put body other than its announced size");
    } else if (set.post) {
        check(set.postfields != nullptr, "a post without its fields");
        check(static_cast<long>(std::strlen(set.postfields)) == set.postfieldsize,
              "a post body other than its announced size");
    }

    switch (h % 6) {
    case 4:
        body(set.url.substr(0, h % 7));
        if (set.errorbuffer != nullptr)
            std::snprintf(set.errorbuffer, CURL_ERROR_SIZE, "transfer closed with 2 bytes remaining to read");
        return CURLE_PARTIAL_FILE;
    case 0:
        answer({"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\"", "Retry-After: 0"},
               handle);
        return CURLE_HTTP_RETURNED_ERROR;  // the error buffer left empty
    case 1:
        if (set.errorbuffer != nullptr)
            std::snprintf(set.errorbuffer, CURL_ERROR_SIZE, "Failed to connect to %s: refused", set.url.c_str());
        return CURLE_COULDNT_CONNECT;
    default:
        if (h % 12 == 2)
            answer({"HTTP/1.1 503 Busy", "Retry-After: Thu, 01 Jan 1970 00:00:00 GMT"}, handle);
        answer({"HTTP/1.1 200 OK", "Content-Length: 13", "X-Auth-Token: t0k3n", "Location: /sessions/1",
                "ETag: \"e1\"", "Set-Cookie: s=1"},
               handle);
        body("outlet 1: on\n");
        return CURLE_OK;
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    support::err_setup("webtoggle");
    check(curl_global_init(CURL_GLOBAL_ALL) == 0, "curl_global_init failed");
    devnull = std::fopen("/dev/null", "w");
    check(devnull != nullptr && std::freopen("/dev/null", "w", stdout) != nullptr, "no /dev/null");
    // Reports of the shell go to the stream stderr names; the sanitizers and
    // libFuzzer write to file descriptor 2 or to a stream of their own.
    stderr = devnull;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static char empty[1];
    std::FILE *in = fmemopen(size > 0 ? const_cast<std::uint8_t *>(data) : reinterpret_cast<std::uint8_t *>(empty),
                             size, "r");
    check(in != nullptr, "fmemopen failed");
    std::FILE *saved_stdin = stdin;
    stdin = in;
    set = {};

    {
        webtoggle::shell_state state;
        webtoggle::options given;
        given.trace_to = devnull;
        // The options that change how requests go, chosen by the input's
        // first byte: JSON, redirects, the authentication scheme, a header
        // of each option, the audit log (to /dev/null).
        const unsigned first = size > 0 ? data[0] : 0;
        static const char *const added[] = {"X-Added: 1", "If-Match: \"x\"", nullptr};
        given.json = (first & 1) != 0;
        given.follow = (first & 2) != 0;
        given.auth_schemes = (first & 4) != 0 ? CURLAUTH_DIGEST : (first & 8) != 0 ? CURLAUTH_ANY : CURLAUTH_BASIC;
        if ((first & 16) != 0) {
            given.header = "X-Auth-Token: user";
            given.added = added;
        }
        given.log_fd = (first & 32) != 0 ? fileno(devnull) : -1;
        webtoggle::start(state, given);
        webtoggle::shell_loop(state);
        webtoggle::end(state);
    }  // the run's state released as the program releases it

    stdin = saved_stdin;
    std::fclose(in);
    return 0;
}
