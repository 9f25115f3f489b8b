#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"

namespace tessam {

// The private settings file of the internet link: one JSON object with the
// rendezvous "endpoint", the "pilotKey" credential and an optional
// "relayEnabled" flag (true when absent). The key is a secret: it is kept in
// memory only, never logged.
struct PilotSettings {
    static constexpr std::size_t maximumFileBytes = 8'192;

    std::string endpoint;
    std::string pilotKey;
    bool relayEnabled = true;

    // A regular file of 1 to 8,192 bytes, read from the descriptor it was
    // checked on; none for anything else. Blocks: not on the main thread.
    static std::optional<PilotSettings> read(const std::string& path);
    // The endpoint must pass the rule with loopback refused, the key be 43
    // characters of letters, digits, "-" and "_".
    static std::optional<PilotSettings> decode(ByteView bytes);
};

}  // namespace tessam
