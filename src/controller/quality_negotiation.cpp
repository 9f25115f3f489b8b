#include "controller/quality_negotiation.h"

#include <utility>

#include <QString>

#include "base/main_timer.h"
#include "controller/screen_capture.h"
#include "media/video_quality_options.h"
#include "qt/qt_text.h"

namespace tessam {

QualityNegotiation::QualityNegotiation(Session& session, std::shared_ptr<MainTimer> timer)
    : session_(session), timer_(std::move(timer)) {}

void QualityNegotiation::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    session_.qualityBusyMoved();
}

void QualityNegotiation::select(CaptureQuality quality) {
    if (busy_) return;
    const bool connected = session_.sessionConnected();
    if (connected && !session_.hosting() && quality == CaptureQuality::turbo && !session_.peerTurbo()) {
        session_.showStatus(QStringLiteral("Instala 0.8.3 o posterior en el otro equipo para solicitar Turbo."));
        return;
    }
    if (!connected) {
        session_.showQuality(quality);  // the preset of the next capture
        return;
    }
    if (!session_.hosting()) {
        request(quality);
        return;
    }
    if (captureRuns()) apply(quality, std::nullopt);
}

void QualityNegotiation::request(CaptureQuality quality) {
    // A host that does not read quality messages cannot be asked.
    if (!session_.peerTakesQuality()) return;
    setBusy(true);
    const Uuid stamp = Uuid::random();
    const Uuid session = session_.currentGeneration();
    request_ = stamp;
    // The picker follows the host's answer, not the choice.
    session_.sendQuality(PacketKind::qualityRequest, quality);
    if (!timer_) return;
    timer_->after(confirmationTimeout, [weak = weak_from_this(), stamp, session] {
        if (auto self = weak.lock()) self->expire(stamp, session);
    });
}

void QualityNegotiation::expire(const Uuid& stamp, const Uuid& session) {
    if (session_.currentGeneration() != session || request_ != stamp || !busy_) return;
    setBusy(false);
    session_.showStatus(QStringLiteral("No se confirmó el cambio de imagen. La sesión sigue activa."));
}

bool QualityNegotiation::captureRuns() const { return session_.capture() && session_.captureQualityKnown(); }

void QualityNegotiation::apply(CaptureQuality quality, std::optional<double> contrastBefore) {
    setBusy(true);
    const Uuid session = session_.currentGeneration();
    const auto source = session_.capture();
    source->setTurboContrast(session_.shownContrast());
    // The capture keeps this completion until the change ends: holding the
    // capture strongly here would keep both alive if it never ends.
    source->updateQuality(quality, [weak = weak_from_this(), session, weakSource = std::weak_ptr(source), quality,
                                    contrastBefore](std::optional<std::string> error) {
        auto self = weak.lock();
        auto source = weakSource.lock();
        if (self && source) self->applied(session, source, quality, contrastBefore, error);
    });
}

void QualityNegotiation::applied(const Uuid& session, const std::shared_ptr<ScreenCapture>& source,
                                 CaptureQuality quality, std::optional<double> contrastBefore,
                                 const std::optional<std::string>& error) {
    // A screen switch or the end of the session that took the capture away
    // settles the busy flag itself.
    if (session_.currentGeneration() != session || !session_.hosting() || session_.capture() != source) return;
    if (error) {
        if (contrastBefore) {
            session_.showContrast(*contrastBefore);
            source->setTurboContrast(*contrastBefore);
        }
        session_.showStatus(QStringLiteral("No se pudo cambiar la imagen. Se conserva la calidad anterior."));
    } else {
        session_.showQuality(quality);
        session_.captureQualityApplied(quality);
        session_.showStatus(QStringLiteral("Imagen: ") + qtText(rawValue(session_.shownQuality())));
    }
    setBusy(false);
    // The guest's picker follows the preset in force, also after a failure.
    if (session_.peerTakesQuality()) session_.sendQuality(PacketKind::qualityState, session_.shownQuality());
}

void QualityNegotiation::receive(const Packet& packet) {
    if (!session_.peerTakesQuality()) return;
    const bool forHost = packet.kind == PacketKind::qualityRequest;
    if (session_.hosting() != forHost) return;
    auto options = VideoQualityOptions::decode(packet.payload.view());
    auto preset = options ? options->preset() : std::nullopt;
    if (!preset) return;

    if (packet.kind == PacketKind::qualityState) {
        // The confirmation of this guest's request, or the host's own choice.
        session_.showContrast(options->contrast);
        session_.showQuality(*preset);
        setBusy(false);
        return;
    }
    // The guest's contrast holds only together with a preset this host applies.
    if (busy_ || !session_.sessionConnected() || !captureRuns()) return;
    const double before = session_.shownContrast();
    session_.showContrast(options->contrast);
    apply(*preset, before);
}

void QualityNegotiation::forget() {
    setBusy(false);
    request_ = Uuid::random();
}

bool QualityNegotiation::endSession() { return std::exchange(busy_, false); }

}  // namespace tessam
