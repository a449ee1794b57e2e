// SPDX-License-Identifier: MIT
// Reading one response, inside the library, as its bytes arrive.
//
// A response is lines, each ended by CR LF, then the prompt "kelvaron> ". The
// reader takes the bytes in whatever pieces the socket gives them and looks
// at each line once, as soon as its CR LF has arrived; then the line is
// dropped, so a response costs the bytes of its longest line (and what the
// request keeps of it), not the bytes of all its lines. It ends when what has
// arrived ends with the prompt standing at the start of a line (the first
// bytes of the response, or right after a CR LF): a prompt with bytes after
// it, or after other bytes of its line, does not end it.
//
// The result is decided by the first line, in order of arrival, whose code
// is a success code (1, 101 to 105: result 0) or a server error code (201 to
// 205, 208 to 211, 213: that code); with neither, or with no line, it is 8.
// What a request keeps besides:
// - status of one node: whether the lines "303 <node>: off" and "303 <node>:
//   on" (CR LF ended, byte for byte) came;
// - names: the name of each line "307 <name> ..." (the run of non-white-space
//   after the code and optional white space, at most 131071 bytes);
// - statuses: each line "303 NAME: WORD" with its power state, NAME being the
//   text between "303 " and the line's last ": " (names are C strings: a
//   name holding a NUL reads as its part before it).
// Names are kept as entries, one after the other in a chain of blocks (so
// that nothing is ever copied to grow): the entry's size (4 bytes, in the
// machine's order), a state byte, the name, a NUL.
#pragma once

#include "kelvaron.h"

#include <cstddef>

namespace kelvaron::impl {

enum class keep : unsigned char { verdict, status, names, statuses };

/// Bytes of an entry before its name: its size and its state.
inline constexpr std::size_t entry_head = 5;

/// A block of entries, one after the other.
struct entry_block {
    entry_block *next;
    std::size_t size;  // bytes of entries held
    std::size_t room;  // bytes of data
    char data[1];
};

/// Names with their states, in a chain of blocks; empty when first is null.
struct entries {
    entry_block *first = nullptr;
    entry_block *last = nullptr;
};

/// Frees every block.
void entries_free(entries &e) noexcept;

}  // namespace kelvaron::impl

struct kl_node_iterator {
    kelvaron::impl::entries names;
    kelvaron::impl::entry_block *block;  // of the entry kl_node_next gives next; null when none
    const char *at;                      // that entry
    const char *end;                     // the end of the entries of its block
};

namespace kelvaron::impl {

/// Puts the iterator at the first entry of block b (null: none).
inline void iterator_at(kl_node_iterator &it, entry_block *b) noexcept
{
    it.block = b;
    it.at = b != nullptr ? b->data : nullptr;
    it.end = b != nullptr ? b->data + b->size : nullptr;
}

struct reply {
    keep what = keep::verdict;
    const char *node = nullptr;  // status: the node text (not owned)
    std::size_t node_size = 0;
    int verdict = KL_ERR_RESPONSE;  // until a line decides
    bool off = false;               // status: the off line came
    bool on = false;                // status: the on line came
    bool out_of_memory = false;     // names or statuses: an entry could not be kept
    entries found;
    // The receive buffer: [start, end) is the line still without its CR LF;
    // the bytes before scan have been looked through for an LF.
    char *data = nullptr;
    std::size_t room = 0;
    std::size_t start = 0;
    std::size_t scan = 0;
    std::size_t end = 0;
    std::size_t total = 0;  // bytes of the response so far
};

/// A receive buffer kept from one response to the next (a handle's), so that
/// a response does not begin with fresh memory.
struct buffer {
    char *data = nullptr;
    std::size_t room = 0;
};

/// Frees the buffer.
void buffer_free(buffer &b) noexcept;

/// Starts reading a response into r (which holds no buffer), in spare's
/// buffer when it has one (taken from it), else in a new one; false when the
/// buffer cannot be allocated.
bool reply_begin(reply &r, keep what, const char *node, std::size_t node_size, buffer *spare = nullptr) noexcept;

/// Where the next bytes go and how many fit: the free end of the buffer,
/// made when it is full by moving the unfinished line to its front or by
/// growing it (never past limit + 1 bytes when limit is not 0): it grows when
/// the line fills it, and, up to 1 MiB, when the response has filled it
/// before, so that a long response is read in long pieces. Null when it
/// cannot grow and the line fills it.
char *reply_space(reply &r, std::size_t limit, std::size_t *size) noexcept;

/// Takes n bytes just written at reply_space: KL_IN_PROGRESS while the
/// response goes on; KL_ERR_TOO_LARGE when it has grown past limit (not 0);
/// once complete, its result (KL_ERR_MEMORY for a success whose entries could
/// not all be kept).
int reply_take(reply &r, std::size_t n, std::size_t limit) noexcept;

/// Frees whatever entries are still held, and the buffer, unless spare is
/// given, holds none and the buffer is at most 1 MiB: it then goes to spare.
void reply_end(reply &r, buffer *spare = nullptr) noexcept;

/// The entries made, handed over (the reader no longer holds them).
entries reply_entries(reply &r) noexcept;

}  // namespace kelvaron::impl
