/*
 * Opens, searches and closes shared libraries with the dynamic loader. Opened keeps each handle it
 * obtained and gives them back in its destructor.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tessam {

void* SharedLibrary::open(const std::string& name, int major) {
    const std::string soname = "lib" + name + ".so." + std::to_string(major);
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the symbols out of later lookups by other libraries.
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "%s\n", dlerror());
    return handle;
}

void SharedLibrary::close(void* library) {
#ifndef TESSAM_KEEP_LIBRARIES_LOADED
    if (library) dlclose(library);
#else
    (void)library;
#endif
}

void* SharedLibrary::address(void* library, const char* symbol) {
    void* found = dlsym(library, symbol);
    if (!found) std::fprintf(stderr, "%s: missing\n", symbol);
    return found;
}

SharedLibrary::Opened::~Opened() {
    for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it) close(*it);
}

void* SharedLibrary::Opened::open(const std::string& name, int major) {
    void* library = SharedLibrary::open(name, major);
    // A failed open adds no handle, so the destructor closes just what was opened.
    if (library) libraries_.push_back(library);
    return library;
}

}  // namespace tessam
