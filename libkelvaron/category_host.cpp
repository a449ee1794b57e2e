// SPDX-License-Identifier: MIT
// category_host A B C [LINKED]: a host of plug-ins that never uses the C++
// layer's error category itself (it does not include kelvaron.hpp). It loads
// the plug-ins A and B with dlopen(RTLD_LOCAL), unloads A, loads C, and
// checks that an error code made in one plug-in is the same code in every
// other, that each judges it kelvaron::errc::handle, and that the code still
// gives its message once A is gone. Built with LINKED defined, it also links
// a plug-in of the same kind (category_plugin_linked). Exits 1 on a failure.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

extern "C" {
void plugin_make(std::error_code *made);
bool plugin_is_handle(const std::error_code *code);
}

namespace {

int failures = 0;

void expect(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "category_host: %s\n", what);
        ++failures;
    }
}

struct plugin {
    void *handle = nullptr;
    decltype(&plugin_make) make = nullptr;
    decltype(&plugin_is_handle) is_handle = nullptr;
};

plugin load(const char *path)
{
    plugin p;
    p.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (p.handle == nullptr) {
        std::fprintf(stderr, "category_host: %s\n", dlerror());
        std::exit(1);
    }
    p.make = reinterpret_cast<decltype(&plugin_make)>(dlsym(p.handle, "plugin_make"));
    p.is_handle = reinterpret_cast<decltype(&plugin_is_handle)>(dlsym(p.handle, "plugin_is_handle"));
    if (p.make == nullptr || p.is_handle == nullptr) {
        std::fprintf(stderr, "category_host: %s lacks the plug-in's functions\n", path);
        std::exit(1);
    }
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: category_host A B C\n");
        return 2;
    }
    plugin a = load(argv[1]), b = load(argv[2]);
    std::error_code from_a, from_b;
    a.make(&from_a);
    b.make(&from_b);
    expect(from_a == from_b, "codes of two plug-ins differ");
    expect(&from_a.category() == &from_b.category(), "two category objects");
    expect(b.is_handle(&from_a) && a.is_handle(&from_b), "a plug-in does not know another's code");
    const std::string message = from_a.message();
    expect(!message.empty() && message != "unknown result 5", "no message");

    dlclose(a.handle);
    plugin c = load(argv[3]);
    std::error_code from_c;
    c.make(&from_c);
    expect(from_c == from_a && c.is_handle(&from_a), "a plug-in loaded later has a category of its own");
    expect(from_a.message() == message, "the code lost its message once its plug-in was unloaded");
#ifdef LINKED
    std::error_code from_linked;
    plugin_make(&from_linked);
    expect(from_linked == from_c && plugin_is_handle(&from_c), "a linked plug-in has a category of its own");
#endif
    dlclose(b.handle);
    dlclose(c.handle);
    return failures == 0 ? 0 : 1;
}
