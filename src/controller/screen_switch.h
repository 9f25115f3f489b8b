#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "controller/display_catalog.h"
#include "wire/packet.h"

namespace tessam {

class Tessam;

// Swapping who shares within one session: the guest offers its own screen,
// the host hands the sharing role over and becomes the viewer, and the
// guest starts sharing. The link, the play-out, the microphone and the file
// transfers go on. Only the sharing side's own user starts an offer.
// Writes the controller's role and switching fields. Owned by Tessam; main
// thread only.
class ScreenSwitch {
public:
    // How long a guest waits for the host to take its offer, in seconds.
    static constexpr double offerTimeout = 30;

    explicit ScreenSwitch(Tessam& tessam) : tessam_(tessam) {}

    // Guest: offers this computer's screen in place of the host's.
    void offer();
    // screenOffer, screenAccept, screenDecline and screenRequest from the peer.
    void receive(const Packet& packet);

    // The display to share: `selected` if it is listed, else the main
    // display, else the first one; none for an empty list.
    static std::optional<ShareableDisplay> choose(const std::vector<ShareableDisplay>& displays,
                                                  std::uint32_t selected, std::uint32_t mainID);

private:
    void displaysListed(const Uuid& session, const std::optional<std::vector<ShareableDisplay>>& displays);
    void expire(const std::string& token, const Uuid& session);
    // Host: the guest's offer is taken; the capture stops first.
    void becomeViewer(const std::string& token);
    void handOver(const std::string& token, const Uuid& session);
    // Guest: the host took this computer's offer.
    void becomeSharer();
    void declined(const Packet& packet);

    Tessam& tessam_;
};

}  // namespace tessam
