/* SPDX-License-Identifier: MIT */
// Error reporting for the shells.
//
// Every report is one line on standard error, written in one formatted write:
// "<prog>: <message>\n", or "<prog>: <message>: <strerror(errno)>\n" when the
// with-errno flag is true (errno as it was when the report began). The message
// is formatted into a 1024-byte stack buffer and cut to its first 1023 bytes.
// err_setup must run first, with the program path; the prefix is the text
// after its last slash and points into that string, which must outlive every
// report. The functions live in a namespace because the C library's err.h
// declares an err() of its own.
#pragma once

namespace support {

void err_setup(const char *progpath);

/// Writes one report line and returns.
void err(bool with_errno, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/// Writes one report line and ends the program with exit status 1.
[[noreturn]] void err_fatal(bool with_errno, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// ---- For the tests only: product code never reads it. ----
/// The program name that begins every report; null until err_setup runs.
extern const char *err_prog;
// ---- End of the part for the tests. ----

}  // namespace support
