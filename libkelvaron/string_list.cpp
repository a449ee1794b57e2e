/*
 * Frees a list front to back, reading each link before its node goes.
 */
#include "string_list.h"

namespace kelvaron::impl {

void string_list_destroy(string_list list) noexcept
{
    while (list != nullptr) {
        string_node *next = list->next;
        string_node_free(list);
        list = next;
    }
}

}  // namespace kelvaron::impl
