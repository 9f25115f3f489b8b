#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "media/capture_quality.h"
#include "wire/packet.h"

namespace tessam {

class ScreenCapture;
class Tessam;

// The picture quality between the two sides. Only the host's capture can
// apply a preset: the host applies its own and its guest's choices and
// reports the preset in force; a guest asks and stays busy until the host
// answers or the answer is overdue. Writes the controller's quality fields.
// Owned by Tessam; main thread only.
class QualityNegotiation {
public:
    // How long a guest waits for the host to confirm a change, in seconds.
    static constexpr double confirmationTimeout = 10;

    explicit QualityNegotiation(Tessam& tessam) : tessam_(tessam) {}

    // A choice of the picker, the menu or the turbo contrast controls.
    void select(CaptureQuality quality);
    // qualityRequest (on a host) and qualityState (on a guest) from the peer.
    void receive(const Packet& packet);
    // Drops the busy state and any unconfirmed request: its time-out then
    // finds a newer stamp and does nothing.
    void forget();

private:
    void request(CaptureQuality quality);
    bool captureRuns() const;
    // `contrastBefore` is set when the contrast came with the peer's request:
    // the capture refusing the preset refuses that contrast too.
    void apply(CaptureQuality quality, std::optional<double> contrastBefore);
    void applied(const Uuid& session, const std::shared_ptr<ScreenCapture>& source, CaptureQuality quality,
                 std::optional<double> contrastBefore, const std::optional<std::string>& error);
    void expire(const Uuid& stamp, const Uuid& session);

    Tessam& tessam_;
};

}  // namespace tessam
