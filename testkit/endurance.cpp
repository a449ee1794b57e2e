// SPDX-License-Identifier: MIT
#include "endurance.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

namespace testkit {

long rss_kib(pid_t pid)
{
    // If the process is gone the file does not open, the loop reads nothing and the result is -1.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

std::vector<long> run_rounds(shell_process &shell, std::string_view prompt, const endurance_round &round,
                             int batches, int rounds_per_batch)
{
    // One batch's input and expected output are built once and reused for all batches.
    std::string input, out, err;
    for (int i = 0; i < rounds_per_batch; ++i) {
        for (const auto &line : round.lines)
            input += line + "\n";
        out += round.out;
        err += round.err;
    }
    // Each line brings one prompt, so 40 lines in 25 rounds make 1000 prompts to wait for.
    const int prompts = static_cast<int>(round.lines.size()) * rounds_per_batch;

    std::vector<long> samples;
    // With 100 batches the warm-up is 10 and a sample is taken every 20, at batches 10, 30, 50, 70
    // and 90. The minimum of 1 keeps the remainder below from dividing by zero when there are
    // fewer than 5 batches.
    const int warm_up = batches / 10, sample_every = std::max(1, batches / 5);
    for (int b = 0; b < batches; ++b) {
        shell.send(input);
        // The closing prompt is added back, because the expected output includes its prompts.
        std::string got = shell.read_prompts(prompt, prompts, std::chrono::seconds(120)) + std::string(prompt);
        if (round.normalise)
            got = round.normalise(got);
        EXPECT_EQ(got, out) << "batch " << b;
        EXPECT_EQ(shell.take_err(), err) << "batch " << b;
        // Any earlier failure of the running test also ends the loop here.
        if (testing::Test::HasFailure())
            break;
        if (b >= warm_up && (b - warm_up) % sample_every == 0)
            samples.push_back(rss_kib(shell.pid()));
    }
    // Taken after a break too, so the result is never empty.
    samples.push_back(rss_kib(shell.pid()));
    return samples;
}

void finish_long_session(shell_process &shell, const std::vector<long> &samples, bool check_memory)
{
    const auto t = shell.finish();
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    if (!check_memory)
        return;
    constexpr long margin_kib = 128;
    // Growth is measured against the first sample, so at least one later sample is needed.
    ASSERT_GE(samples.size(), 2u);
    for (std::size_t i = 1; i < samples.size(); ++i)
        EXPECT_LE(samples[i], samples[0] + margin_kib)
            << "sample " << i << " of " << testing::PrintToString(samples) << " KiB";
}

}  // namespace testkit
