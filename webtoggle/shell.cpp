#include "shell.h"

#include <algorithm>
#include <cstring>
#include <string_view>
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
// code stands in then, so the line never ends empty.
void perform(shell_state &state)
{
    state.errbuf[0] = '\0';
    const CURLcode result = curl_easy_perform(state.handle);
    if (result != CURLE_OK)
        std::printf("Error: %s\n", state.errbuf[0] != '\0' ? state.errbuf : curl_easy_strerror(result));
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

bool starts_with_nocase(std::string_view line, std::string_view prefix)
{
    return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

void write_bytes(std::FILE *out, const char *data, std::size_t size)
{
    std::fwrite(data, 1, size, out);
}

// Writes a block of header lines, each credential value replaced by "***".
// (Pieces are cut with pointer and length: string_view::substr may throw.)
void write_masked(std::FILE *out, std::string_view block)
{
    while (!block.empty()) {
        const std::size_t nl = block.find('\n');
        const std::string_view line(block.data(), nl == std::string_view::npos ? block.size() : nl + 1);
        block.remove_prefix(line.size());
        if (starts_with_nocase(line, "Authorization:") || starts_with_nocase(line, "Proxy-Authorization:")) {
            const std::size_t colon = line.find(':');
            const std::size_t end = line.find_last_not_of("\r\n");
            const std::size_t kept = end == std::string_view::npos ? line.size() : end + 1;
            write_bytes(out, line.data(), colon + 1);
            std::fputs(" ***", out);
            write_bytes(out, line.data() + kept, line.size() - kept);
        } else {
            write_bytes(out, line.data(), line.size());
        }
    }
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
    curl_easy_setopt(state.handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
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
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, up.url);
    upload_cursor cursor{up.body, 0};
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, put_read);
    curl_easy_setopt(handle, CURLOPT_READDATA, &cursor);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE, static_cast<long>(std::strlen(up.body)));
    perform(state);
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

int trace(CURL *, curl_infotype type, char *data, std::size_t size, void *stream)
{
    auto *out = static_cast<std::FILE *>(stream);
    const std::string_view text(data, size);
    switch (type) {
    case CURLINFO_TEXT:
        std::fputs("* ", out);
        std::fwrite(text.data(), 1, text.size(), out);
        break;
    case CURLINFO_HEADER_OUT:
        std::fputs("> ", out);
        write_masked(out, text);
        break;
    case CURLINFO_HEADER_IN:
        std::fputs("< ", out);
        write_masked(out, text);
        break;
    default:
        break;  // bodies and TLS data are not shown
    }
    return 0;
}

}  // namespace webtoggle
