// SPDX-License-Identifier: MIT
// Node status, switching and the iterators over node names.
#include "server.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kelvaron::impl;

namespace {

// Tests the characters directly, since std::isspace depends on the locale and is undefined for a
// negative char.
bool is_space(char c)
{
    // The range from tab to carriage return is ASCII 9 to 13 and takes in line feed, vertical tab
    // and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A node text that names no node (empty, or white space only) is refused:
// a request naming none must never reach a server that might read it as
// every node.
bool names_nothing(const char *node)
{
    // Stops at the terminating NUL, which is no white space, so it cannot run past the text. The
    // text must not be null.
    while (is_space(*node))
        ++node;
    return *node == '\0';
}

// The common gate for requests with a node text. The handle is checked first, so a null handle
// with a bad text gives KL_ERR_HANDLE. state and iterator are passed on unchecked and may be null.
int start_node_command(kl_connection *handle, const char *command, const char *node, keep what,
                       kl_power_state *state, kl_node_iterator **iterator)
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    // The null test must stay in front, as names_nothing reads through the pointer.
    if (node == nullptr || names_nothing(node))
        return KL_ERR_ARGUMENT;
    return _start_command(handle, command, node, what, state, iterator);
}

// The blocking form of a request: its start, then steps until it is over.
int finished(kl_connection *handle, int started)
{
    // A refused start is returned as it is, so _finish is not called with a null handle.
    return started == KL_IN_PROGRESS ? _finish(handle) : started;
}

}  // namespace

extern "C" {

// The pointer is remembered with the request, since _finish later gets just the handle. After
// KL_IN_PROGRESS, state must stay valid until the request is over.
kl_result kl_node_status_start(kl_connection *handle, const char *node, kl_power_state *state) noexcept
{
    return start_node_command(handle, "status %s", node, keep::status, state, nullptr);
}

kl_result kl_node_on_start(kl_connection *handle, const char *node) noexcept
{
    return start_node_command(handle, "on %s", node, keep::verdict, nullptr, nullptr);
}

kl_result kl_node_off_start(kl_connection *handle, const char *node) noexcept
{
    return start_node_command(handle, "off %s", node, keep::verdict, nullptr, nullptr);
}

kl_result kl_node_cycle_start(kl_connection *handle, const char *node) noexcept
{
    return start_node_command(handle, "cycle %s", node, keep::verdict, nullptr, nullptr);
}

// Has no node text, which start_node_command would refuse, so it checks the handle itself.
kl_result kl_node_iterator_create_start(kl_connection *handle, kl_node_iterator **iterator) noexcept
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    return _start_command(handle, "nodes", nullptr, keep::names, nullptr, iterator);
}

// Sends the same command as kl_node_status_start but keeps a state for each per-node line. For
// "n[1-3]" that gives up to three entries here, where the single-state form looks for a line
// repeating "n[1-3]" itself.
kl_result kl_node_status_iterator_create_start(kl_connection *handle, const char *nodes,
                                               kl_node_iterator **iterator) noexcept
{
    return start_node_command(handle, "status %s", nodes, keep::statuses, nullptr, iterator);
}

kl_result kl_node_status(kl_connection *handle, const char *node, kl_power_state *state) noexcept
{
    return finished(handle, kl_node_status_start(handle, node, state));
}

kl_result kl_node_on(kl_connection *handle, const char *node) noexcept
{
    return finished(handle, kl_node_on_start(handle, node));
}

kl_result kl_node_off(kl_connection *handle, const char *node) noexcept
{
    return finished(handle, kl_node_off_start(handle, node));
}

kl_result kl_node_cycle(kl_connection *handle, const char *node) noexcept
{
    return finished(handle, kl_node_cycle_start(handle, node));
}

kl_result kl_node_iterator_create(kl_connection *handle, kl_node_iterator **iterator) noexcept
{
    return finished(handle, kl_node_iterator_create_start(handle, iterator));
}

kl_result kl_node_status_iterator_create(kl_connection *handle, const char *nodes,
                                         kl_node_iterator **iterator) noexcept
{
    return finished(handle, kl_node_status_iterator_create_start(handle, nodes, iterator));
}

void kl_node_iterator_destroy(kl_node_iterator *iterator) noexcept
{
    if (iterator == nullptr)
        return;
    // The names go first, because the list is reached through the iterator. Pointers returned by
    // kl_node_next end here.
    entries_free(iterator->names);
    std::free(iterator);
}

void kl_node_iterator_reset(kl_node_iterator *iterator) noexcept
{
    iterator_at(*iterator, iterator->names.first);
}

// Returns a pointer into the iterator's own memory, valid until the iterator is destroyed. At the
// end it returns null, leaves state alone and does not move, so further calls give null again.
const char *kl_node_next_status(kl_node_iterator *iterator, kl_power_state *state) noexcept
{
    const char *entry = iterator->at;
    if (entry == iterator->end) [[unlikely]] {  // blocks are never empty
        // block is null when there are no names at all.
        entry_block *next = iterator->block != nullptr ? iterator->block->next : nullptr;
        if (next == nullptr)
            return nullptr;
        iterator_at(*iterator, next);
        entry = iterator->at;
    }
    // An entry starts with its size, then one state byte; the name begins at entry_head. The size
    // is copied out because an entry need not be aligned for a 32-bit read.
    std::uint32_t size;
    std::memcpy(&size, entry, sizeof size);
    // The size counts from the start of the entry, so adding it lands on the next one.
    iterator->at = entry + size;
    if (state != nullptr)
        *state = static_cast<unsigned char>(entry[sizeof size]);
    return entry + entry_head;
}

// Shares its position with kl_node_next_status, so mixing the two calls on one iterator skips
// nothing.
const char *kl_node_next(kl_node_iterator *iterator) noexcept
{
    return kl_node_next_status(iterator, nullptr);
}

}  // extern "C"
