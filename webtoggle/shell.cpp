#include "shell.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "command_loop.h"
#include "mem.h"

namespace webtoggle {

using support::mem_free;
using support::mem_strdup;

char *base_url = nullptr;
char *header_text = nullptr;
curl_slist *header_list = nullptr;
char *userpwd = nullptr;
char errbuf[CURL_ERROR_SIZE];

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
void perform(CURL *handle)
{
    errbuf[0] = '\0';
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK)
        std::printf("Error: %s\n", errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result));
}

// URL and body of a post or a put, from its argument words. The URL is
// base_url itself when only a body is given; otherwise it is owned.
struct upload {
    char *url = nullptr;
    char *body = nullptr;
    bool url_owned = false;

    bool choose(char **args)
    {
        if (args[0] == nullptr)
            return false;
        if (args[1] == nullptr) {
            body = mem_strdup(args[0]);
            if (base_url == nullptr) {
                mem_free(body);
                body = nullptr;
                return false;
            }
            url = base_url;
            return true;
        }
        url = make_url(args[0]);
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

// Writes a block of header lines, each credential value replaced by "***".
void write_masked(std::FILE *out, std::string_view block)
{
    while (!block.empty()) {
        const std::size_t nl = block.find('\n');
        const std::string_view line = block.substr(0, nl == std::string_view::npos ? block.size() : nl + 1);
        block.remove_prefix(line.size());
        if (starts_with_nocase(line, "Authorization:") || starts_with_nocase(line, "Proxy-Authorization:")) {
            const std::size_t colon = line.find(':');
            const std::size_t end = line.find_last_not_of("\r\n");
            std::fwrite(line.data(), 1, colon + 1, out);
            std::fputs(" ***", out);
            const std::string_view line_end = line.substr(end == std::string_view::npos ? line.size() : end + 1);
            std::fwrite(line_end.data(), 1, line_end.size(), out);
        } else {
            std::fwrite(line.data(), 1, line.size(), out);
        }
    }
}

using handler = void (*)(CURL *, char **);

constexpr struct {
    const char *word;
    handler run;
} commands[] = {
    {"auth", cmd_auth}, {"seturl", cmd_seturl}, {"setheader", cmd_setheader}, {"cookies", cmd_cookies},
    {"get", cmd_get},   {"post", cmd_post},     {"put", cmd_put},
};

}  // namespace

void shell_loop(CURL *handle)
{
    support::command_loop("webtoggle> ", [handle](char **words) { return dispatch_cmd(handle, words) == 1; });
}

int dispatch_cmd(CURL *handle, char **words)
{
    if (words[0] == nullptr)
        return 0;
    if (std::strcmp(words[0], "help") == 0) {
        cmd_help();
        return 0;
    }
    if (std::strcmp(words[0], "quit") == 0)
        return 1;
    for (const auto &c : commands) {
        if (std::strcmp(words[0], c.word) == 0) {
            c.run(handle, words + 1);
            return 0;
        }
    }
    std::printf("type \"help\" for a list of commands\n");
    return 0;
}

void cmd_help()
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

void cmd_auth(CURL *handle, char **args)
{
    if (args[0] == nullptr) {
        std::printf("Usage: auth user:passwd\n");
        return;
    }
    replace(userpwd, args[0]);
    curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd);
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
}

void cmd_seturl(CURL *, char **args)
{
    if (args[0] == nullptr) {
        std::printf("Usage: seturl http://...\n");
        return;
    }
    replace(base_url, args[0]);
}

void cmd_setheader(CURL *handle, char **args)
{
    if (header_text != nullptr) {
        mem_free(header_text);
        curl_slist_free_all(header_list);
        header_text = nullptr;
        header_list = nullptr;
    }
    if (args[0] != nullptr) {
        header_text = mem_strdup(args[0]);
        header_list = curl_slist_append(header_list, header_text);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);
}

void cmd_cookies(CURL *handle, char **args)
{
    if (args[0] != nullptr && strcasecmp(args[0], "enable") == 0) {
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    } else if (args[0] != nullptr && strcasecmp(args[0], "disable") == 0) {
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<char *>(nullptr));
    } else {
        std::printf("Usage: cookies <enable|disable>\n");
    }
}

void cmd_get(CURL *handle, char **args)
{
    char *url = make_url(args[0]);
    if (url == nullptr) {
        std::printf("Nothing to get!\n");
        return;
    }
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url);
    perform(handle);
    curl_easy_setopt(handle, CURLOPT_URL, "");
    mem_free(url);
}

void cmd_post(CURL *handle, char **args)
{
    upload up;
    if (!up.choose(args)) {
        std::printf("Nothing to post!\n");
        return;
    }
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, up.url);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, up.body);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(up.body)));
    perform(handle);
    // libcurl does not copy the post fields: reset them before the body goes.
    curl_easy_setopt(handle, CURLOPT_URL, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    up.release();
}

void cmd_put(CURL *handle, char **args)
{
    upload up;
    if (!up.choose(args)) {
        std::printf("Nothing to put!\n");
        return;
    }
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, up.url);
    upload_cursor cursor{up.body, 0};
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, put_read);
    curl_easy_setopt(handle, CURLOPT_READDATA, &cursor);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE, static_cast<long>(std::strlen(up.body)));
    perform(handle);
    curl_easy_setopt(handle, CURLOPT_URL, "");
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
    up.release();
}

char *make_url(const char *path)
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
