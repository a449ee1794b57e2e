/* SPDX-License-Identifier: MIT */
// Driving a shell as a controlling program does: through pipes.
//
// testkit::run feeds a whole input to a program and collects its standard
// output, standard error and exit status (a transcript). testkit::shell_process
// keeps the program running, so a test can write one command, wait for the
// prompt and look at what each stream received in between. Every wait is
// bounded (a hung program fails the test instead of hanging it); a process
// still running when its object goes away is killed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testkit {

struct transcript {
    std::string out;
    std::string err;
    int status = -1;  ///< exit status, or 128 + signal number
};

/// Runs argv[0] (a path) with the arguments, env entries ("NAME=value") added
/// to this process's environment, writes input and closes standard input.
transcript run(const std::vector<std::string> &argv, std::string_view input,
               const std::vector<std::string> &env = {},
               std::chrono::seconds limit = std::chrono::seconds(60));

class shell_process {
public:
    explicit shell_process(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env = {});
    ~shell_process();
    shell_process(const shell_process &) = delete;
    shell_process &operator=(const shell_process &) = delete;

    /// Reads standard output until it ends with prompt and returns what came
    /// before the prompt. Throws std::runtime_error on end of output or after
    /// limit, with what was read so far in the message.
    std::string read_to(std::string_view prompt,
                        std::chrono::seconds limit = std::chrono::seconds(30));

    /// Reads standard output until count prompts have come and returns what
    /// came before the last of them (the earlier ones included). For a batch
    /// of count lines written at once, without waiting for each prompt.
    /// Throws as read_to does.
    std::string read_prompts(std::string_view prompt, int count,
                             std::chrono::seconds limit = std::chrono::seconds(30));

    /// Writes bytes to standard input (add the "\n" yourself). While the pipe
    /// is full, the output pipes are read into their buffers.
    void send(std::string_view bytes);

    /// send(line + "\n") followed by read_to(prompt).
    std::string command(std::string_view line, std::string_view prompt);

    /// Standard error received so far; clears it.
    std::string take_err();

    /// Closes standard input, reads both streams to their end and waits for
    /// the exit. Returns the transcript of everything not yet taken.
    transcript finish(std::chrono::seconds limit = std::chrono::seconds(60));

    pid_t pid() const { return pid_; }

private:
    void pump(int timeout_ms);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_buf_, err_buf_;
};

}  // namespace testkit
