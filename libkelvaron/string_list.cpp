#include "string_list.h"

#include <cstdlib>

namespace kelvaron::impl {

bool string_list_push(string_list *list, char *text) noexcept
{
    auto *node = static_cast<string_node *>(std::malloc(sizeof(string_node)));
    if (node == nullptr) {
        std::free(text);
        return false;
    }
    *node = {text, *list, std::free};
    *list = node;
    return true;
}

void string_list_destroy(string_list list) noexcept
{
    while (list != nullptr) {
        string_node *next = list->next;
        if (list->release != nullptr)
            list->release(list->text);
        std::free(list);
        list = next;
    }
}

}  // namespace kelvaron::impl
