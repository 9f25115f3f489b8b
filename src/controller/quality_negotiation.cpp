#include "controller/quality_negotiation.h"

#include "controller/tessam.h"
#include "media/video_quality_options.h"

namespace tessam {

void QualityNegotiation::select(CaptureQuality quality) {
    Tessam& t = tessam_;
    if (t.session_.qualityBusy) return;
    if (t.session_.connected && t.role_ == Tessam::Role::guest && quality == CaptureQuality::turbo && !t.session_.peerCanTurbo) {
        t.setStatus(QStringLiteral("Instala 0.8.3 o posterior en el otro equipo para solicitar Turbo."));
        return;
    }
    if (!t.session_.connected) {
        t.setCaptureQuality(quality);  // the preset of the next capture
        return;
    }
    if (t.role_ == Tessam::Role::guest) {
        request(quality);
        return;
    }
    if (captureRuns()) apply(quality, std::nullopt);
}

void QualityNegotiation::request(CaptureQuality quality) {
    Tessam& t = tessam_;
    // A host that does not read quality messages cannot be asked.
    if (!t.session_.peerCanSetQuality) return;
    t.setQualityBusy(true);
    const Uuid stamp = Uuid::random();
    const Uuid session = t.generation_;
    t.qualityRequest_ = stamp;
    // The picker follows the host's answer, not the choice.
    t.send(PacketKind::qualityRequest, t.qualityPayload(quality));
    if (!t.services_.mainTimer) return;
    t.services_.mainTimer->after(confirmationTimeout, [weak = t.weak_from_this(), stamp, session] {
        if (auto self = weak.lock()) self->qualityNegotiation_->expire(stamp, session);
    });
}

void QualityNegotiation::expire(const Uuid& stamp, const Uuid& session) {
    Tessam& t = tessam_;
    if (t.generation_ != session || t.qualityRequest_ != stamp || !t.session_.qualityBusy) return;
    t.setQualityBusy(false);
    t.setStatus(QStringLiteral("No se confirmó el cambio de imagen. La sesión sigue activa."));
}

bool QualityNegotiation::captureRuns() const { return tessam_.source_ && tessam_.session_.activeQuality; }

void QualityNegotiation::apply(CaptureQuality quality, std::optional<double> contrastBefore) {
    Tessam& t = tessam_;
    t.setQualityBusy(true);
    const Uuid session = t.generation_;
    const auto source = t.source_;
    source->setTurboContrast(t.turboContrast_);
    // The capture keeps this completion until the change ends: holding the
    // capture strongly here would keep both alive if it never ends.
    source->updateQuality(quality, [weak = t.weak_from_this(), session, weakSource = std::weak_ptr(source),
                                    quality, contrastBefore](std::optional<std::string> error) {
        auto self = weak.lock();
        auto source = weakSource.lock();
        if (self && source) self->qualityNegotiation_->applied(session, source, quality, contrastBefore, error);
    });
}

void QualityNegotiation::applied(const Uuid& session, const std::shared_ptr<ScreenCapture>& source,
                                 CaptureQuality quality, std::optional<double> contrastBefore,
                                 const std::optional<std::string>& error) {
    Tessam& t = tessam_;
    // A screen switch or the end of the session that took the capture away
    // settles the busy flag itself.
    if (t.generation_ != session || t.role_ != Tessam::Role::host || t.source_ != source) return;
    if (error) {
        if (contrastBefore) {
            t.setTurboContrast(*contrastBefore);
            source->setTurboContrast(*contrastBefore);
        }
        t.setStatus(QStringLiteral("No se pudo cambiar la imagen. Se conserva la calidad anterior."));
    } else {
        t.setCaptureQuality(quality);
        t.session_.activeQuality = quality;
        t.setStatus(QStringLiteral("Imagen: ") + t.captureQualityText());
    }
    t.setQualityBusy(false);
    // The guest's picker follows the preset in force, also after a failure.
    if (t.session_.peerCanSetQuality) t.send(PacketKind::qualityState, t.qualityPayload(t.captureQuality_));
}

void QualityNegotiation::receive(const Packet& packet) {
    Tessam& t = tessam_;
    if (!t.session_.peerCanSetQuality) return;
    const auto expected = packet.kind == PacketKind::qualityRequest ? Tessam::Role::host : Tessam::Role::guest;
    if (t.role_ != expected) return;
    auto options = VideoQualityOptions::decode(packet.payload.view());
    auto preset = options ? options->preset() : std::nullopt;
    if (!preset) return;

    if (packet.kind == PacketKind::qualityState) {
        // The confirmation of this guest's request, or the host's own choice.
        t.setTurboContrast(options->contrast);
        t.setCaptureQuality(*preset);
        t.setQualityBusy(false);
        return;
    }
    // The guest's contrast holds only together with a preset this host applies.
    if (t.session_.qualityBusy || !t.session_.connected || !captureRuns()) return;
    const double before = t.turboContrast_;
    t.setTurboContrast(options->contrast);
    apply(*preset, before);
}

void QualityNegotiation::forget() {
    tessam_.setQualityBusy(false);
    tessam_.qualityRequest_ = Uuid::random();
}

}  // namespace tessam
