// The picture quality as the quality picker and menu choose it.
#include "controller/tessam.h"
#include "qt/qt_text.h"

namespace tessam {

QVariantList Tessam::qualityPresets() const {
    QVariantList presets;
    for (auto quality : allCaptureQualities) {
        presets.append(QVariantMap{{QStringLiteral("label"), qtText(rawValue(quality))},
                                   {QStringLiteral("detail"), qtText(captureDetail(quality))}});
    }
    return presets;
}

void Tessam::setCaptureQuality(CaptureQuality quality) {
    if (captureQuality_ == quality) return;
    captureQuality_ = quality;
    emit captureQualityChanged();
    emit stateChanged();
}

void Tessam::selectQuality(const QString& label) {
    if (auto quality = captureQualityFromRaw(label.toStdString())) selectQuality(*quality);
}

void Tessam::selectQuality(CaptureQuality quality) {
    if (qualityBusy_) return;
    if (connected_ && role_ == Role::guest && quality == CaptureQuality::turbo && !peerCanTurbo_) {
        setStatus(QStringLiteral("Instala 0.8.3 o posterior en el otro Mac para solicitar Turbo."));
        return;
    }
    if (!connected_) {
        setCaptureQuality(quality);  // the preset of the next capture
        return;
    }
    // A guest's request to the host waits for the quality negotiation; a
    // host applies a preset only to a capture that runs.
    if (role_ != Role::host || !source_ || !activeQuality_) return;

    setQualityBusy(true);
    const Uuid session = generation_;
    const auto source = source_;
    source->setTurboContrast(turboContrast_);
    source->updateQuality(quality, [weak = weak_from_this(), session, source, quality](std::optional<std::string> error) {
        if (auto self = weak.lock()) self->qualityApplied(session, source, quality, error);
    });
}

void Tessam::qualityApplied(const Uuid& session, const std::shared_ptr<ScreenCapture>& source, CaptureQuality quality,
                            const std::optional<std::string>& error) {
    if (generation_ != session) return;
    if (error) {
        setStatus(QStringLiteral("No se pudo cambiar la imagen. Se conserva la calidad anterior."));
    } else {
        // A screen switch that took the capture away settles the busy flag itself.
        if (role_ != Role::host || source_ != source) return;
        setCaptureQuality(quality);
        activeQuality_ = quality;
        setStatus(QStringLiteral("Imagen: ") + captureQualityText());
    }
    setQualityBusy(false);
    // The guest's picker follows the preset in force, also after a failure.
    if (peerCanSetQuality_) send(PacketKind::qualityState, qualityPayload(captureQuality_));
}

}  // namespace tessam
