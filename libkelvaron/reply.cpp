// SPDX-License-Identifier: MIT
// Reading one response as it arrives: lines, the verdict, what is kept.
#include "reply.h"

#include <cstdlib>
#include <cstring>

namespace kelvaron::impl {

namespace {

constexpr char prompt[] = "kelvaron> ";
constexpr std::size_t prompt_size = sizeof prompt - 1;
// The buffer a response starts with: most responses fit it whole, and large
// ones arrive in reads of this size.
constexpr std::size_t first_room = 65536;
constexpr std::size_t longest_name = 131071;

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result the line [p, end) decides, or -1 when it decides nothing. A code
// is an optionally signed decimal number after optional white space, as
// scanf's %d reads it. Every code looked at is positive and begins with 1 or
// 2 (after any zeros), so a line whose number does not, such as a data line,
// decides nothing; nor does a number of 1000 or more (too large for an int
// included), which is why its value stops growing there.
int line_verdict(const char *p, const char *end)
{
    while (p < end && is_space(*p))
        ++p;
    if (p < end && *p == '+')
        ++p;
    if (p == end || (*p != '0' && *p != '1' && *p != '2'))
        return -1;
    unsigned code = 0;
    for (unsigned digit; p < end && (digit = static_cast<unsigned char>(*p - '0')) <= 9; ++p)
        code = code < 1000 ? code * 10 + digit : code;
    switch (code) {
    case 1: case 101: case 102: case 103: case 104: case 105:
        return KL_OK;
    case 201: case 202: case 203: case 204: case 205:
    case 208: case 209: case 210: case 211: case 213:
        return static_cast<int>(code);
    default:
        return -1;
    }
}

// Whether the line [p, end) is exactly "303 " node ": " word "\r\n".
bool is_status_line(const char *p, const char *end, const reply &r, const char *word, std::size_t word_size)
{
    return static_cast<std::size_t>(end - p) == 4 + r.node_size + 2 + word_size + 2 && std::memcmp(p, "303 ", 4) == 0 &&
           std::memcmp(p + 4, r.node, r.node_size) == 0 && std::memcmp(p + 4 + r.node_size, ": ", 2) == 0 &&
           std::memcmp(p + 6 + r.node_size, word, word_size) == 0 && std::memcmp(end - 2, "\r\n", 2) == 0;
}

// Appends the entry (state, the size bytes at name, NUL); false when out of
// memory.
bool add_entry(entries &e, kl_power_state state, const char *name, std::size_t size)
{
    const std::size_t need = e.size + size + 2;
    if (need > e.room) {
        std::size_t room = e.room != 0 ? e.room : 4096;
        while (room < need)
            room *= 2;
        auto *grown = static_cast<char *>(std::realloc(e.data, room));
        if (grown == nullptr)
            return false;
        e.data = grown;
        e.room = room;
    }
    e.data[e.size] = static_cast<char>(state);
    std::memcpy(e.data + e.size + 1, name, size);
    e.data[e.size + 1 + size] = '\0';
    e.size = need;
    return true;
}

// The name of a line "307 <name> ...": [*name, returned end), or null.
const char *name_line(const char *p, const char *end, const char **name)
{
    if (end - p < 3 || p[0] != '3' || p[1] != '0' || p[2] != '7')
        return nullptr;
    p += 3;
    while (p < end && is_space(*p))
        ++p;
    const char *q = p;
    const char *const last = end - p > static_cast<std::ptrdiff_t>(longest_name) ? p + longest_name : end;
    while (q < last && *q != '\0' && !is_space(*q))
        ++q;
    if (q == p)
        return nullptr;
    *name = p;
    return q;
}

// The state word of a line "303 NAME: WORD\r\n": NAME in [*name, returned
// end), WORD in [*word, end - 2); null when the line is not of that form.
const char *status_line(const char *p, const char *end, const char **name, const char **word)
{
    if (end - p < 8 || std::memcmp(p, "303 ", 4) != 0 || std::memchr(p, '\0', static_cast<std::size_t>(end - p)))
        return nullptr;
    // The last ": " at or after p + 4, the CR LF excluded.
    for (const char *c = end - 4; c >= p + 4; --c)
        if (c[0] == ':' && c[1] == ' ') {
            *name = p + 4;
            *word = c + 2;
            return c;
        }
    return nullptr;
}

kl_power_state state_word(const char *word, std::size_t size)
{
    if (size == 3 && std::memcmp(word, "off", 3) == 0)
        return KL_POWER_OFF;
    if (size == 2 && std::memcmp(word, "on", 2) == 0)
        return KL_POWER_ON;
    return KL_POWER_UNKNOWN;
}

// One whole line [p, end), its CR LF included.
void take_line(reply &r, const char *p, const char *end)
{
    if (r.verdict == KL_ERR_RESPONSE)
        if (const int v = line_verdict(p, end); v >= 0)
            r.verdict = v;
    switch (r.what) {
    case keep::verdict:
        break;
    case keep::status:
        if (!r.off && is_status_line(p, end, r, "off", 3))
            r.off = true;
        else if (!r.on && is_status_line(p, end, r, "on", 2))
            r.on = true;
        break;
    case keep::names:
        if (const char *name = nullptr, *name_end = name_line(p, end, &name); name_end != nullptr && !r.out_of_memory)
            r.out_of_memory = !add_entry(r.found, KL_POWER_UNKNOWN, name, static_cast<std::size_t>(name_end - name));
        break;
    case keep::statuses:
        if (const char *name = nullptr, *word = nullptr, *name_end = status_line(p, end, &name, &word);
            name_end != nullptr && !r.out_of_memory)
            r.out_of_memory = !add_entry(r.found, state_word(word, static_cast<std::size_t>(end - 2 - word)), name,
                                         static_cast<std::size_t>(name_end - name));
        break;
    }
    if (r.out_of_memory) {  // nothing more is kept, and the response is read on
        std::free(r.found.data);
        r.found = {};
    }
}

}  // namespace

bool reply_begin(reply &r, keep what, const char *node, std::size_t node_size) noexcept
{
    r = {};
    r.what = what;
    r.node = node;
    r.node_size = node_size;
    r.data = static_cast<char *>(std::malloc(first_room));
    if (r.data == nullptr)
        return false;
    r.room = first_room;
    return true;
}

char *reply_space(reply &r, std::size_t limit, std::size_t *size) noexcept
{
    if (r.end == r.room) {
        if (r.start > 0) {
            std::memmove(r.data, r.data + r.start, r.end - r.start);
            r.end -= r.start;
            r.scan -= r.start;
            r.start = 0;
        } else {
            // The line fills the buffer: twice the room, within the limit
            // (the line is at most the limit, or it would have ended).
            std::size_t room = r.room * 2;
            if (limit != 0 && room > limit + 1)
                room = limit + 1;
            auto *grown = static_cast<char *>(std::realloc(r.data, room));
            if (grown == nullptr)
                return nullptr;
            r.data = grown;
            r.room = room;
        }
    }
    *size = r.room - r.end;
    return r.data + r.end;
}

int reply_take(reply &r, std::size_t n, std::size_t limit) noexcept
{
    r.end += n;
    r.total += n;
    if (limit != 0 && r.total > limit)
        return KL_ERR_TOO_LARGE;
    // Each LF with a CR before it in the same line ends that line; an LF at
    // the start of a line is an ordinary byte.
    for (;;) {
        auto *lf = static_cast<char *>(std::memchr(r.data + r.scan, '\n', r.end - r.scan));
        if (lf == nullptr)
            break;
        const std::size_t at = static_cast<std::size_t>(lf - r.data);
        r.scan = at + 1;
        if (at > r.start && lf[-1] == '\r') {
            take_line(r, r.data + r.start, lf + 1);
            r.start = at + 1;
        }
    }
    r.scan = r.end;
    // The prompt holds no LF, so an end that is the prompt lies within the
    // unfinished line.
    if (r.end - r.start < prompt_size || std::memcmp(r.data + r.end - prompt_size, prompt, prompt_size) != 0)
        return KL_IN_PROGRESS;
    return r.verdict == KL_OK && r.out_of_memory ? KL_ERR_MEMORY : r.verdict;
}

void reply_end(reply &r) noexcept
{
    std::free(r.data);
    std::free(r.found.data);
    r.data = nullptr;
    r.found = {};
}

entries reply_entries(reply &r) noexcept
{
    entries e = r.found;
    r.found = {};
    return e;
}

}  // namespace kelvaron::impl
