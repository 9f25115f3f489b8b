#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace tessam {

// What the controller needs of the host's remote-input injector. Every call
// comes from the main thread.
class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Starts a new grant and returns its epoch, or nothing when this machine
    // cannot take remote input now.
    virtual std::optional<std::string> grant() = 0;
    // Ends the grant and releases every key and button held for the guest.
    virtual void revoke() = 0;
    // Acts on (or deliberately ignores) one `input` body; false refuses it and
    // the caller ends the session.
    virtual bool apply(const Bytes& body) = 0;
    // Whether this body, under the current grant, is the host's copy command
    // (a copy made for the remote user, whose files may then be proposed).
    virtual bool isCopyCommand(const Bytes& body) const = 0;
    // The display remote input is mapped onto.
    virtual void setDisplayID(std::uint32_t displayID) = 0;
    // Uptime in seconds until which the host's own input has priority; 0 = none.
    virtual double localPriorityUntil() const = 0;
};

}  // namespace tessam
