/* SPDX-License-Identifier: MIT */
// One run of kelvaron: connect, make the request of the invocation (and, for
// on and off with a wait, poll the nodes' states until they reach the state
// asked for or the wait is over), print the result and disconnect.
//
// Results go to standard output (lines, or one JSON document with --json);
// each failure is one "kelvaron: ..." line on standard error with what the
// library tells of it. Returns the exit status: 0 done (every node reached,
// with a wait); 1 a failure (connecting, a server error, a time-out, a failed
// write of the output); 2 some node did not reach its state within the wait;
// 64 a node text the library refuses as too long.
#pragma once

#include "invocation.h"

namespace cli {

enum exit_status { exit_done = 0, exit_failed = 1, exit_not_reached = 2, exit_misuse = 64 };

int run(const invocation &given);

}  // namespace cli
