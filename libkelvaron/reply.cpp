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
#include <immintrin.h>
#endif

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

#if defined(__SSE2__)
// The line ends among 64 bytes at offset at of a stretch: bits, set for each
// LF with a CR before it (cr: the byte before the 64 is a CR), written to out
// as offsets; how many. Four are written whatever the count (most 64 bytes
// end that many lines or fewer), the rest one by one: out has room for four
// past the count.
[[gnu::always_inline]] inline std::size_t extract_ends(std::uint64_t bits, std::uint32_t at, std::uint32_t *out)
{
    constexpr std::uint64_t stop = std::uint64_t{1} << 63;  // what the ends past the count read
    std::size_t n = 0;
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
        out[k] = at + static_cast<std::uint32_t>(__builtin_ctzll(bits | stop));
        n += bits != 0;
        bits &= bits - 1;
    }
    for (; bits != 0; bits &= bits - 1)
        out[n++] = at + static_cast<std::uint32_t>(__builtin_ctzll(bits));
    return n;
}

// The offsets of the line ends (LFs with a CR before them; cr: the byte
// before q is a CR, and on return whether the last byte is) in the size bytes
// at q, size a multiple of 64; how many. ends has room for size / 2 + 16.
std::size_t find_ends(const char *q, std::size_t size, bool &last_cr, std::uint32_t *ends)
{
    std::uint64_t cr = last_cr;
    const auto bits = [](__m128i b, char c) {
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c))))};
    };
    std::size_t count = 0;
    for (std::uint32_t at = 0; at < size; at += 64) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + at));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + at + 16));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + at + 32));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + at + 48));
        const std::uint64_t lf = bits(b0, '\n') | bits(b1, '\n') << 16 | bits(b2, '\n') << 32 | bits(b3, '\n') << 48;
        const std::uint64_t crs = bits(b0, '\r') | bits(b1, '\r') << 16 | bits(b2, '\r') << 32 | bits(b3, '\r') << 48;
        count += extract_ends(lf & (crs << 1 | cr), at, ends + count);
        cr = crs >> 63;
    }
    last_cr = cr != 0;
    return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KELVARON_WIDE_SCAN 1
// The same, 32 bytes at a time, on processors that can.
[[gnu::target("avx2,bmi")]] std::size_t find_ends_wide(const char *q, std::size_t size, bool &last_cr,
                                                        std::uint32_t *ends)
{
    std::uint64_t cr = last_cr;
    const __m256i lf_bytes = _mm256_set1_epi8('\n');
    const __m256i cr_bytes = _mm256_set1_epi8('\r');
    std::size_t count = 0;
    for (std::uint32_t at = 0; at < size; at += 64) {
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + at));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + at + 32));
        const std::uint64_t lf =
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b0, lf_bytes)))} |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b1, lf_bytes)))} << 32;
        const std::uint64_t crs =
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b0, cr_bytes)))} |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b1, cr_bytes)))} << 32;
        count += extract_ends(lf & (crs << 1 | cr), at, ends + count);
        cr = crs >> 63;
    }
    last_cr = cr != 0;
    return count;
}

// The same, 64 bytes at a time, the offsets packed by the processor.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] std::size_t find_ends_widest(const char *q, std::size_t size,
                                                                                     bool &last_cr, std::uint32_t *ends)
{
    const __m512i lf_bytes = _mm512_set1_epi8('\n');
    const __m512i cr_bytes = _mm512_set1_epi8('\r');
    const __m512i offsets = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                            44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                            25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
                                            4, 3, 2, 1, 0);
    std::uint64_t cr = last_cr;
    std::size_t count = 0;
    for (std::uint32_t at = 0; at < size; at += 64) {
        const __m512i b = _mm512_loadu_si512(q + at);
        const std::uint64_t crs = _mm512_cmpeq_epi8_mask(b, cr_bytes);
        const std::uint64_t bits = _mm512_cmpeq_epi8_mask(b, lf_bytes) & (crs << 1 | cr);
        cr = crs >> 63;
        // The offsets of the ends, one byte each, side by side; the first
        // sixteen widened and written whatever the count (ends has room for
        // sixteen past it), the rest (rare) one by one.
        const __m512i packed = _mm512_maskz_compress_epi8(bits, offsets);
        const auto n = static_cast<std::size_t>(__builtin_popcountll(bits));
        __m128i first;  // the low 16 bytes (a copy the compiler makes nothing of)
        std::memcpy(&first, &packed, sizeof first);
        _mm512_storeu_si512(ends + count,
                            _mm512_add_epi32(_mm512_maskz_cvtepu8_epi32(0xffff, first), _mm512_set1_epi32(static_cast<int>(at))));
        if (n > 16) [[unlikely]] {
            alignas(64) std::uint8_t all[64];
            _mm512_store_si512(all, packed);
            for (std::size_t k = 16; k < n; ++k)
                ends[count + k] = at + all[k];
        }
        count += n;
    }
    last_cr = cr != 0;
    return count;
}
#endif
#endif

// The end of the name that starts at p, when the first of the 16 bytes at p
// of at most 0x20 (every byte that ends a name or a line is one) ends the
// name and comes after at least one byte; null otherwise, or when fewer than
// 16 bytes have arrived from p on (the general reading then decides).
inline const char *quick_name_end(const char *p, const char *arrived)
{
#if defined(__SSE2__)
    if (arrived - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(low)) & ~1U;
        const char *end = p + __builtin_ctz(mask | 1U << 16);
        if (mask != 0 && ends_name[static_cast<unsigned char>(*end)] && !ends_name[static_cast<unsigned char>(*p)])
            return end;
    }
#else
    (void)p;
    (void)arrived;
#endif
    return nullptr;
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

// One whole line [p, end), its CR LF included; the bytes that have arrived
// end at arrived.
template <keep what>
inline void take_line(reply &r, tally &t, const char *p, const char *end, const char *arrived)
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
        // The common line, "307 <name>\r\n" with a short name right after
        // the blank, in one look.
        if (end - p >= 7 && std::memcmp(p, "307 ", 4) == 0)
            if (const char *name_end = quick_name_end(p + 4, arrived)) {
                add_entry(r, t, KL_POWER_UNKNOWN, p + 4, name_end);
                return;
            }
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

// Takes the lines from start that end at the LFs at base + ends[0 to count):
// where the next line starts. A function of its own, so that what the lines
// make stays in registers.
template <keep what>
[[gnu::noinline]] const char *take_ended(reply &r, tally &kept, const char *start, const char *base,
                                         const std::uint32_t *ends, std::size_t count, const char *arrived)
{
    tally t = kept;
    for (const std::uint32_t *e = ends; e != ends + count; ++e) {
        const char *end = base + *e + 1;
        take_line<what>(r, t, start, end, arrived);
        start = end;
    }
    kept = t;
    return start;
}

// Looks at the bytes that have arrived since the last look for the LFs that
// end lines (those with a CR before them in the same line; an LF at the start
// of a line is an ordinary byte), and takes each line so ended. The ends are
// found first, a stretch at a time, and the lines then taken one after the
// other, so that finding the next end never waits for the last line's.
template <keep what>
void take_lines(reply &r)
{
    char *const data = r.data;
    const char *const arrived = data + r.end;
    const char *start = data + r.start;
    std::size_t i = r.scan;
    tally t{r.verdict, r.out_of_memory, nullptr, nullptr};
    if (entry_block *last = r.found.last) {
        t.at = last->data + last->size;
        t.room_end = last->data + last->room;
    }
#if defined(__SSE2__)
    constexpr std::size_t stretch = 1024;
    // Whether the byte before i is a CR of the unfinished line.
    bool cr = data + i > start && data[i - 1] == '\r';
#if defined(KELVARON_WIDE_SCAN)
    const int width = scan_width >= 64 && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bw")
                          ? 64
                      : scan_width >= 32 && __builtin_cpu_supports("avx2") ? 32
                                                                           : 16;
#endif
    while (scan_width >= 16 && r.end - i >= 64) {
        const std::size_t size = std::min(r.end - i, stretch) & ~std::size_t{63};
        std::uint32_t ends[stretch / 2 + 16];  // offsets from i
#if defined(KELVARON_WIDE_SCAN)
        const std::size_t count = width == 64   ? find_ends_widest(data + i, size, cr, ends)
                                  : width == 32 ? find_ends_wide(data + i, size, cr, ends)
                                                : find_ends(data + i, size, cr, ends);
#else
        const std::size_t count = find_ends(data + i, size, cr, ends);
#endif
        start = take_ended<what>(r, t, start, data + i, ends, count, arrived);
        i += size;
    }
#endif
    // The rest (all of it where there is no look at many bytes at once), LF
    // by LF.
    while (const void *found = std::memchr(data + i, '\n', r.end - i)) {
        const char *lf = static_cast<const char *>(found);
        if (lf > start && lf[-1] == '\r') {
            take_line<what>(r, t, start, lf + 1, arrived);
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

int scan_width = 64;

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
            std::size_t room = r.room * 2;
            if (limit != 0 && room > limit + 1)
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
    // The prompt holds no LF, so an end that is the prompt lies within the
    // unfinished line.
    if (r.end - r.start < prompt_size || std::memcmp(r.data + r.end - prompt_size, prompt, prompt_size) != 0)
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
