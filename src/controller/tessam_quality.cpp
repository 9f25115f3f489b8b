// The picture quality as the quality picker and menu choose it, and the
// guest's offer to share its screen instead: both settled with the peer,
// and the roles swapped once a switch is agreed.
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

void Tessam::offerDisplay(const ShareableDisplay& display) {
    session_.capturedDisplay = display;
    if (injector_) injector_->setDisplayID(display.id);
}

void Tessam::viewPeerScreen() {
    source_.reset();
    setRole(Role::guest);
    setImage(std::nullopt);
    session_.activeQuality.reset();
    controlGrants_->stopCursorMode();
    setRemoteCursor(std::nullopt);
    qualityNegotiation_->forget();
    sharingNotice_->dismiss();
    // The picture of the new host starts on a fresh play-out clock.
    if (receiver_) receiver_->resetTiming();
    // Own picture and programme sound still queued would reach the new host; voice stays.
    if (link_) link_->discardPendingProgramVideo();
}

void Tessam::shareOwnScreen() {
    qualityNegotiation_->forget();
    // Keys and buttons still held on the former host go up under the old epoch.
    releaseInput();
    setControlEpoch(QString());
    setRole(Role::host);
    setImage(std::nullopt);
    setRemoteCursor(std::nullopt);
    if (receiver_) receiver_->resetTiming();
    beginCapture(generation_, {});
}

void Tessam::switchingMoved() {
    emit screenSwitchingChanged();
    emit stateChanged();
}

void Tessam::peerRequestMoved() {
    emit peerRequestedScreenChanged();
    emit stateChanged();
}

void Tessam::askedMoved() {
    emit askedForScreenChanged();
    emit stateChanged();
}

}  // namespace tessam
