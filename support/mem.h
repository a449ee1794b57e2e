/* SPDX-License-Identifier: MIT */
// Allocation wrappers for the shells: they never return failure. When the C
// library cannot satisfy a request the program reports "out of memory" through
// err_fatal (so the line is "<prog>: out of memory") and exits with status 1.
// Sizes are ints, as the shells' callers pass them; they are never negative.
#pragma once

namespace support {

/// A zero-filled block of size bytes (calloc of one element).
void *mem_zalloc(int size);

/// The block resized by realloc; a null block allocates a new one.
void *mem_realloc(void *block, int size);

/// Releases a block from the wrappers; null does nothing.
void mem_free(void *block);

/// A separate copy of the string.
char *mem_strdup(const char *s);

}  // namespace support
