// SPDX-License-Identifier: MIT
// Reading one response as it arrives: lines, the verdict, what is kept.
#include "reply.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvaron::impl {

namespace {

constexpr char prompt[] = "kelvaron> ";
constexpr std::size_t prompt_size = sizeof prompt - 1;
// The buffer a response starts with: most responses fit it whole, and large
// ones arrive in reads of this size.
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

// Appends the entry (its size, state, the size bytes at name, NUL); false
// when out of memory.
inline bool add_entry(entries &e, kl_power_state state, const char *name, std::size_t size)
{
    const std::size_t need = entry_head + size + 1;
    if ((e.last == nullptr || e.last->room - e.last->size < need) && !grow_entries(e, need))
        return false;
    char *at = e.last->data + e.last->size;
    const auto whole = static_cast<std::uint32_t>(need);
    std::memcpy(at, &whole, sizeof whole);
    at[sizeof whole] = static_cast<char>(state);
    if (size <= 16)  // within both slacks: one move, whatever the size
        std::memcpy(at + entry_head, name, 16);
    else
        std::memcpy(at + entry_head, name, size);
    at[entry_head + size] = '\0';
    e.last->size += need;
    return true;
}

// The offset of the first byte of at most 0x20 in [p, end), of those that
// have arrived, looking at 16 at most: every byte that ends a name or a line
// is one. The offset of the last byte looked at, plus one, when none is.
inline std::size_t first_low_byte(const char *p, const char *end)
{
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(low));
        return mask != 0 ? static_cast<std::size_t>(__builtin_ctz(mask)) : 16;
    }
#endif
    const std::size_t most = std::min<std::size_t>(16, static_cast<std::size_t>(end - p));
    std::size_t i = 0;
    while (i < most && static_cast<unsigned char>(p[i]) > 0x20)
        ++i;
    return i;
}

// The common name line, "307 <name>\r\n" with the name right after the
// blank, read without looking for its line end first: the end of the line
// (after its LF) when [p, end) starts with one whole such line, with its name
// in [*name, *name_end); null otherwise (the general reading then decides).
const char *quick_name_line(const char *p, const char *end, const char **name, const char **name_end)
{
    if (end - p < 7 || std::memcmp(p, "307 ", 4) != 0 || ends_name[static_cast<unsigned char>(p[4])])
        return nullptr;
    const char *q = p + 4;
    for (;;) {
        q += first_low_byte(q, end);
        if (q >= end)
            return nullptr;
        if (static_cast<unsigned char>(*q) <= 0x20) {
            if (ends_name[static_cast<unsigned char>(*q)])
                break;
            ++q;  // a control byte that ends nothing
        }
    }
    if (q + 2 > end || q[0] != '\r' || q[1] != '\n')
        return nullptr;
    *name = p + 4;
    *name_end = q - (p + 4) > static_cast<std::ptrdiff_t>(longest_name) ? p + 4 + longest_name : q;
    return q + 2;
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
    if (r.out_of_memory)  // nothing more is kept, and the response is read on
        entries_free(r.found);
}

}  // namespace

bool reply_begin(reply &r, keep what, const char *node, std::size_t node_size) noexcept
{
    r = {};
    r.what = what;
    r.node = node;
    r.node_size = node_size;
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
        // a long response is read in larger pieces, up to 1 MiB.
        const bool full = r.end == r.room;
        if (full || (r.total >= 4 * r.room && r.room < read_room)) {
            std::size_t room = r.room * 2;
            if (limit != 0 && room > limit + 1)
                room = limit + 1;
            if (room > r.room) {
                auto *grown = static_cast<char *>(std::realloc(r.data, room + slack));
                if (grown == nullptr && full)
                    return nullptr;
                if (grown != nullptr) {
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
    // Each LF with a CR before it in the same line ends that line; an LF at
    // the start of a line is an ordinary byte.
    for (;;) {
        if (r.what == keep::names && r.scan == r.start && !r.out_of_memory) {
            const char *name = nullptr, *name_end = nullptr;
            if (const char *next = quick_name_line(r.data + r.start, r.data + r.end, &name, &name_end)) {
                r.out_of_memory =
                    !add_entry(r.found, KL_POWER_UNKNOWN, name, static_cast<std::size_t>(name_end - name));
                if (r.out_of_memory)
                    entries_free(r.found);
                r.start = r.scan = static_cast<std::size_t>(next - r.data);
                continue;
            }
        }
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
    r.data = nullptr;
    entries_free(r.found);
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
