/* SPDX-License-Identifier: MIT */
// A dialogue with a running shell, as a controlling program holds it: one
// command line at a time, each answer read up to the next prompt.
//
// A dialogue starts the program and reads its first prompt (expecting
// nothing before it). shell("get x") sends one line and returns what came on
// standard output before the next prompt; shell.err() takes what came on
// standard error. converse sends a list of lines and expects each one's
// answer on both streams, with the line named in any failure. The process
// itself is shell.process() (testkit/shell_process.h).
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell_process.h"

namespace testkit {

/// One command line and what the shell answers to it before its next prompt.
struct exchange {
    std::string line;
    std::string out;       ///< on standard output
    std::string err = {};  ///< on standard error
};

class dialogue {
public:
    dialogue(const std::vector<std::string> &argv, std::string prompt, const std::vector<std::string> &env = {})
        : process_(argv, env), prompt_(std::move(prompt))
    {
        EXPECT_EQ(process_.read_to(prompt_), "") << "before the first prompt";
    }

    std::string operator()(std::string_view line) { return process_.command(line, prompt_); }
    std::string err() { return process_.take_err(); }

    void converse(const std::vector<exchange> &exchanges)
    {
        for (const exchange &e : exchanges) {
            SCOPED_TRACE(e.line);
            EXPECT_EQ((*this)(e.line), e.out);
            EXPECT_EQ(err(), e.err);
        }
    }

    shell_process &process() { return process_; }

private:
    shell_process process_;
    std::string prompt_;
};

}  // namespace testkit
