#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "base/uuid.h"
#include "controller/display_catalog.h"
#include "wire/packet.h"

namespace tessam {

class MainTimer;
class ScreenCapture;

// Swapping who shares within one session: the guest offers its own screen,
// the host hands the sharing role over and becomes the viewer, and the
// guest starts sharing. The link, the play-out, the microphone and the file
// transfers go on. Only the sharing side's own user starts an offer; the
// host may ask for one. Owned by Tessam; main thread only.
class ScreenSwitch : public std::enable_shared_from_this<ScreenSwitch> {
public:
    // How long a guest waits for the host to take its offer, in seconds.
    static constexpr double offerTimeout = 30;

    // What the switch reaches of the session; the controller implements it.
    class Session {
    public:
        virtual Uuid currentGeneration() const = 0;
        virtual bool sessionConnected() const = 0;
        virtual bool hosting() const = 0;
        // The peer announced that it can swap screens.
        virtual bool peerSwitches() const = 0;
        // The running capture; null while none runs.
        virtual std::shared_ptr<ScreenCapture> capture() const = 0;
        // The display the user picked.
        virtual std::uint32_t selectedDisplay() const = 0;
        virtual void showStatus(const QString& text) = 0;
        virtual void showSettings(bool shown) = 0;
        // A recording of the session ends, telling the peer.
        virtual void endRecording() = 0;
        // Host: the guest's control ends.
        virtual void withdrawControl() = 0;
        // Guest: `display` is the one offered; the peer's input lands on it.
        virtual void offerDisplay(const ShareableDisplay& display) = 0;
        // Host, its capture stopped: this side now views the peer's screen.
        virtual void viewPeerScreen() = 0;
        // Guest, its offer taken: this side now shares its screen.
        virtual void shareOwnScreen() = 0;
        // A switch message of `kind` carrying `token` (none when empty) to the peer.
        virtual void sendSwitch(PacketKind kind, const std::string& token) = 0;
        // `switching()`, `peerRequested()` and `asked()` changed.
        virtual void switchingMoved() = 0;
        virtual void peerRequestMoved() = 0;
        virtual void askedMoved() = 0;

    protected:
        ~Session() = default;
    };

    // What a session changes here; the value before any session is the default.
    struct State {
        // An offer is being made or taken.
        bool switching = false;
        // Guest: the host asked to see this screen.
        bool peerRequested = false;
        // Host: this side asked to see the guest's screen.
        bool asked = false;
        // Guest: the token of its unanswered offer.
        std::optional<std::string> pendingOffer;
    };

    // Without `displays` no offer is made; without `timer` an offer never expires.
    ScreenSwitch(Session& session, std::shared_ptr<DisplayCatalog> displays, std::shared_ptr<MainTimer> timer);

    bool switching() const { return state_.switching; }
    bool peerRequested() const { return state_.peerRequested; }
    bool asked() const { return state_.asked; }
    const std::optional<std::string>& pendingOffer() const { return state_.pendingOffer; }

    // Guest: offers this computer's screen in place of the host's.
    void offer();
    // Host: asks the guest to show its screen instead.
    void ask();
    // Guest: declines the host's wish to see this screen.
    void declineRequest();
    void setPeerRequested(bool requested);
    // screenOffer, screenAccept, screenDecline and screenRequest from the peer.
    void receive(const Packet& packet);
    // Back to the state before any session, unannounced: the owner announces
    // what differs from the state returned, the one that ended.
    State endSession();

    // The display to share: `selected` if it is listed, else the main
    // display, else the first one; none for an empty list.
    static std::optional<ShareableDisplay> choose(const std::vector<ShareableDisplay>& displays,
                                                  std::uint32_t selected, std::uint32_t mainID);

private:
    void setSwitching(bool switching);
    void setAsked(bool asked);
    void displaysListed(const Uuid& session, const std::optional<std::vector<ShareableDisplay>>& displays);
    void expire(const std::string& token, const Uuid& session);
    // Host: the guest's offer is taken; the capture stops first.
    void becomeViewer(const std::string& token);
    void handOver(const std::string& token, const Uuid& session);
    // Guest: the host took this computer's offer.
    void becomeSharer();
    void declined(const Packet& packet);

    Session& session_;
    const std::shared_ptr<DisplayCatalog> displays_;
    const std::shared_ptr<MainTimer> timer_;
    State state_;
};

}  // namespace tessam
