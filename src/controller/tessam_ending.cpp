// The one way every session ends.
#include <limits>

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
    setPeerCanRecord(false);
    peerHasRecordingClock_ = false;
    remoteRecordingOffset_.reset();
    clockRTT_ = std::numeric_limits<double>::infinity();
    clockProbes_.clear();

    if (active_ || connected_) {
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

    if (cursorTimer_) {
        cursorTimer_->cancel();
        cursorTimer_.reset();
    }
    cursorMode_ = false;
    setRemoteCursor(std::nullopt);
    peerCanCursor_ = false;
    activeQuality_.reset();

    files_->reset();
    if (injector_) injector_->revoke();
    setControlOnHost(false);
    setControlEpoch(QString());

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
    setMicOn(false);
    if (source_) {
        // Not waited for; a failure to stop changes nothing here. A capture
        // slow to stop has its buffers freed later than the others.
        auto ended = std::move(source_);
        ended->stop([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->scheduleMemoryRelease();
        });
    }
    pendingScreenOffer_.reset();

    setPeerCanSwitchScreen(false);
    setScreenSwitching(false);
    peerCanH264_ = false;
    setPeerCanVideoOptions(false);
    setPeerCanTurbo(false);
    setPeerCanSetQuality(false);
    setQualityBusy(false);
    setVoiceStatus(QStringLiteral("Voz por canal compartido"));
    setPeerRequestedScreen(false);
    setAskedForScreen(false);
    setActive(false);
    setConnected(false);
    setSessionLabel(QStringLiteral("Sin sesión"));
    setRequestPending(false);
    setControlRequested(false);
    setShareText(QString());
    setImage(std::nullopt);
    capturedDisplay_.reset();
    setSettings(true);
    setStatus(QString::fromStdString(reason));

    startAvailability(std::nullopt);
    if (hadSession) scheduleMemoryRelease();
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
