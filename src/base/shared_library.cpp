#include "base/shared_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tessam {

void* SharedLibrary::open(const std::string& name, int major) {
    const std::string soname = "lib" + name + ".so." + std::to_string(major);
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "%s\n", dlerror());
    return handle;
}

void* SharedLibrary::address(void* library, const char* symbol) {
    void* found = dlsym(library, symbol);
    if (!found) std::fprintf(stderr, "%s: missing\n", symbol);
    return found;
}

}  // namespace tessam
