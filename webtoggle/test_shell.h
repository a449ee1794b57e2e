// SPDX-License-Identifier: MIT
// The webtoggle program as its tests drive it: a whole run with its input
// (webtoggle), or a dialogue prompt by prompt (shell), with the options
// given; the program is the build's unless another path is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialogue.h"

namespace webtoggle_test {

inline constexpr std::string_view prompt = "webtoggle> ";
inline const std::string usage = "Usage: webtoggle [--url URL] [--header string] [--cookies]\n";

/// Whether text holds part.
inline bool holds(const std::string &text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> command_line(const char *program, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline testkit::transcript webtoggle(const std::vector<std::string> &args, std::string_view input)
{
    return testkit::run(command_line(WEBTOGGLE_PATH, args), input);
}

// A running shell with these options, at its prompt (testkit/dialogue.h).
struct shell : testkit::dialogue {
    explicit shell(const std::vector<std::string> &args, const char *program = WEBTOGGLE_PATH,
                   const std::vector<std::string> &env = {})
        : dialogue(command_line(program, args), std::string(prompt), env)
    {
    }
};

}  // namespace webtoggle_test
