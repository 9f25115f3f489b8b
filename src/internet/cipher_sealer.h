#pragma once

#include "internet/internet_invitation.h"
#include "internet/rendezvous_port.h"

namespace tessam {

// Seals and opens the link's descriptions with SignalCipher under the key of
// one invitation. The kind is "offer" or "answer"; any other is refused.
class CipherSealer final : public DescriptionSealer {
public:
    explicit CipherSealer(InternetInvitation invitation) : invitation_(std::move(invitation)) {}

    std::string seal(const LaneDescriptions& set, const std::string& kind,
                     const std::optional<Uuid>& generation) const override;
    LaneDescriptions open(const std::string& sealed, const std::string& kind,
                          const std::optional<Uuid>& generation) const override;

private:
    const InternetInvitation invitation_;
};

}  // namespace tessam
