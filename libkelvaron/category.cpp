// SPDX-License-Identifier: MIT
// The one registration of kelvaron.hpp's error category in the process.
#include "kelvaron.h"

#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<const void *> registered{nullptr};

}  // namespace

extern "C" const void *kl_cxx_category(const void *candidate) noexcept
{
    const void *held = registered.load(std::memory_order_acquire);
    if (held != nullptr || candidate == nullptr)
        return held;
    if (!registered.compare_exchange_strong(held, candidate, std::memory_order_acq_rel, std::memory_order_acquire))
        return held;
    // Codes of every shared object now point at this object: the one that
    // holds it stays loaded for the life of the process (dlclose cannot
    // unmap it), as a unique symbol would.
    Dl_info info;
    if (dladdr(candidate, &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return candidate;
}
