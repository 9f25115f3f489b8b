#pragma once

#include <cstdint>

namespace tessam {

// What the controller needs of the host's remote-input injector.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Ends the grant and releases every key and button held for the guest.
    virtual void revoke() = 0;
    // The display remote input is mapped onto.
    virtual void setDisplayID(std::uint32_t displayID) = 0;
};

}  // namespace tessam
