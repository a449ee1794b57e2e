// The prompt loop shared by the shells.
//
// Each round prints the prompt, flushes standard output (a controlling program
// waits for the prompt before it writes the next command), reads one command
// line and hands its word vector to the shell's dispatcher. A line holds at
// most 127 bytes before its line end ("\n" or "\r\n"); a longer line is
// performed in no part: the rest of it is dropped up to and including its line
// end, "<prog>: line too long" goes to standard error and the prompt comes
// again. A last line without a line end is still performed; end of input (or a
// read error) ends the loop, so the last output of a run is the prompt.
#pragma once

#include <cstdio>

#include "argv.h"
#include "error.h"

namespace support {

/// Room for a command line: 127 bytes and the terminating NUL.
inline constexpr int line_room = 128;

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

}  // namespace support
