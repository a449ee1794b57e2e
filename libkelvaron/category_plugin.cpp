// SPDX-License-Identifier: MIT
// A plug-in that uses the C++ layer and shows nothing but its two functions,
// as plug-ins built with -fvisibility=hidden are (category_test.sh builds
// several and loads them into category_host.cpp).
#include "kelvaron.hpp"

#define KELVARON_PLUGIN_API extern "C" __attribute__((visibility("default")))

// An error code made here: a request on no connection.
KELVARON_PLUGIN_API void plugin_make(std::error_code *made)
{
    kelvaron::connection none;
    *made = none.on("n1");
}

// Whether a code made anywhere is kelvaron::errc::handle, judged here.
KELVARON_PLUGIN_API bool plugin_is_handle(const std::error_code *code)
{
    return *code == kelvaron::errc::handle && *code != kelvaron::errc::timeout;
}
