// The picture quality as the quality picker and menu choose it, and the
// guest's offer to share its screen instead: both settled with the peer.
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

void Tessam::selectQuality(CaptureQuality quality) { qualityNegotiation_->select(quality); }

void Tessam::qualityBusyMoved() {
    emit qualityBusyChanged();
    emit stateChanged();
}

void Tessam::offerMyScreen() { screenSwitch_->offer(); }

}  // namespace tessam
