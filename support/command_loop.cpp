// SPDX-License-Identifier: MIT
#include "command_loop.h"

namespace support {

namespace {

// Drops the rest of an over-long line, c being its first byte not kept.
void drop_rest(std::FILE *in, int c)
{
    while (c != '\n' && c != EOF)
        c = getc_unlocked(in);
}

}  // namespace

read_result read_command(std::FILE *in, char (&buf)[line_room])
{
    int n = 0;
    for (;;) {
        int c = getc_unlocked(in);
        if (c == EOF) {
            if (n == 0)
                return read_result::end;
            break;
        }
        if (n == line_room - 1) {
            // The buffer is full: only a line end may follow.
            if (c == '\r') {
                c = getc_unlocked(in);
                if (c == '\n' || c == EOF)
                    break;
            }
            if (c == '\n')
                break;
            drop_rest(in, c);
            return read_result::too_long;
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return read_result::line;
}

}  // namespace support
