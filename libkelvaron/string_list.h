// The library's list of owned strings: response lines, and node names.
//
// A list is held as a pointer to its first node (null when empty). Each node
// owns its text and carries the function that releases it (free for every node
// the library makes). Nodes come from malloc, so allocation failure is a null
// pointer the caller turns into KL_ERR_MEMORY.
#pragma once

#include <cstdlib>

namespace kelvaron::impl {

struct string_node {
    char *text;
    string_node *next;
    void (*release)(void *);
};

using string_list = string_node *;

/// A new node holding text (which it then owns) in front of next; null when out
/// of memory, text then freed.
inline string_node *string_node_make(char *text, string_node *next) noexcept
{
    auto *node = static_cast<string_node *>(std::malloc(sizeof(string_node)));
    if (node == nullptr) {
        std::free(text);
        return nullptr;
    }
    *node = {text, next, std::free};
    return node;
}

/// Puts text, which the list then owns, in a new node at the front of list.
/// On allocation failure frees text, leaves list as it was and returns false.
inline bool string_list_push(string_list *list, char *text) noexcept
{
    string_node *node = string_node_make(text, *list);
    if (node == nullptr)
        return false;
    *list = node;
    return true;
}

/// Releases the text and the node of one node taken off a list.
inline void string_node_free(string_node *node) noexcept
{
    if (node->release != nullptr)
        node->release(node->text);
    std::free(node);
}

/// Releases every text and node from the first to the last; null does nothing.
void string_list_destroy(string_list list) noexcept;

}  // namespace kelvaron::impl
