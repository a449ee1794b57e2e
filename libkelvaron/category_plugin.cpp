// SPDX-License-Identifier: MIT
// A shared object that uses the C++ layer and shows nothing but one function,
// as plug-ins built with -fvisibility=hidden are: category_test.cpp links two
// of them and loads a third, and compares the error codes they make.
#include "kelvaron.hpp"

extern "C" __attribute__((visibility("default"))) void KELVARON_PLUGIN_ENTRY(std::error_code *made)
{
    kelvaron::connection none;
    *made = none.on("n1");
}
