/* SPDX-License-Identifier: MIT */
// Long sessions through a shell, for the endurance tests.
//
// A session is one round of command lines written over and over, in batches
// that go without waiting for each prompt (each line brings one). Every batch
// must print what the reference round printed, on both streams, and the
// shell's resident memory is sampled between batches, after a warm-up of a
// tenth of them. Failures are GoogleTest failures; a batch that prints
// otherwise ends the session.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "shell_process.h"

namespace testkit {

/// Resident memory of a process in KiB (VmRSS), or -1.
long rss_kib(pid_t pid);

struct endurance_round {
    std::vector<std::string> lines;  ///< one round of command lines
    std::string out;                 ///< what the round prints on standard output, its prompts included
    std::string err;                 ///< and on standard error
    /// Applied to each batch's standard output before it is compared (for
    /// parts that differ from round to round); none when empty.
    std::function<std::string(const std::string &)> normalise;
};

/// Runs batches of rounds_per_batch rounds through shell, which stands at its
/// prompt, and returns the memory samples (the last one after the last batch).
std::vector<long> run_rounds(shell_process &shell, std::string_view prompt, const endurance_round &round,
                             int batches, int rounds_per_batch);

/// Ends the session (end of input) and expects a clean end: nothing more on
/// either stream (LeakSanitizer, in its build, would report there) and
/// status 0. With check_memory, also expects no sample to exceed the first by
/// more than 128 KiB. Once warm, a shell reuses the same blocks for every
/// round and its resident set stays within a page or two, so 128 KiB is
/// growth, not noise: a leak of 100 bytes (a 112-byte block) in one command
/// of a 40-command round adds about 240 KiB over a 100,000-command session
/// after its warm-up.
void finish_long_session(shell_process &shell, const std::vector<long> &samples, bool check_memory);

}  // namespace testkit
