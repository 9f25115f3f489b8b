#pragma once

#include <stdexcept>
#include <string>

namespace tessam {

// A display or sound service that failed or refused. `what()` is Spanish text
// that the caller may show after its own lead-in.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tessam
