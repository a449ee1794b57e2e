/* SPDX-License-Identifier: MIT */
// Word vectors: a command line split into words.
//
// A word vector is a null-terminated array of separately allocated, non-empty
// word strings, shaped like a program's argument vector and owned by the
// caller. Words are separated by white space (a byte 0x01-0x7F that isspace
// accepts) and by any byte listed in the extra-separator string; bytes
// 0x80-0xFF are word bytes unless listed. There is no quoting or escaping.
// Allocation failure ends the program (mem.h), so no call returns an error.
#pragma once

namespace support {

/// Splits line (not modified, not kept) into a new word vector; never null.
char **argv_create(const char *line, const char *extra_separators);

/// Releases every word and then the array.
void argv_free(char **argv);

/// The number of words before the null entry.
int argv_count(char *const *argv);

/// Appends a copy of word (not split; may be empty). The array may move:
/// continue with the returned vector, the one passed in is no longer valid.
char **argv_add(char **argv, const char *word);

}  // namespace support
