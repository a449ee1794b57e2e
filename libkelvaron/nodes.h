// Reading node replies, inside the library: the status lines and the name
// lines of a reply's line list (last received first).
#pragma once

#include "kelvaron.h"
#include "string_list.h"

#include <cstddef>

struct kl_node_iterator {
    kelvaron::impl::string_node *first;   // the names, in the server's order
    kelvaron::impl::string_node *cursor;  // the name kl_node_next gives next
};

namespace kelvaron::impl {

/// KL_POWER_OFF when a line is exactly "303 <node>: off\r\n", else KL_POWER_ON
/// when one is exactly "303 <node>: on\r\n", else KL_POWER_UNKNOWN.
kl_power_state _status_of(string_list lines, const char *node) noexcept;

/// The name a line "307 <name> ..." carries: the run of non-white-space after
/// the code and optional white space, at most 131071 characters. Null when the
/// line names none.
const char *_name_in(const char *line, std::size_t *length) noexcept;

}  // namespace kelvaron::impl
