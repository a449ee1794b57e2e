/* SPDX-License-Identifier: MIT */
// JSON strings for kelvaron's --json output.
//
// json_string writes text as one JSON string, quotes included: '"' and '\'
// escaped, control characters (below 0x20, and 0x7F) as \n, \t and the like
// or \u00XX, well-formed UTF-8 as it is, and each byte that is not part of
// well-formed UTF-8 as \uFFFD (the replacement character), so that the
// document is always valid UTF-8 whatever bytes a node name holds.
#pragma once

#include <cstdio>

namespace cli {

void json_string(std::FILE *out, const char *text);

}  // namespace cli
