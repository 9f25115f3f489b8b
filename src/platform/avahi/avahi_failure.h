#pragma once

#include <string>

namespace tessam {

// What the user reads of an Avahi error: our Spanish sentence first, Avahi's
// own (English) words after it only as the detail.
class AvahiFailure {
public:
    static std::string describe(int error);
};

}  // namespace tessam
