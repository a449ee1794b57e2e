/* SPDX-License-Identifier: MIT */
// What a piece of code under test writes to standard output and standard
// error, for the tests that call product code in-process.
//
// Both the C streams and the file descriptors 1 and 2 are captured, so
// output through stdout, stderr or a raw write is seen alike; the streams are
// flushed before and after, and restored when the code returns.
#pragma once

#include <functional>
#include <string>

namespace testkit {

struct captured {
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

captured capture(const std::function<void()> &code);

}  // namespace testkit
