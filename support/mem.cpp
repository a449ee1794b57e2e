// SPDX-License-Identifier: MIT
#include "mem.h"

#include <cstdlib>
#include <cstring>

#include "error.h"

namespace support {

namespace {
// It does not return, so each wrapper that gets past its null check holds a valid block.
[[noreturn]] void out_of_memory()
{
    err_fatal(false, "out of memory");
}
}  // namespace

void *mem_zalloc(int size)
{
    void *p = std::calloc(1, static_cast<std::size_t>(size));
    if (p == nullptr)
        out_of_memory();
    return p;
}

void *mem_realloc(void *block, int size)
{
    // A failed realloc leaves the old block allocated; it is not released here because the program
    // ends.
    void *p = std::realloc(block, static_cast<std::size_t>(size));
    if (p == nullptr)
        out_of_memory();
    return p;
}

void mem_free(void *block)
{
    std::free(block);
}

char *mem_strdup(const char *s)
{
    // strdup allocates with malloc, so mem_free can release the copy.
    char *p = strdup(s);
    if (p == nullptr)
        out_of_memory();
    return p;
}

}  // namespace support
