// SPDX-License-Identifier: MIT
#include "error.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace support {

const char *err_prog = nullptr;

void err_setup(const char *progpath)
{
    // Without a slash the whole path is the name; a path that ends in a slash, such as "dir/",
    // gives an empty one.
    const char *slash = std::strrchr(progpath, '/');
    err_prog = slash ? slash + 1 : progpath;
}

namespace {

// The formatter behind every report.
__attribute__((format(printf, 2, 0))) void _verr(bool with_errno, const char *fmt, va_list ap)
{
    // Saved before anything else runs, because formatting may change errno.
    const int saved_errno = errno;
    assert(err_prog != nullptr);

    char buf[1024];
    // A longer message is cut and still terminated; the prefix, errno text and newline are added
    // later, so the cut cannot remove them.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (with_errno)
        std::fprintf(stderr, "%s: %s: %s\n", err_prog, buf, std::strerror(saved_errno));
    else
        std::fprintf(stderr, "%s: %s\n", err_prog, buf);
}

}  // namespace

void err(bool with_errno, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    _verr(with_errno, fmt, ap);
    va_end(ap);
}

void err_fatal(bool with_errno, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    _verr(with_errno, fmt, ap);
    va_end(ap);
    // exit, unlike abort, runs the atexit handlers and flushes the open streams.
    std::exit(1);
}

}  // namespace support
