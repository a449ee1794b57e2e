// Node status, switching and the iterator over node names.
#include "nodes.h"

#include "server.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace kelvaron::impl {

namespace {

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The bytes that end a name: white space, and the NUL that ends the line.
constexpr auto ends_name = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'\0', ' ', '\t', '\n', '\v', '\f', '\r'})
        table[c] = true;
    return table;
}();

// Whether line is exactly "303 " node ": " word "\r\n".
bool is_status_line(const char *line, const char *node, std::size_t node_size, const char *word)
{
    return std::strncmp(line, "303 ", 4) == 0 && std::strncmp(line + 4, node, node_size) == 0 &&
           std::strncmp(line + 4 + node_size, ": ", 2) == 0 &&
           std::strncmp(line + 6 + node_size, word, std::strlen(word)) == 0 &&
           std::strcmp(line + 6 + node_size + std::strlen(word), "\r\n") == 0;
}

}  // namespace

kl_power_state _status_of(string_list lines, const char *node) noexcept
{
    const std::size_t node_size = std::strlen(node);
    bool on = false;
    for (const string_node *l = lines; l != nullptr; l = l->next) {
        if (is_status_line(l->text, node, node_size, "off"))
            return KL_POWER_OFF;
        on = on || is_status_line(l->text, node, node_size, "on");
    }
    return on ? KL_POWER_ON : KL_POWER_UNKNOWN;
}

const char *_name_in(const char *line, std::size_t *length) noexcept
{
    if (line[0] != '3' || line[1] != '0' || line[2] != '7')
        return nullptr;
    line += 3;
    while (is_space(*line))
        ++line;
    std::size_t n = 0;
    while (!ends_name[static_cast<unsigned char>(line[n])])
        ++n;
    if (n == 0)
        return nullptr;
    *length = n < buffer_step - 1 ? n : buffer_step - 1;
    return line;
}

}  // namespace kelvaron::impl

using namespace kelvaron::impl;

namespace {

kl_result switch_node(kl_connection *handle, const char *command, const char *node)
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    return _server_command(handle, command, node, nullptr);
}

// Puts a copy of the length bytes at name in front of list; false when out of
// memory (nothing is left allocated).
bool push_copy(string_list *list, const char *name, std::size_t length)
{
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr || !string_list_push(list, copy))
        return false;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return true;
}

// Puts a copy of the name of each name line in front of *names, and releases
// the lines. The lines come last received first and each name goes to the
// front, so the names end up in the order the server sent them; each line is
// released once read, which keeps the peak near one copy. KL_ERR_MEMORY when a
// copy cannot be made (the names made so far stay in *names).
int collect_names(string_list lines, string_list *names)
{
    int result = KL_OK;
    while (lines != nullptr) {
        string_node *line = lines;
        lines = line->next;
        std::size_t length = 0;
        if (const char *name = _name_in(line->text, &length);
            name != nullptr && result == KL_OK && !push_copy(names, name, length))
            result = KL_ERR_MEMORY;
        string_node_free(line);
    }
    return result;
}

}  // namespace

extern "C" {

kl_result kl_node_on(kl_connection *handle, const char *node) noexcept
{
    return switch_node(handle, "on %s", node);
}

kl_result kl_node_off(kl_connection *handle, const char *node) noexcept
{
    return switch_node(handle, "off %s", node);
}

kl_result kl_node_cycle(kl_connection *handle, const char *node) noexcept
{
    return switch_node(handle, "cycle %s", node);
}

kl_result kl_node_status(kl_connection *handle, const char *node, kl_power_state *state) noexcept
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    string_list lines = nullptr;
    const int result = _server_command(handle, "status %s", node, &lines);
    if (result != KL_OK)
        return result;
    const kl_power_state found = _status_of(lines, node);
    string_list_destroy(lines);
    if (state != nullptr)
        *state = found;
    return KL_OK;
}

kl_result kl_node_iterator_create(kl_connection *handle, kl_node_iterator **iterator) noexcept
{
    if (handle == nullptr)
        return KL_ERR_HANDLE;
    auto *record = static_cast<kl_node_iterator *>(std::calloc(1, sizeof(kl_node_iterator)));
    if (record == nullptr)
        return KL_ERR_MEMORY;
    string_list lines = nullptr;
    int result = _server_command(handle, "nodes", nullptr, &lines);
    if (result == KL_OK)
        result = collect_names(lines, &record->first);
    if (result == KL_OK && iterator != nullptr) {
        record->cursor = record->first;
        *iterator = record;
        record = nullptr;
    }
    kl_node_iterator_destroy(record);
    return result;
}

void kl_node_iterator_destroy(kl_node_iterator *iterator) noexcept
{
    if (iterator == nullptr)
        return;
    string_list_destroy(iterator->first);
    std::free(iterator);
}

void kl_node_iterator_reset(kl_node_iterator *iterator) noexcept
{
    iterator->cursor = iterator->first;
}

const char *kl_node_next(kl_node_iterator *iterator) noexcept
{
    const string_node *node = iterator->cursor;
    if (node == nullptr)
        return nullptr;
    iterator->cursor = node->next;
    return node->text;
}

}  // extern "C"
