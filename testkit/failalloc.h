/* SPDX-License-Identifier: MIT */
// Allocation fault injection for test executables.
//
// Linking a test executable with the testkit_failalloc target wraps calloc,
// malloc, realloc and strdup (ld --wrap) in every object of that executable,
// the project's static libraries included; the C library's own callers and
// shared libraries are not affected. Failure is off until a test arms it.
#pragma once

namespace testkit {

/// Lets the next `successes` wrapped allocations succeed and fails every one
/// after them; a negative value turns failure off again.
void fail_allocations_after(long successes);

/// Wrapped allocations made since the last fail_allocations_after call.
long allocations_seen();

/// RAII form: failure armed for a scope, off again at its end.
struct failing_allocations {
    explicit failing_allocations(long successes = 0) { fail_allocations_after(successes); }
    ~failing_allocations() { fail_allocations_after(-1); }
    failing_allocations(const failing_allocations &) = delete;
    failing_allocations &operator=(const failing_allocations &) = delete;
};

}  // namespace testkit

// A whole program linked with testkit_failalloc also fails the strdup of the
// one string named by the environment variable TESTKIT_FAIL_STRDUP, so that a
// test can make a shell run out of memory at a command of its choosing.
