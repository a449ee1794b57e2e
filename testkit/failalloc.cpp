// SPDX-License-Identifier: MIT
#include "failalloc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
// With ld --wrap, a call to calloc goes to __wrap_calloc, and __real_calloc names the C library's
// function; the other three pairs work alike.
void *__real_calloc(std::size_t, std::size_t);
void *__real_malloc(std::size_t);
void *__real_realloc(void *, std::size_t);
char *__real_strdup(const char *);
}

namespace {

long budget = -1;  // allocations still allowed; negative: no failure
// Counts failed requests as well as granted ones.
long seen = 0;

// Decides the fate of one allocation. With a budget of 2, two calls succeed and bring it to 0,
// where it stays, so all later ones fail until it is set again.
bool allocation_fails()
{
    ++seen;
    if (budget < 0)
        return false;
    if (budget == 0)
        return true;
    --budget;
    return false;
}

}  // namespace

namespace testkit {

void fail_allocations_after(long successes)
{
    budget = successes;
    seen = 0;
}

long allocations_seen()
{
    return seen;
}

}  // namespace testkit

extern "C" {

void *__wrap_calloc(std::size_t n, std::size_t size)
{
    return allocation_fails() ? nullptr : __real_calloc(n, size);
}

void *__wrap_malloc(std::size_t size)
{
    return allocation_fails() ? nullptr : __real_malloc(size);
}

void *__wrap_realloc(void *p, std::size_t size)
{
    // On failure the old block stays untouched, as with a real realloc that fails.
    return allocation_fails() ? nullptr : __real_realloc(p, size);
}

char *__wrap_strdup(const char *s)
{
    // The named string fails whatever the budget is, and that call is not counted. Other strings
    // follow the budget.
    const char *victim = std::getenv("TESTKIT_FAIL_STRDUP");
    if (victim != nullptr && std::strcmp(s, victim) == 0)
        return nullptr;
    return allocation_fails() ? nullptr : __real_strdup(s);
}

}  // extern "C"
