// SPDX-License-Identifier: MIT
// kelvaron::category() is one object in the process: error codes made in
// shared objects built with hidden visibility (two linked, one loaded with
// dlopen RTLD_LOCAL, as a plug-in is) equal each other, the program's own
// and kelvaron::errc::handle.
#include "kelvaron.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" void category_plugin_a(std::error_code *made);
extern "C" void category_plugin_b(std::error_code *made);

namespace {

TEST(CppCategory, OneAcrossSharedObjects)
{
    kelvaron::connection none;
    const std::error_code own = none.on("n1");
    std::error_code a, b, loaded;
    category_plugin_a(&a);
    category_plugin_b(&b);
    EXPECT_EQ(&a.category(), &kelvaron::category());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, own);
    EXPECT_EQ(a, kelvaron::errc::handle);
    EXPECT_EQ(b, kelvaron::errc::handle);

    void *plugin = dlopen(KELVARON_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    const auto entry = reinterpret_cast<void (*)(std::error_code *)>(dlsym(plugin, "category_plugin"));
    ASSERT_NE(entry, nullptr) << dlerror();
    entry(&loaded);
    EXPECT_EQ(loaded, own);
    EXPECT_EQ(loaded, kelvaron::errc::handle);
    dlclose(plugin);
}

}  // namespace
