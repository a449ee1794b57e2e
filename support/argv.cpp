// SPDX-License-Identifier: MIT
#include "argv.h"

#include <cassert>
#include <cctype>
#include <cstring>

#include "mem.h"

namespace support {

namespace {

// A byte of 0x80 or above has no character class: it is white space only
// when the extra string lists it. The terminating NUL is never tested.
bool is_separator(char c, const char *extra)
{
    // isspace takes only unsigned char values and EOF, hence the cast; testing the range first
    // keeps a locale from making a byte such as 0xA0 white space.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && std::isspace(byte))
        return true;
    // strchr also finds the terminator of extra, so a NUL would count as a separator; both skip
    // functions test for it first.
    return std::strchr(extra, c) != nullptr;
}

const char *skip_separators(const char *p, const char *extra)
{
    while (*p != '\0' && is_separator(*p, extra))
        ++p;
    return p;
}

const char *skip_word(const char *p, const char *extra)
{
    while (*p != '\0' && !is_separator(*p, extra))
        ++p;
    return p;
}

}  // namespace

// Two passes with the same skip functions, one to count the words and one to copy them, so both
// find the same words. A blank line gives count 0 and an array of just the null entry.
char **argv_create(const char *line, const char *extra_separators)
{
    int count = 0;
    for (const char *p = skip_separators(line, extra_separators); *p != '\0';
         p = skip_separators(p, extra_separators)) {
        p = skip_word(p, extra_separators);
        ++count;
    }

    auto **argv = static_cast<char **>(mem_zalloc(static_cast<int>(sizeof(char *)) * (count + 1)));
    const char *cursor = line;
    for (int i = 0; i < count; ++i) {
        const char *start = skip_separators(cursor, extra_separators);
        cursor = skip_word(start, extra_separators);
        const int len = static_cast<int>(cursor - start);
        argv[i] = static_cast<char *>(mem_zalloc(len + 1));
        std::memcpy(argv[i], start, static_cast<std::size_t>(len));
        assert(argv[i] != nullptr);
    }
    argv[count] = nullptr;
    return argv;
}

void argv_free(char **argv)
{
    // The walk reads the array up to its null entry, so the array itself goes last.
    for (char **p = argv; *p != nullptr; ++p)
        mem_free(*p);
    mem_free(argv);
}

int argv_count(char *const *argv)
{
    int n = 0;
    while (argv[n] != nullptr)
        ++n;
    return n;
}

char **argv_add(char **argv, const char *word)
{
    const int n = argv_count(argv);
    // Room for the n old words, the new one and the null entry: 2 words need 4 entries.
    argv = static_cast<char **>(mem_realloc(argv, static_cast<int>(sizeof(char *)) * (n + 2)));
    argv[n] = mem_strdup(word);
    argv[n + 1] = nullptr;
    return argv;
}

}  // namespace support
