#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "internet/internet_description.h"
#include "internet/internet_invitation.h"

namespace tessam {

// Seals a description set for the rendezvous service with ChaCha20-Poly1305
// under the invitation's key, bound to the room, the kind and the generation,
// so the service can neither read nor forge it; and opens and checks one.
class SignalCipher {
public:
    enum class Kind { offer, answer };

    static constexpr std::size_t maximumSealedBytes = 67'500;
    static constexpr std::size_t maximumTextBytes = 90'000;

    // Standard padded base64 of nonce, ciphertext and tag. Throws
    // InternetError::invalidSignal when that would exceed 67,500 bytes, and
    // SignalingError::cipher when the cipher or the random source fails.
    static std::string seal(const InternetDescription& description, const InternetInvitation& invitation, Kind kind,
                            const std::optional<Uuid>& generation);

    // Throws InternetError::invalidSignal for a text over 90,000 bytes or not
    // strict base64, and for a set that is invalid, of another host or of
    // another generation than the one expected; SignalingError::cipher for a
    // box that is short, tampered or sealed under another key, room, kind or
    // generation; SignalingError::unreadable for a plaintext that is not a
    // description.
    static InternetDescription open(std::string_view text, const InternetInvitation& invitation, Kind kind,
                                    const std::optional<Uuid>& generation);
};

}  // namespace tessam
