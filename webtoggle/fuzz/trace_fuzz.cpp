// SPDX-License-Identifier: MIT
// Fuzzes webtoggle's trace writer, which masks credentials in libcurl's
// trace. Each input goes through it as every kind of trace data, in a copy of
// its exact size (ASan: no byte read beyond it). Then its first line L is set
// among credentials in every form libcurl shows them (a header line of
// HTTP/1.1, with and without blanks before the colon, an HTTP/2 info line, a
// URL password), and the credential must not appear in what the trace
// writes, whatever L holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "shell.h"

namespace {

constexpr std::string_view secret = "Zm9vOnMzY3JldA";  // no blank, ':', '@', '[' or ']'

std::string traced(curl_infotype type, std::string_view text)
{
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    char *out = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&out, &size);
    if (stream == nullptr)
        std::abort();
    webtoggle::trace(nullptr, type, copy, text.size(), stream);
    std::fclose(stream);
    std::string written(out, size);
    std::free(out);
    std::free(copy);
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    for (const curl_infotype type : {CURLINFO_TEXT, CURLINFO_HEADER_IN, CURLINFO_HEADER_OUT, CURLINFO_DATA_IN})
        traced(type, input);

    const std::string line(input.substr(0, input.find('\n')));
    if (line.find(secret) != std::string::npos)
        return 0;
    const std::string s(secret);
    const struct {
        curl_infotype type;
        std::string text;
    } planted[] = {
        {CURLINFO_HEADER_OUT, line + "\r\nAuthorization: Basic " + s + "\r\n" + line + "\r\n\r\n"},
        {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nProxy-Authorization : Digest " + s + "\r\n"},
        {CURLINFO_HEADER_IN, line + "\nauthorization:" + s},
        {CURLINFO_TEXT, line + " h2h3 [authorization: Bearer " + s + "]\n"},
        {CURLINFO_TEXT, "[HTTP/2] [1] [proxy-authorization: " + s + "] " + line + "\n"},
        {CURLINFO_TEXT, line + " http://user:" + s + "@host/ " + line + "\n"},
        {CURLINFO_TEXT, "Uses proxy env variable http_proxy == 'u:" + s + "@h:1' " + line + "\n"},
        {CURLINFO_HEADER_IN, line + "\r\nSet-Cookie: " + s + "\r\nx-auth-token:" + s + "\r\n"},
        {CURLINFO_TEXT, line + " h2h3 [cookie: " + s + "]\n"},
    };
    for (const auto &p : planted) {
        if (traced(p.type, p.text).find(secret) != std::string::npos) {
            std::fprintf(stderr, "trace_fuzz: the credential shown in the trace of %s\n", p.text.c_str());
            std::abort();
        }
    }
    return 0;
}
