// SPDX-License-Identifier: MIT
#include "capture.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace testkit {

namespace {

// One descriptor sent to a temporary file for as long as the object lives.
class redirect {
public:
    explicit redirect(int fd) : fd_(fd), file_(std::tmpfile()), saved_(dup(fd))
    {
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fd_) < 0)
            throw std::runtime_error("capture: cannot redirect a descriptor");
    }
    ~redirect()
    {
        dup2(saved_, fd_);
        close(saved_);
        std::fclose(file_);
    }
    redirect(const redirect &) = delete;
    redirect &operator=(const redirect &) = delete;

    std::string text()
    {
        // Written through the descriptor: the stream learns the size by seeking.
        std::fseek(file_, 0, SEEK_END);
        std::string s(static_cast<std::size_t>(std::ftell(file_)), '\0');
        std::rewind(file_);
        s.resize(std::fread(s.data(), 1, s.size(), file_));
        return s;
    }

private:
    int fd_;
    std::FILE *file_;
    int saved_;
};

}  // namespace

captured capture(const std::function<void()> &code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    redirect out(1), err(2);
    code();
    std::fflush(stdout);
    std::fflush(stderr);
    return {out.text(), err.text()};
}

}  // namespace testkit
