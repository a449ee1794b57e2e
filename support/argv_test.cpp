// SPDX-License-Identifier: MIT
#include "argv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using support::argv_add;
using support::argv_count;
using support::argv_create;
using support::argv_free;

// Copies the words into strings before the vector is freed, so the result outlives it. The range
// ends before the null entry, from which no std::string may be built.
std::vector<std::string> split(const std::string &line, const char *extra = "")
{
    char **argv = argv_create(line.c_str(), extra);
    std::vector<std::string> words(argv, argv + argv_count(argv));
    argv_free(argv);
    return words;
}

using words = std::vector<std::string>;

struct split_case {
    const char *name;
    std::string line;
    const char *extra;
    words expected;
};

// A hex escape takes in every hex digit that follows, so a letter like B after \xA0 is written
// \x42, and "a\x01" "b" is two literals joined by the compiler.
const split_case cases[] = {
    {"empty", "", "", {}},
    {"newline only", "\n", "", {}},
    {"blanks and tabs only", " \t  \t", "", {}},
    {"two words and newline", "get status\n", "", {"get", "status"}},
    {"separators around and between", "\t on  3", "", {"on", "3"}},
    {"crlf line end", "auth a:b\r\n", "", {"auth", "a:b"}},
    {"vertical tab and form feed", "a\vb\fc", "", {"a", "b", "c"}},
    {"comma as extra separator", "a,b c,,d", ",", {"a", "b", "c", "d"}},
    {"comma without extra separators", "a,b c,,d", "", {"a,b", "c,,d"}},
    {"quotes do not group", "\"two words\"", "", {"\"two", "words\""}},
    {"backslash and apostrophe are word bytes", "it\\'s", "", {"it\\'s"}},
    {"high bytes stay in the word", "\x41\xA0\x42", "", {"\x41\xA0\x42"}},
    {"listed high byte separates", "\x41\xA0\x42", "\xA0", {"A", "B"}},
    {"utf-8 stays whole", "caf\xC3\xA9 ok", "", {"caf\xC3\xA9", "ok"}},
    {"control bytes other than space are word bytes", "a\x01" "b", "", {"a\x01" "b"}},
};

TEST(Argv, SplitsAtSeparators)
{
    // EXPECT_EQ goes on after a failure, so one run reports each failing row by its name.
    for (const auto &c : cases)
        EXPECT_EQ(split(c.line, c.extra), c.expected) << c.name;
}

TEST(Argv, EmptyVectorHoldsOnlyTheNullEntry)
{
    char **argv = argv_create("  \n", "");
    EXPECT_EQ(argv[0], nullptr);
    EXPECT_EQ(argv_count(argv), 0);
    argv_free(argv);
}

TEST(Argv, WordsAreCopiesOfTheLine)
{
    char line[] = "alpha beta";
    char **argv = argv_create(line, "");
    // Changed after the split: a word that pointed into the line would now read "Xlpha".
    line[0] = 'X';
    EXPECT_STREQ(argv[0], "alpha");
    // Offset 6 is the b of "beta", after five letters and a blank.
    EXPECT_NE(static_cast<void *>(argv[1]), static_cast<void *>(line + 6));
    EXPECT_STREQ(line, "Xlpha beta");  // the line itself is not modified
    argv_free(argv);
}

TEST(Argv, AddAppendsACopyAndKeepsTheNullEntry)
{
    // Starts from a vector without words, so the two additions grow the array from one entry to
    // two and then three.
    char **argv = argv_create("", "");
    std::string word = "one two";
    argv = argv_add(argv, word.c_str());
    word[0] = 'X';
    argv = argv_add(argv, "");
    // ASSERT stops the test here on a wrong count, as the lines below index up to entry 2.
    ASSERT_EQ(argv_count(argv), 2);
    EXPECT_STREQ(argv[0], "one two");  // not split, not changed with the source
    EXPECT_STREQ(argv[1], "");
    EXPECT_EQ(argv[2], nullptr);
    argv_free(argv);
}

TEST(Argv, FreesVectorsOfManyWordsAndGrownOnes)
{
    // Leak checking (ASan's LeakSanitizer in CI) makes this a real check.
    std::string line;
    // Builds "w0 w1 ... w59 "; the blank at the end must not add a 61st word.
    for (int i = 0; i < 60; ++i)
        line.append("w").append(std::to_string(i)).append(" ");
    char **argv = argv_create(line.c_str(), "");
    EXPECT_EQ(argv_count(argv), 60);
    // Each addition may move the array, so the result replaces argv before the next one; 60 words
    // become 70.
    for (int i = 0; i < 10; ++i)
        argv = argv_add(argv, "more");
    EXPECT_EQ(argv_count(argv), 70);
    argv_free(argv);
}

}  // namespace
