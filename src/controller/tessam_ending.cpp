// The one way every session ends.
#include <utility>

#include "controller/tessam.h"
#include "identity/local_directory.h"

namespace tessam {

namespace {

constexpr double memoryReleaseDelay = 3;

}  // namespace

void Tessam::disconnect(const QString& reason) { endSession(reason.toStdString()); }

void Tessam::endSession(const std::string& reason) {
    const bool hadSession = link_ || receiver_ || source_ || microphone_;
    // While the link is still open, so the peer learns that a recording ended.
    stopRecording(true);

    if (session_.active || session_.connected) {
        setLastSessionEvent(QString::fromStdString(reason));
        if (services_.sessionLog) services_.sessionLog->sessionClosed(reason);
    }
    if (timingTask_) {
        timingTask_->cancel();
        timingTask_.reset();
    }
    sharingNotice_->dismiss();
    stopAvailability();
    if (directory_) {
        directory_->stop();
        directory_.reset();
    }
    setBusy(false);

    // Every report of the ended session that is still on its way is dropped from here on.
    generation_ = Uuid::random();

    controlGrants_->stopCursorMode();
    setRemoteCursor(std::nullopt);

    files_->reset();
    if (injector_) injector_->revoke();

    if (link_) {
        auto ended = std::move(link_);
        ended->close();
    }
    if (receiver_) {
        auto ended = std::move(receiver_);
        ended->stop();
    }
    if (microphone_) {
        auto ended = std::move(microphone_);
        ended->stop();
    }
    if (source_) {
        // Not waited for; a failure to stop changes nothing here. A capture
        // slow to stop has its buffers freed later than the others.
        auto ended = std::move(source_);
        ended->stop([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->scheduleMemoryRelease();
        });
    }
    replaceSession();
    setShareText(QString());
    setImage(std::nullopt);
    setSettings(true);
    setStatus(QString::fromStdString(reason));

    startAvailability(std::nullopt);
    if (hadSession) scheduleMemoryRelease();
}

void Tessam::replaceSession() {
    const SessionState ended = std::exchange(session_, SessionState{});
    const ControlGrants::Ended control = controlGrants_->endSession();
    const ScreenSwitch::State switchEnded = screenSwitch_->endSession();
    const ScreenSwitch::State switchFresh;
    // What differs is announced, as its setter would.
    bool changed = false;
    auto report = [&](bool moved, void (Tessam::*signal)()) {
        if (!moved) return;
        changed = true;
        (this->*signal)();
    };
    auto announce = [&](auto SessionState::*field, void (Tessam::*signal)()) {
        report(!(ended.*field == session_.*field), signal);
    };
    auto announceSwitch = [&](auto ScreenSwitch::State::*field, void (Tessam::*signal)()) {
        report(switchEnded.*field != switchFresh.*field, signal);
    };
    announce(&SessionState::active, &Tessam::activeChanged);
    announce(&SessionState::connected, &Tessam::connectedChanged);
    announce(&SessionState::sessionLabel, &Tessam::sessionLabelChanged);
    announce(&SessionState::requestPending, &Tessam::requestPendingChanged);
    report(control.requested, &Tessam::controlRequestedChanged);
    announce(&SessionState::peerCanSwitchScreen, &Tessam::peerCanSwitchScreenChanged);
    announceSwitch(&ScreenSwitch::State::switching, &Tessam::screenSwitchingChanged);
    announceSwitch(&ScreenSwitch::State::peerRequested, &Tessam::peerRequestedScreenChanged);
    announceSwitch(&ScreenSwitch::State::asked, &Tessam::askedForScreenChanged);
    announce(&SessionState::controlEpoch, &Tessam::controlEpochChanged);
    report(control.granted, &Tessam::controlOnHostChanged);
    announce(&SessionState::micOn, &Tessam::micOnChanged);
    announce(&SessionState::peerCanVideoOptions, &Tessam::peerCanVideoOptionsChanged);
    announce(&SessionState::peerCanTurbo, &Tessam::peerCanTurboChanged);
    announce(&SessionState::peerCanSetQuality, &Tessam::peerCanSetQualityChanged);
    announce(&SessionState::voiceStatus, &Tessam::voiceStatusChanged);
    report(qualityNegotiation_->endSession(), &Tessam::qualityBusyChanged);
    announce(&SessionState::peerCanRecord, &Tessam::peerCanRecordChanged);
    if (changed) emit stateChanged();
}

void Tessam::scheduleMemoryRelease() {
    if (!services_.releaseFreedMemory || !services_.mainTimer) return;
    if (memoryRelease_) memoryRelease_->cancel();
    // Captures, codecs and links stop on their own threads, without a word
    // back; a few seconds on, they are gone.
    memoryRelease_ = services_.mainTimer->after(memoryReleaseDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->memoryRelease_.reset();
        self->services_.releaseFreedMemory();
    });
}

}  // namespace tessam
