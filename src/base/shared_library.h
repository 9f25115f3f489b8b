#pragma once

#include <string>

namespace tessam {

// A system library opened at run time rather than at start, for libraries that
// only some sessions need. It stays open for the rest of the process; failures
// are written to stderr once, with the loader's reason.
class SharedLibrary {
public:
    // `lib<name>.so.<major>`, the version whose headers this was built with;
    // nullptr when it cannot be opened.
    static void* open(const std::string& name, int major);

    // The function `symbol` of an opened library into `slot`; false when missing.
    template <typename Function>
    static bool find(void* library, const char* symbol, Function& slot) {
        slot = reinterpret_cast<Function>(address(library, symbol));
        return slot != nullptr;
    }

private:
    static void* address(void* library, const char* symbol);
};

}  // namespace tessam
