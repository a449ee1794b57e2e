/* SPDX-License-Identifier: MIT */
// The prompt loop shared by the shells.
//
// Each round prints the prompt, flushes standard output (a controlling program
// waits for the prompt before it writes the next command), reads one command
// line and hands its word vector to the shell's dispatcher. A line holds at
// most 4,095 bytes before its line end ("\n" or "\r\n"); a longer line is
// performed in no part: the rest of it is dropped up to and including its line
// end, "<prog>: line too long" goes to standard error and the prompt comes
// again. A last line without a line end is still performed; end of input (or a
// read error) ends the loop, so the last output of a run is the prompt.
//
// A shell's dispatcher finds the line's command in a table of command words
// and handlers (run_command); each handler gets the shell's state record and
// the words after the command word.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "argv.h"
#include "error.h"

namespace support {

/// Room for a command line: 4,095 bytes and the terminating NUL (a session
/// token, a long resource path and a JSON body fit on one line).
inline constexpr int line_room = 4096;

enum class read_result { line, too_long, end };

/// Reads one command line from in. On read_result::line, buf holds its bytes
/// (the newline included when it fitted) and a terminating NUL.
read_result read_command(std::FILE *in, char (&buf)[line_room]);

/// Runs the loop until end of input or until dispatch returns true. dispatch
/// gets the line's word vector (possibly empty), which is freed after it.
template <typename Dispatch>
void command_loop(const char *prompt, Dispatch &&dispatch)
{
    for (;;) {
        std::fputs(prompt, stdout);
        std::fflush(stdout);

        char line[line_room];
        const read_result got = read_command(stdin, line);
        if (got == read_result::end)
            return;
        if (got == read_result::too_long) {
            err(false, "line too long");
            continue;
        }
        char **words = argv_create(line, "");
        const bool done = dispatch(words);
        argv_free(words);
        if (done)
            return;
    }
}

/// One command of a shell: its word, and its handler, which gets the shell's
/// state and the words after the command word (possibly none).
template <typename State>
struct command {
    const char *word;
    void (*run)(State &state, char **args);
};

/// Performs the words of a line (at least one) by the table: the handler of
/// the command whose word equals the first word, letter case included; when
/// there is none, the line "type "help" for a list of commands" on standard
/// output.
template <typename State, std::size_t N>
void run_command(const command<State> (&table)[N], State &state, char **words)
{
    for (const command<State> &c : table) {
        if (std::strcmp(words[0], c.word) == 0) {
            c.run(state, words + 1);
            return;
        }
    }
    std::puts("type \"help\" for a list of commands");
}

}  // namespace support
