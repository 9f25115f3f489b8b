#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "base/uuid.h"
#include "media/capture_quality.h"
#include "wire/packet.h"

namespace tessam {

class MainTimer;
class ScreenCapture;

// The picture quality between the two sides. Only the host's capture can
// apply a preset: the host applies its own and its guest's choices and
// reports the preset in force; a guest asks and stays busy until the host
// answers or the answer is overdue. Owned by Tessam; main thread only.
class QualityNegotiation : public std::enable_shared_from_this<QualityNegotiation> {
public:
    // How long a guest waits for the host to confirm a change, in seconds.
    static constexpr double confirmationTimeout = 10;

    // What the negotiation reaches of the session; the controller implements it.
    class Session {
    public:
        virtual Uuid currentGeneration() const = 0;
        virtual bool sessionConnected() const = 0;
        virtual bool hosting() const = 0;
        virtual bool peerTurbo() const = 0;
        virtual bool peerTakesQuality() const = 0;
        // The running capture; null while none runs.
        virtual std::shared_ptr<ScreenCapture> capture() const = 0;
        // The preset the running capture was started or last changed with.
        virtual bool captureQualityKnown() const = 0;
        virtual void captureQualityApplied(CaptureQuality quality) = 0;
        // The preset and contrast the picker shows.
        virtual CaptureQuality shownQuality() const = 0;
        virtual void showQuality(CaptureQuality quality) = 0;
        virtual double shownContrast() const = 0;
        virtual void showContrast(double contrast) = 0;
        virtual void showStatus(const QString& text) = 0;
        // A quality message of `kind` with `quality` to the peer.
        virtual void sendQuality(PacketKind kind, CaptureQuality quality) = 0;
        // `busy()` changed.
        virtual void qualityBusyMoved() = 0;

    protected:
        ~Session() = default;
    };

    // Without `timer` a guest's request never expires.
    QualityNegotiation(Session& session, std::shared_ptr<MainTimer> timer);

    // True while a change is being applied or confirmed.
    bool busy() const { return busy_; }
    // A choice of the picker, the menu or the turbo contrast controls.
    void select(CaptureQuality quality);
    // qualityRequest (on a host) and qualityState (on a guest) from the peer.
    void receive(const Packet& packet);
    // Drops the busy state and any unconfirmed request: its time-out then
    // finds a newer stamp and does nothing.
    void forget();
    // The same at the end of a session, unannounced: the owner announces
    // what the end changed. True when the busy state changed.
    bool endSession();

private:
    void setBusy(bool busy);
    void request(CaptureQuality quality);
    bool captureRuns() const;
    // `contrastBefore` is set when the contrast came with the peer's request:
    // the capture refusing the preset refuses that contrast too.
    void apply(CaptureQuality quality, std::optional<double> contrastBefore);
    void applied(const Uuid& session, const std::shared_ptr<ScreenCapture>& source, CaptureQuality quality,
                 std::optional<double> contrastBefore, const std::optional<std::string>& error);
    void expire(const Uuid& stamp, const Uuid& session);

    Session& session_;
    const std::shared_ptr<MainTimer> timer_;
    bool busy_ = false;
    // The stamp of this guest's latest request.
    Uuid request_ = Uuid::random();
};

}  // namespace tessam
