// The library's list of owned strings: response lines, and node names.
//
// A list is held as a pointer to its first node (null when empty). Each node
// owns its text and carries the function that releases it (free for every node
// the library makes). Nodes come from malloc, so allocation failure is a null
// pointer the caller turns into KL_ERR_MEMORY.
#pragma once

namespace kelvaron::impl {

struct string_node {
    char *text;
    string_node *next;
    void (*release)(void *);
};

using string_list = string_node *;

/// Puts text, which the list then owns, in a new node at the front of list.
/// On allocation failure frees text, leaves list as it was and returns false.
bool string_list_push(string_list *list, char *text) noexcept;

/// Releases every text and node from the first to the last; null does nothing.
void string_list_destroy(string_list list) noexcept;

}  // namespace kelvaron::impl
