// SPDX-License-Identifier: MIT
// Reading one response as it arrives: lines, the verdict, what is kept.
#include "reply.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelvaron::impl {

namespace {

constexpr char prompt[] = "kelvaron> ";
constexpr std::size_t prompt_size = sizeof prompt - 1;
// The buffer a handle's first response starts with: most responses fit it
// whole. One that fills it goes on in larger ones, up to read_room, and a
// buffer up to that size is kept for the next response.
constexpr std::size_t first_room = 65536;
constexpr std::size_t read_room = std::size_t{1} << 20;
constexpr std::size_t longest_name = 131071;
// Bytes allocated past the room of the receive buffer and of each entry
// block, never holding data: a 16-byte copy that starts inside stays inside
// the allocation.
constexpr std::size_t slack = 16;

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The bytes that end a name: white space, and NUL (names are C strings).
constexpr auto ends_name = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'\0', ' ', '\t', '\n', '\v', '\f', '\r'})
        table[c] = true;
    return table;
}();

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

// Adds a block with room for at least need bytes: twice the last one, up
// to 64 KiB, so that a few blocks hold small replies and the room left over
// stays small beside large ones. False when out of memory.
[[gnu::noinline]] bool grow_entries(entries &e, std::size_t need)
{
    constexpr std::size_t first_block = 4096 - offsetof(entry_block, data) - slack;
    constexpr std::size_t largest_block = (std::size_t{64} << 10) - offsetof(entry_block, data) - slack;
    std::size_t room = e.last != nullptr ? std::min(e.last->room * 2, largest_block) : first_block;
    room = std::max(room, need);
    auto *block = static_cast<entry_block *>(std::malloc(offsetof(entry_block, data) + room + slack));
    if (block == nullptr)
        return false;
    block->next = nullptr;
    block->size = 0;
    block->room = room;
    (e.last != nullptr ? e.last->next : e.first) = block;
    e.last = block;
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
    if (p == end)
        return nullptr;
    // The line ends with CR LF, which ends any name.
    const char *q = p;
    while (!ends_name[static_cast<unsigned char>(*q)])
        ++q;
    if (q == p)
        return nullptr;
    *name = p;
    return q - p > static_cast<std::ptrdiff_t>(longest_name) ? p + longest_name : q;
}

// The state word of a line "303 NAME: WORD\r\n": NAME in [*name, returned
// end), WORD in [*word, end - 2); null when the line is not of that form.
const char *status_line(const char *p, const char *end, const char **name, const char **word)
{
    if (end - p < 8 || std::memcmp(p, "303 ", 4) != 0)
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

// What the lines read so far have made, as the reader goes through them: the
// verdict, and where the next entry goes.
struct tally {
    int verdict;
    bool out_of_memory;
    char *at;        // in the last block; null when there is none
    char *room_end;  // the end of its room
};

// Room for the entries after at: [at, room_end).
struct room {
    char *at;
    char *room_end;
};

// Ends the last block of e at at and adds one with room for at least need
// bytes: its room; on running out of memory frees every block and gives
// none (nulls).
[[gnu::noinline]] room next_block(entries &e, const char *at, std::size_t need)
{
    if (e.last != nullptr)
        e.last->size = static_cast<std::size_t>(at - e.last->data);
    if (!grow_entries(e, need)) {
        entries_free(e);
        return {nullptr, nullptr};
    }
    return {e.last->data, e.last->data + e.last->room};
}

// Appends the entry (its size, state, name, NUL) to the last block, or to a
// new one when it does not fit; on running out of memory drops every entry
// kept: nothing more is kept then, and the response is read on.
inline void add_entry(reply &r, tally &t, kl_power_state state, const char *name, const char *name_end)
{
    const auto size = static_cast<std::size_t>(name_end - name);
    const std::size_t need = entry_head + size + 1;
    if (static_cast<std::size_t>(t.room_end - t.at) < need) [[unlikely]] {
        const room more = next_block(r.found, t.at, need);
        t.at = more.at;
        t.room_end = more.room_end;
        if (t.at == nullptr) {
            t.out_of_memory = true;
            return;
        }
    }
    const auto whole = static_cast<std::uint32_t>(need);
    std::memcpy(t.at, &whole, sizeof whole);
    t.at[sizeof whole] = static_cast<char>(state);
    if (size <= 16)  // within the block's and the buffer's slack: one move, whatever the size
        std::memcpy(t.at + entry_head, name, 16);
    else
        std::memcpy(t.at + entry_head, name, size);
    t.at[entry_head + size] = '\0';
    t.at += need;
}

// One whole line [p, end), its CR LF included.
template <keep what>
inline void take_line(reply &r, tally &t, const char *p, const char *end)
{
    // A line that starts with 3, as data lines do, decides nothing.
    if (t.verdict == KL_ERR_RESPONSE && *p != '3')
        if (const int v = line_verdict(p, end); v >= 0)
            t.verdict = v;
    if constexpr (what == keep::status) {
        if (!r.off && is_status_line(p, end, r, "off", 3))
            r.off = true;
        else if (!r.on && is_status_line(p, end, r, "on", 2))
            r.on = true;
    } else if constexpr (what == keep::names) {
        if (t.out_of_memory)
            return;
        if (const char *name = nullptr, *name_end = name_line(p, end, &name); name_end != nullptr)
            add_entry(r, t, KL_POWER_UNKNOWN, name, name_end);
    } else if constexpr (what == keep::statuses) {
        if (t.out_of_memory || end - p < 8 || std::memcmp(p, "303 ", 4) != 0)
            return;
        // The common ends, ": on" and ": off" before the CR LF: the last ": "
        // of their lines is theirs (and falls after the "303 ").
        if (std::memcmp(end - 6, ": on", 4) == 0) {
            add_entry(r, t, KL_POWER_ON, p + 4, end - 6);
            return;
        }
        if (std::memcmp(end - 7, ": off", 5) == 0) {
            add_entry(r, t, KL_POWER_OFF, p + 4, end - 7);
            return;
        }
        if (const char *name = nullptr, *word = nullptr, *name_end = status_line(p, end, &name, &word);
            name_end != nullptr)
            add_entry(r, t, state_word(word, static_cast<std::size_t>(end - 2 - word)), name, name_end);
    }
}

// Looks at the bytes that have arrived since the last look for the LFs that
// end lines (those with a CR before them in the same line; an LF at the start
// of a line is an ordinary byte), and takes each line so ended.
template <keep what>
void take_lines(reply &r)
{
    char *const data = r.data;
    const char *start = data + r.start;
    std::size_t i = r.scan;
    tally t{r.verdict, r.out_of_memory, nullptr, nullptr};
    if (entry_block *last = r.found.last) {
        t.at = last->data + last->size;
        t.room_end = last->data + last->room;
    }
    while (const void *found = std::memchr(data + i, '\n', r.end - i)) {
        const char *lf = static_cast<const char *>(found);
        if (lf > start && lf[-1] == '\r') {
            take_line<what>(r, t, start, lf + 1);
            start = lf + 1;
        }
        i = static_cast<std::size_t>(lf + 1 - data);
    }
    r.verdict = t.verdict;
    r.out_of_memory = t.out_of_memory;
    if (r.found.last != nullptr)
        r.found.last->size = static_cast<std::size_t>(t.at - r.found.last->data);
    r.start = static_cast<std::size_t>(start - data);
    r.scan = r.end;
}

}  // namespace

bool reply_begin(reply &r, keep what, const char *node, std::size_t node_size, buffer *spare) noexcept
{
    r = {};
    r.what = what;
    r.node = node;
    r.node_size = node_size;
    if (spare != nullptr && spare->data != nullptr) {
        r.data = spare->data;
        r.room = spare->room;
        *spare = {};
        return true;
    }
    r.data = static_cast<char *>(std::malloc(first_room + slack));
    if (r.data == nullptr)
        return false;
    r.room = first_room;
    return true;
}

char *reply_space(reply &r, std::size_t limit, std::size_t *size) noexcept
{
    if (r.end == r.room) {
        if (r.start > 0) {  // the unfinished line goes to the front
            std::memmove(r.data, r.data + r.start, r.end - r.start);
            r.end -= r.start;
            r.scan -= r.start;
            r.start = 0;
        }
        // The buffer doubles when one line fills it (within the limit: the
        // line is at most the limit, or the response would have ended), and
        // a long response is read in longer pieces, up to 1 MiB.
        const bool full = r.end == r.room;
        if (full || (r.total >= r.room && r.room < read_room)) {
            // Never more than limit + 1, computed so that it cannot wrap
            // (SIZE_MAX is as good as no limit).
            std::size_t room = r.room * 2;
            if (limit != 0 && limit < room)
                room = limit + 1;
            if (room > r.room) {
                // Only the unfinished line is copied to a larger buffer for
                // longer pieces.
                auto *grown = static_cast<char *>(full ? std::realloc(r.data, room + slack) : std::malloc(room + slack));
                if (grown == nullptr && full)
                    return nullptr;
                if (grown != nullptr) {
                    if (!full) {
                        std::memcpy(grown, r.data, r.end);
                        std::free(r.data);
                    }
                    r.data = grown;
                    r.room = room;
                }
            }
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
    switch (r.what) {
    case keep::verdict:
        take_lines<keep::verdict>(r);
        break;
    case keep::status:
        take_lines<keep::status>(r);
        break;
    case keep::names:
        take_lines<keep::names>(r);
        break;
    case keep::statuses:
        take_lines<keep::statuses>(r);
        break;
    }
    // The prompt stands alone at the start of a line: it is the whole of the
    // unfinished line. A line that only holds its text ends nothing.
    if (r.end - r.start != prompt_size || std::memcmp(r.data + r.start, prompt, prompt_size) != 0)
        return KL_IN_PROGRESS;
    return r.verdict == KL_OK && r.out_of_memory ? KL_ERR_MEMORY : r.verdict;
}

void reply_end(reply &r, buffer *spare) noexcept
{
    if (spare != nullptr && spare->data == nullptr && r.data != nullptr && r.room <= read_room) {
        spare->data = r.data;
        spare->room = r.room;
    } else {
        std::free(r.data);
    }
    r.data = nullptr;
    r.room = 0;
    entries_free(r.found);
}

void buffer_free(buffer &b) noexcept
{
    std::free(b.data);
    b = {};
}

void entries_free(entries &e) noexcept
{
    for (entry_block *b = e.first; b != nullptr;) {
        entry_block *next = b->next;
        std::free(b);
        b = next;
    }
    e = {};
}

entries reply_entries(reply &r) noexcept
{
    entries e = r.found;
    r.found = {};
    return e;
}

}  // namespace kelvaron::impl
