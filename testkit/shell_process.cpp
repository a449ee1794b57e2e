// SPDX-License-Identifier: MIT
#include "shell_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Runs a child program over three pipes and gathers its output without letting either side block
// the other for good. The constructor forks and leaves the parent's pipe ends non-blocking; pump()
// then waits briefly and moves whatever has arrived into the two buffers, which the reading
// methods search and empty. A descriptor of -1 marks a stream that has ended, and a pid of -1 a
// child already waited for. run() strings the steps together for a single input: start, send,
// finish.
extern char **environ;

namespace testkit {

namespace {

using clock = std::chrono::steady_clock;

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; returns false at end of file.
bool drain(int fd, std::string &into)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return true;  // EAGAIN: nothing more for now
    }
}

// The end of a long stream, for a message.
std::string tail(const std::string &s)
{
    constexpr std::size_t keep = 2000;
    return s.size() <= keep ? s : "..." + s.substr(s.size() - keep);
}

int wait_status(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // A child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

shell_process::shell_process(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original descriptors out of the program. If it inherited the write
    // end of its own standard input, it would never see end of file there.
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    // The entries given come first: getenv takes the first of equal names.
    std::vector<std::string> envs(env);
    for (char **e = environ; *e != nullptr; ++e)
        envs.emplace_back(*e);
    // These arrays point into the strings of argv and envs, so envs must not change from here
    // until execve. Building them before the fork leaves the child with nothing to allocate.
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : envs)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // An ignored signal stays ignored across execve, and run() ignores SIGPIPE in this
        // process, so the child needs the default put back.
        signal(SIGPIPE, SIG_DFL);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // The parent must drop the child's ends: while it held the write ends itself, reading out_ or
    // err_ would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    set_nonblocking(in_);
    set_nonblocking(out_);
    set_nonblocking(err_);
}

shell_process::~shell_process()
{
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            close(fd);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Waiting after the kill reaps the child, so no zombie is left behind.
        wait_status(pid_);
    }
}

void shell_process::pump(int timeout_ms)
{
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const nfds_t n = err_ >= 0 ? 2 : 1;
    // poll skips a negative descriptor, so a closed output stream can keep its slot while err_ is
    // still watched.
    if (out_ < 0)
        fds[0].fd = -1;
    poll(fds, n, timeout_ms);
    if (out_ >= 0 && !drain(out_, out_buf_)) {
        close(out_);
        out_ = -1;
    }
    if (err_ >= 0 && !drain(err_, err_buf_)) {
        close(err_);
        err_ = -1;
    }
}

std::string shell_process::read_to(std::string_view prompt, std::chrono::seconds limit)
{
    const auto deadline = clock::now() + limit;
    for (;;) {
        // The prompt has to be the very end of what has arrived; one followed by more output does
        // not count here, unlike in read_prompts().
        if (std::string_view(out_buf_).ends_with(prompt)) {
            std::string before = out_buf_.substr(0, out_buf_.size() - prompt.size());
            out_buf_.clear();
            // Error text written before the prompt may still sit in its pipe; fetching it now lets
            // take_err() and later messages include it.
            if (err_ >= 0 && !drain(err_, err_buf_)) {
                close(err_);
                err_ = -1;
            }
            return before;
        }
        if (out_ < 0 || clock::now() >= deadline)
            throw std::runtime_error(std::string(out_ < 0 ? "output ended" : "timed out") +
                                     " waiting for the prompt; got: " + out_buf_ + " / stderr: " + err_buf_);
        pump(100);
    }
}

std::string shell_process::read_prompts(std::string_view prompt, int count, std::chrono::seconds limit)
{
    if (count <= 0)
        return {};
    const auto deadline = clock::now() + limit;
    std::size_t from = 0;  // where the next prompt is looked for
    for (;;) {
        // With prompt "> ", count 2 and "a> b> c" in the buffer, the matches are at 1 and 4: "a>
        // b" is returned and "c" stays for the next read. Because from stops after the last full
        // match, a prompt split over two reads is still found.
        for (std::size_t at; (at = out_buf_.find(prompt, from)) != std::string::npos;) {
            from = at + prompt.size();
            if (--count == 0) {
                std::string before = out_buf_.substr(0, at);
                out_buf_.erase(0, from);
                return before;
            }
        }
        if (out_ < 0 || clock::now() >= deadline)
            throw std::runtime_error(std::string(out_ < 0 ? "output ended" : "timed out") + " with " +
                                     std::to_string(count) + " prompts still to come; got: " +
                                     tail(out_buf_) + " / stderr: " + tail(err_buf_));
        pump(100);
    }
}

void shell_process::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(in_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // The shell is busy writing: keep its output pipes moving.
                pump(10);
                continue;
            }
            throw std::runtime_error(std::string("write to the shell: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string shell_process::command(std::string_view line, std::string_view prompt)
{
    send(std::string(line) + "\n");
    return read_to(prompt);
}

std::string shell_process::take_err()
{
    if (err_ >= 0 && !drain(err_, err_buf_)) {
        close(err_);
        err_ = -1;
    }
    return std::exchange(err_buf_, {});
}

transcript shell_process::finish(std::chrono::seconds limit)
{
    // End of file on standard input is what tells a shell to exit, so it has to come before the
    // wait for the streams to end.
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    const auto deadline = clock::now() + limit;
    while ((out_ >= 0 || err_ >= 0) && clock::now() < deadline)
        pump(100);
    transcript t;
    // A stream still open here means the limit passed; the kill keeps the wait below from hanging.
    if (out_ >= 0 || err_ >= 0)
        kill(pid_, SIGKILL);
    t.status = wait_status(pid_);
    // The pid is already reaped, and this keeps the destructor from signalling it again.
    pid_ = -1;
    t.out = std::exchange(out_buf_, {});
    t.err = std::exchange(err_buf_, {});
    return t;
}

transcript run(const std::vector<std::string> &argv, std::string_view input,
               const std::vector<std::string> &env, std::chrono::seconds limit)
{
    shell_process p(argv, env);
    // A program that exits early (usage message) closes its end of the pipe.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        p.send(input);
    } catch (const std::runtime_error &) {
    }
    return p.finish(limit);
}

}  // namespace testkit
