/* SPDX-License-Identifier: MIT */
// Durations given on a command line (time-outs, waits, intervals): a number
// of seconds written as digits with at most one decimal point ("12", "0.5",
// ".5", "3."), nothing else: no sign, exponent, blank or hexadecimal form.
#pragma once

namespace support {

/// Reads text as such a duration above 0 and at most most seconds into
/// *seconds; false (and *seconds untouched) otherwise.
bool read_seconds(const char *text, double most, double *seconds);

}  // namespace support
