// SPDX-License-Identifier: MIT
#include "json.h"

namespace cli {

namespace {

// The length of the well-formed UTF-8 sequence at s (its lead byte at least
// 0x80), or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
int utf8_sequence(const unsigned char *s)
{
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    const unsigned char c = s[0];
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(s[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return s[1] >= low && s[1] <= high && continuation(s[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= low && s[1] <= high && continuation(s[2]) && continuation(s[3]) ? 4 : 0;
    }
    return 0;
}

}  // namespace

void json_string(std::FILE *out, const char *text)
{
    std::putc('"', out);
    for (const auto *s = reinterpret_cast<const unsigned char *>(text); *s != '\0';) {
        const unsigned char c = *s;
        if (c >= 0x80) {
            const int n = utf8_sequence(s);
            if (n == 0) {
                std::fputs("\\ufffd", out);
                ++s;
            } else {
                std::fwrite(s, 1, static_cast<std::size_t>(n), out);
                s += n;
            }
            continue;
        }
        ++s;
        switch (c) {
        case '"': std::fputs("\\\"", out); break;
        case '\\': std::fputs("\\\\", out); break;
        case '\n': std::fputs("\\n", out); break;
        case '\r': std::fputs("\\r", out); break;
        case '\t': std::fputs("\\t", out); break;
        case '\b': std::fputs("\\b", out); break;
        case '\f': std::fputs("\\f", out); break;
        default:
            if (c < 0x20 || c == 0x7F)
                std::fprintf(out, "\\u%04x", c);
            else
                std::putc(c, out);
        }
    }
    std::putc('"', out);
}

}  // namespace cli
