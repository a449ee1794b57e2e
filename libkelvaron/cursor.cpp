// SPDX-License-Identifier: MIT
// Walking an iterator's names from a cursor of the caller's, which leaves the
// iterator's own position alone: the cursor is such a position, kept outside.
#include "reply.h"

using namespace kelvaron::impl;

extern "C" const char *kl_node_cursor_next(const kl_node_iterator *iterator, kl_node_cursor *cursor,
                                           kl_power_state *state) noexcept
{
    // The iterator's own step, on a copy of the position: it reads only the
    // blocks the position leads to.
    kl_node_iterator at{};
    if (cursor->reserved[0] == nullptr) {
        iterator_at(at, iterator->names.first);
    } else {
        at.block = static_cast<entry_block *>(const_cast<void *>(cursor->reserved[0]));
        at.at = static_cast<const char *>(cursor->reserved[1]);
        at.end = static_cast<const char *>(cursor->reserved[2]);
    }
    const char *name = kl_node_next_status(&at, state);
    cursor->reserved[0] = at.block;
    cursor->reserved[1] = at.at;
    cursor->reserved[2] = at.end;
    return name;
}
