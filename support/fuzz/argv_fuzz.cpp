// SPDX-License-Identifier: MIT
// Fuzzes the word vectors. An input is up to three strings separated by NUL
// bytes: the extra separators, the line, and a word to append. The words of
// argv_create must be exactly the maximal runs of non-separator bytes of the
// line, in order (so none is empty, none holds a separator, and together they
// are the line without its separators); argv_add must append a copy of the
// word and keep the others.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "argv.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "argv_fuzz: %s\n", what);
        std::abort();
    }
}

// White space in the C locale, or a listed byte. The line holds no NUL.
bool separator(char c, std::string_view extra)
{
    return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos ||
           extra.find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> parts(3);
    std::size_t part = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0' && part < 2)
            ++part;
        else if (data[i] != '\0')
            parts[part] += static_cast<char>(data[i]);
    }
    const std::string &extra = parts[0], &line = parts[1], &word = parts[2];

    char **argv = support::argv_create(line.c_str(), extra.c_str());
    int count = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (separator(line[i], extra)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !separator(line[end], extra))
            ++end;
        check(argv[count] != nullptr, "a word is missing");
        check(std::string_view(argv[count]) == std::string_view(line).substr(i, end - i),
              "a word is not its run of the line");
        ++count;
        i = end;
    }
    check(argv[count] == nullptr, "a word too many");
    check(support::argv_count(argv) == count, "argv_count is not the number of words");

    const std::vector<char *> before(argv, argv + count);
    argv = support::argv_add(argv, word.c_str());
    check(support::argv_count(argv) == count + 1, "argv_add did not add one word");
    check(word == argv[count] && argv[count] != word.c_str(), "argv_add did not add a copy of the word");
    check(std::equal(before.begin(), before.end(), argv), "argv_add changed the other words");
    support::argv_free(argv);
    return 0;
}
