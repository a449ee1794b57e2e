// SPDX-License-Identifier: MIT
// The one registration of kelvaron.hpp's error category in the process.
#include "kelvaron.h"

#include <dlfcn.h>

namespace {

// Read and written only with the compiler's atomic builtins (<atomic> would
// bring the C++ library's headers into a library that needs only C's).
const void *registered = nullptr;

}  // namespace

extern "C" const void *kl_cxx_category(const void *candidate) noexcept
{
    const void *held = __atomic_load_n(&registered, __ATOMIC_ACQUIRE);
    if (held != nullptr || candidate == nullptr)
        return held;
    if (!__atomic_compare_exchange_n(&registered, &held, candidate, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return held;
    // Codes of every shared object now point at this object: the one that
    // holds it stays loaded for the life of the process (dlclose cannot
    // unmap it), as a unique symbol would.
    Dl_info info;
    if (dladdr(candidate, &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return candidate;
}
