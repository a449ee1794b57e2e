// SPDX-License-Identifier: MIT
// The response reader against a plain one written from its contract (one
// byte at a time, nothing clever), over replies made of the pieces that
// matter to it: line ends split and doubled, lines of every length about the
// lengths about 16, 32 and 64 bytes, names with blanks, controls and colons,
// and the prompt inside lines, at their start and at the end. Each reply is
// fed in pieces of several sizes.
#include "reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaron::impl {
namespace {

struct result {
    int code = KL_IN_PROGRESS;
    bool off = false, on = false;
    std::vector<std::string> names;
    std::vector<kl_power_state> states;
    std::size_t taken = 0;  // bytes read when it ended

    bool operator==(const result &) const = default;
};

std::ostream &operator<<(std::ostream &out, const result &r)
{
    out << "code " << r.code << ", off " << r.off << ", on " << r.on << ", taken " << r.taken << ", names";
    for (std::size_t i = 0; i < r.names.size(); ++i)
        out << " [" << r.names[i] << "]/" << r.states[i];
    return out;
}

// The contract, plainly.
bool blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int verdict_of(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i < line.size() && line[i] == '+')
        ++i;
    long code = 0;
    std::size_t digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
        code = std::min(code * 10 + (line[i] - '0'), 100000L);
    if (digits == 0)
        return -1;
    if (code == 1 || (code >= 101 && code <= 105))
        return KL_OK;
    if ((code >= 201 && code <= 205) || (code >= 208 && code <= 211) || code == 213)
        return static_cast<int>(code);
    return -1;
}

result plain(std::string_view reply, keep what, std::string_view node, std::size_t piece)
{
    result r;
    int verdict = KL_ERR_RESPONSE;
    std::size_t start = 0;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (reply[i] == '\n' && i > start && reply[i - 1] == '\r') {
            const std::string_view line = reply.substr(start, i + 1 - start);
            start = i + 1;
            if (verdict == KL_ERR_RESPONSE)
                if (const int v = verdict_of(line); v >= 0)
                    verdict = v;
            const std::string_view body = line.substr(0, line.size() - 2);
            if (what == keep::status) {
                r.off = r.off || body == "303 " + std::string(node) + ": off";
                r.on = r.on || body == "303 " + std::string(node) + ": on";
            } else if (what == keep::names && body.starts_with("307")) {
                std::size_t b = 3;
                while (b < line.size() && blank(line[b]))
                    ++b;
                std::size_t e = b;
                while (e < line.size() && !blank(line[e]) && line[e] != '\0')
                    ++e;
                if (e > b) {
                    r.names.emplace_back(line.substr(b, std::min<std::size_t>(e - b, 131071)));
                    r.states.push_back(KL_POWER_UNKNOWN);
                }
            } else if (what == keep::statuses && body.starts_with("303 ")) {
                const std::size_t colon = body.rfind(": ");
                if (colon != std::string_view::npos && colon >= 4) {
                    const std::string_view name = body.substr(4, colon - 4);
                    const std::string_view word = body.substr(colon + 2);
                    r.names.emplace_back(name.substr(0, name.find('\0')));
                    r.states.push_back(word == "off" ? KL_POWER_OFF : word == "on" ? KL_POWER_ON : KL_POWER_UNKNOWN);
                }
            }
        }
        // The response ends where a piece ends with the prompt, standing
        // alone at the start of its line.
        const std::size_t end = i + 1;
        if ((end % piece == 0 || end == reply.size()) && end - start == 10 &&
            reply.substr(end - 10, 10) == "kelvaron> ") {
            r.code = verdict;
            r.taken = end;
            break;
        }
    }
    if (r.code != KL_OK) {
        r.names.clear();
        r.states.clear();
    }
    return r;
}

result read(std::string_view reply, keep what, std::string_view node, std::size_t piece)
{
    result r;
    kelvaron::impl::reply state;
    if (!reply_begin(state, what, node.data(), node.size()))
        return r;
    std::size_t at = 0;
    while (r.code == KL_IN_PROGRESS && at < reply.size()) {
        std::size_t room = 0;
        char *space = reply_space(state, 0, &room);
        const std::size_t n = std::min({room, piece - at % piece, reply.size() - at});
        std::copy_n(reply.data() + at, n, space);
        at += n;
        r.code = reply_take(state, n, 0);
    }
    r.taken = r.code == KL_IN_PROGRESS ? 0 : at;
    r.off = state.off;
    r.on = state.on;
    kl_node_iterator it{};
    it.names = reply_entries(state);
    iterator_at(it, it.names.first);
    kl_power_state s = KL_POWER_UNKNOWN;
    for (const char *name; (name = kl_node_next_status(&it, &s)) != nullptr;) {
        r.names.emplace_back(name);
        r.states.push_back(s);
    }
    entries_free(it.names);
    reply_end(state);
    if (r.code != KL_OK) {
        r.names.clear();
        r.states.clear();
    }
    return r;
}

// A reply of random pieces, from the ones that matter to the reader.
std::string make_reply(std::mt19937 &random)
{
    static const std::vector<std::string> parts = {
        "303 ", "307 ", "307", "303 node: ", "node", "n1", ": ", ":", " ", "\t", "\x01", std::string(1, '\0'),
        "on", "off", "unknown", "\r", "\n", "\r\n", "\r\r\n", "\n\r\n", "103 done", "201 no", "+1", " 2", "09", "0201",
        "0001", "1000000000103",
        "kelvaron> ", "kelvaron>", "x", "\r\nkelvaron> ", "303 n1: kelvaron> ",
    };
    std::string reply;
    const std::size_t lines = random() % 80;
    for (std::size_t l = 0; l < lines; ++l) {
        // Now and then a line whose length falls about a look's size.
        if (random() % 6 == 0) {
            const std::size_t size = std::size_t{16} << (random() % 4);
            const std::string head = random() % 2 ? "307 " : "303 ";
            std::string name(size - head.size() - 7 + random() % 5 - 2, 'a' + static_cast<char>(random() % 26));
            reply += head + name + (head == "303 " ? ": on" : "") + "\r\n";
            continue;
        }
        const std::size_t pieces = random() % 7;
        for (std::size_t p = 0; p < pieces; ++p)
            reply += parts[random() % parts.size()];
        reply += "\r\n";
    }
    if (random() % 4 != 0)
        reply += "103 done\r\nkelvaron> ";
    return reply;
}

TEST(ReplyReader, ReadsAsThePlainReaderDoes)
{
    std::mt19937 random(20270102);
    const keep kinds[] = {keep::verdict, keep::status, keep::names, keep::statuses};
    for (int round = 0; round < 3000; ++round) {
        const std::string reply = make_reply(random);
        const keep what = kinds[round % 4];
        const std::string node = round % 3 == 0 ? "node" : "n1";
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64},
                                        std::size_t{1000}, reply.size() + 1}) {
            const result want = plain(reply, what, node, piece);
            const result got = read(reply, what, node, piece);
            ASSERT_EQ(got, want) << "round " << round << ", pieces of " << piece << ", reply of " << reply.size();
        }
    }
}

// Many lines, so that the buffer's moves and growth all come into play, and
// runs of empty lines.
TEST(ReplyReader, ReadsLongRepliesAsThePlainReaderDoes)
{
    for (const keep what : {keep::names, keep::statuses}) {
        std::string reply;
        for (int i = 0; i < 40000; ++i) {
            const std::string name = "n" + std::string(static_cast<std::size_t>(i % 71), 'x') + std::to_string(i);
            reply += what == keep::names ? "307 " + name + "\r\n" : "303 " + name + (i % 3 ? ": on\r\n" : ": off\r\n");
            if (i % 97 == 0)  // more lines end in 64 bytes than most readers take at once
                for (int k = 0; k < 40; ++k)
                    reply += k % 2 ? "\r\n" : "\n\r\n";
        }
        reply += "103 done\r\nkelvaron> ";
        for (const std::size_t piece : {std::size_t{4093}, std::size_t{65536}, reply.size()}) {
            const result want = plain(reply, what, "", piece);
            ASSERT_EQ(want.names.size(), 40000u);
            EXPECT_EQ(read(reply, what, "", piece), want) << "pieces of " << piece;
        }
    }
}

// A prompt counts only at the start of a line: a data line holding its text
// and cut there by the network ends nothing, whatever the offset of the cut.
TEST(ReplyReader, APromptInsideALineEndsNothingWhereverThePiecesEnd)
{
    const std::string tail = "303 n9: kelvaron> \r\n303 n9: on\r\n103 done\r\nkelvaron> ";
    for (const std::string &reply : {tail, "303 n8: off\r\n" + tail, "x" + tail.substr(8)})
        for (std::size_t piece = 1; piece <= reply.size(); ++piece) {
            const result got = read(reply, keep::status, "n9", piece);
            EXPECT_EQ(got, plain(reply, keep::status, "n9", piece)) << piece;
            EXPECT_EQ(got.taken, reply.size()) << piece;
            EXPECT_EQ(got.code, KL_OK);
        }
    // A prompt that begins the response (the greeting of a silent server)
    // or a line ends it at once.
    EXPECT_EQ(read("kelvaron> ", keep::verdict, "", 64).code, KL_ERR_RESPONSE);
    EXPECT_EQ(read("101 ok\r\nkelvaron> 101", keep::verdict, "", 18).taken, 18u);
}

}  // namespace
}  // namespace kelvaron::impl
