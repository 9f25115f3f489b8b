#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/uuid.h"
#include "internet/relay_configuration.h"

namespace tessam {

// One reply of the rendezvous service. Every member is optional and others are
// ignored, but a member of the wrong type (or a generation that is no UUID)
// makes the whole reply unreadable; null counts as absent.
struct SignalReply {
    std::optional<bool> ok;
    std::optional<Uuid> generation;  // read, not used
    std::optional<std::string> offer;
    std::optional<std::string> answer;
    std::optional<std::string> error;  // the service's explanation, never shown
    std::optional<RelayConfiguration> relay;

    // Throws SignalingError::unreadable.
    static SignalReply decode(ByteView bytes);
};

}  // namespace tessam
