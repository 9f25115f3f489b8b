#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace tessam {

// The body of voiceOffer and fileChannelOffer: where the sender's side
// listener waits and the fresh pre-shared key of that side link.
struct SideLinkOffer {
    static constexpr std::size_t secretSize = 32;

    std::uint16_t port = 0;
    Bytes secret;

    // A side link can only be opened to a real port with a full-length key.
    bool isUsable() const { return port != 0 && secret.size() == secretSize; }

    // {"port":…,"secret":"<base64>"}, compact.
    Bytes encoded() const;
    // None unless the payload is one JSON object with an integer `port` of
    // 0…65535 and a base64 `secret`; other keys are ignored.
    static std::optional<SideLinkOffer> decode(ByteView payload);

    friend bool operator==(const SideLinkOffer&, const SideLinkOffer&) = default;
};

}  // namespace tessam
