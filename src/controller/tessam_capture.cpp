// Sharing this computer's screen and sound, and the microphone.
#include <algorithm>
#include <cmath>

#include "controller/tessam.h"
#include "media/video_quality_options.h"

namespace tessam {

namespace {

const QString sharingStatus = QStringLiteral("Compartiendo pantalla y audio de edición · Control remoto desactivado.");
// Serves both as the lead added to an error and as the prefix looked for in microphoneStarted; the
// two uses must keep the same wording.
const std::string microphoneLead = "No se pudo abrir el micrófono: ";

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Builds the packet handler shared by screen and microphone. The recording tap gets each packet
// before the network does, and still gets it when the link is gone. The link is held weakly, so a
// capture does not keep a closed connection alive.
std::function<void(const Packet&)> Tessam::forwardMediaPacket(std::shared_ptr<RecordingTap> tap,
                                                              SessionRecorder::Lane lane,
                                                              std::weak_ptr<SessionLink> link) {
    return [tap = std::move(tap), lane, link = std::move(link)](const Packet& packet) {
        tap->ingest(packet, lane);
        if (auto target = link.lock()) target->send(packet);
    };
}

// A peer that understands video options gets quality and contrast encoded together; an older form,
// the bytes of the quality's bare name, serves for the rest.
Bytes Tessam::qualityPayload(CaptureQuality quality) const {
    if (session_.peerCanVideoOptions) {
        VideoQualityOptions options(quality, turboContrast_);
        // A contrast that JSON cannot carry falls back to the bare name.
        if (std::isfinite(turboContrast_)) return options.encoded();
    }
    auto raw = rawValue(quality);
    return Bytes(raw.begin(), raw.end());
}

// Prepares a choice of display before a call. Being busy keeps calls from starting until the list
// arrives.
void Tessam::listDisplays() {
    if (session_.active || busy_) return;
    if (!services_.displays || !services_.displays->captureAllowed()) {
        setStatus(QStringLiteral(
            "Abre Preparación de este equipo y autoriza Pantalla y audio del sistema antes de buscar pantallas."));
        return;
    }
    setBusy(true);
    services_.displays->shareableDisplays(
        [weak = weak_from_this()](std::optional<std::vector<ShareableDisplay>> displays, std::string error) {
            auto self = weak.lock();
            if (!self) return;
            if (!displays) {
                self->setStatus(QStringLiteral("Revisa que la sesión sea X11 y vuelve a abrir la app. ") +
                                text(error));
            } else {
                self->setDisplays(std::move(*displays));
                const auto& list = self->displays_;
                // The user's selection survives a refresh if that display is still there.
                // Otherwise the first one is taken, or 0 when the list is empty.
                const bool kept = std::any_of(list.begin(), list.end(), [&](const ShareableDisplay& display) {
                    return display.id == self->selected_;
                });
                if (!kept) self->setSelected(list.empty() ? 0 : list.front().id);
                self->setStatus(QStringLiteral("Pantalla preparada para cuando aceptes una llamada."));
            }
            // Cleared before reception is taken up, since startAvailability does nothing while
            // busy_ is set.
            self->setBusy(false);
            // A call that came in meanwhile found this computer busy and
            // stopped reception: take it up again.
            self->startAvailability(std::nullopt);
        });
}

// Starts a capture for the given session and carries done along through captureStarted and the
// cursor mode wait. Failures and outdated starts run it too, so whoever waits for the attempt is
// not left hanging. done may be empty and is tested before each use.
void Tessam::beginCapture(const Uuid& session, std::function<void()> done) {
    session_.activeQuality.reset();
    controlGrants_->stopCursorMode();
    if (!session_.capturedDisplay) {
        endSession("No hay pantalla seleccionada.");
        if (done) done();
        return;
    }
    auto source = services_.makeScreenSource ? services_.makeScreenSource() : nullptr;
    if (!source) {
        // This build captures nothing.
        if (done) done();
        return;
    }
    // A capture still held from before would go on sending beside the new one.
    if (source_) source_->stop({});
    // Set before start, because the handlers below compare their capture with source_ and would
    // otherwise discard its first reports.
    source_ = source;
    // Codec and contrast are set before start so that the first frames already suit the peer.
    source->setH264Enabled(session_.peerCanH264);
    source->setTurboContrast(turboContrast_);
    setCaptureStats(QString::fromUtf8(waitingForFrame));

    std::weak_ptr<Tessam> weak = weak_from_this();
    SessionHop hop(weak, session, services_.mainQueue);
    // A capture stopped by a screen switch may still report; only the current
    // one speaks for this session.
    std::weak_ptr<ScreenCapture> weakSource = source;
    source->onCaptureStatus = [hop, weakSource](const std::string& line) {
        hop([line, weakSource](Tessam& self) {
            if (self.source_ && self.source_ == weakSource.lock()) self.setCaptureStats(text(line));
        });
    };
    // Bound to the link held at this moment. If link_ is replaced later, this capture does not
    // begin sending to the new one.
    source->onPacket = forwardMediaPacket(recordingTap_, SessionRecorder::Lane::screen, link_);
    source->onError = [hop, weakSource](const std::string& failure) {
        hop([failure, weakSource](Tessam& self) {
            if (self.source_ && self.source_ == weakSource.lock()) self.handleCaptureError(failure);
        });
    };
    // The capture keeps this completion until its start ends: holding the
    // capture in it would make the capture keep itself, and through its
    // handlers the controller, alive if that start never ends. A capture
    // that is gone by then was stopped and let go already.
    source->start(*session_.capturedDisplay, captureQuality_, true,
                  [weak, session, weakSource, done](std::optional<std::string> error) {
                      auto self = weak.lock();
                      auto source = weakSource.lock();
                      if (self && source) {
                          self->captureStarted(session, source, std::move(error), done);
                      } else if (done) {
                          done();
                      }
                  });
}

void Tessam::captureStarted(const Uuid& session, const std::shared_ptr<ScreenCapture>& source,
                            std::optional<std::string> error, std::function<void()> done) {
    // Holds done by reference, which is enough because finish is used only within this call; the
    // longer wait below copies done instead.
    auto finish = [&done] {
        if (done) done();
    };
    if (error) {
        // A late failure from an earlier session must not end the one running now.
        if (generation_ == session) endSession("No se pudo capturar. Revisa que la sesión sea X11. " + *error);
        return finish();
    }
    session_.activeQuality = captureQuality_;
    if (generation_ != session || source_ != source) {
        // The session ended or another capture took over while this one started.
        source->stop({});
        return finish();
    }
    // Sharing is announced only after cursor mode has answered, so the capture is held weakly and
    // everything is checked again in the reply.
    controlGrants_->enableCursorMode([weak = weak_from_this(), session, weakSource = std::weak_ptr<ScreenCapture>(source), done] {
        auto self = weak.lock();
        if (!self) {
            if (done) done();
            return;
        }
        // The wait may have outlived the session or the sharing role.
        auto source = weakSource.lock();
        if (source && self->generation_ == session && self->source_ == source && self->role_ == Role::host) {
            self->setStatus(sharingStatus);
            self->setSettings(false);
            self->sharingNotice_->show(
                [weak] {
                    if (auto owner = weak.lock()) owner->endSession(stoppedReason);
                },
                QStringLiteral("HostControls"));
            // Tells the peer which quality is in use, but only if it declared that it can set one.
            if (self->session_.peerCanSetQuality && self->link_) {
                self->send(PacketKind::qualityState, self->qualityPayload(self->captureQuality_));
            }
        }
        if (done) done();
    });
}

void Tessam::handleCaptureError(const std::string& failure) {
    // A screen switch stops the capture itself.
    if (screenSwitch_->switching()) return;
    endSession("Captura interrumpida: " + failure);
}

// Switches off at once, but switches on in three steps: authorize, microphoneAuthorized,
// microphoneStarted. micBusy_ stays set across them, so another press cannot open a second
// microphone.
void Tessam::toggleMicrophone() {
    if (!session_.connected || micBusy_) return;
    if (session_.micOn) {
        if (microphone_) {
            // Moved out before it is stopped. An error reported during the stop then finds
            // microphone_ empty and is ignored by handleMicrophoneError.
            auto running = std::move(microphone_);
            running->stop();
        }
        setMicOn(false);
        return;
    }
    auto microphone = services_.makeMicrophone ? services_.makeMicrophone() : nullptr;
    if (!microphone) return;
    setMicBusy(true);
    const Uuid session = generation_;
    microphone->authorize([weak = weak_from_this(), session, microphone](bool granted) {
        if (auto self = weak.lock()) self->microphoneAuthorized(session, microphone, granted);
    });
}

void Tessam::microphoneAuthorized(const Uuid& session, const std::shared_ptr<MicrophoneCapture>& microphone,
                                  bool granted) {
    // The answer to the permission request can take long enough for the call to end. The busy mark
    // is cleared even then, or the microphone button would stay blocked.
    if (generation_ != session || !session_.connected) {
        setMicBusy(false);
        return;
    }
    if (!granted) {
        setStatus(QStringLiteral("Micrófono no disponible. Conecta un micrófono o activa una entrada de sonido para hablar."));
        setMicBusy(false);
        return;
    }
    std::weak_ptr<Tessam> weak = weak_from_this();
    SessionHop hop(weak, session, services_.mainQueue);
    // The microphone stores this handler, so a strong reference in it would make the microphone
    // keep itself alive.
    std::weak_ptr<MicrophoneCapture> weakMicrophone = microphone;
    microphone->onPacket = forwardMediaPacket(recordingTap_, SessionRecorder::Lane::localVoice, link_);
    microphone->onError = [hop, weakMicrophone](const std::string& failure) {
        hop([weakMicrophone, failure](Tessam& self) {
            if (auto ended = weakMicrophone.lock()) self.handleMicrophoneError(ended, failure);
        });
    };
    // Here the microphone is held strongly on purpose: microphone_ takes it over only after a
    // successful start, and until then no member owns it. If the controller is gone by that time,
    // the microphone is stopped here.
    microphone->start([weak, session, microphone](std::optional<std::string> error) {
        if (auto self = weak.lock()) {
            self->microphoneStarted(session, microphone, std::move(error));
        } else {
            microphone->stop();
        }
    });
}

void Tessam::microphoneStarted(const Uuid& session, const std::shared_ptr<MicrophoneCapture>& microphone,
                               std::optional<std::string> error) {
    setMicBusy(false);
    if (error) {
        if (generation_ == session) {
            // The sound layer may already lead with the same words.
            const bool led = error->rfind(microphoneLead, 0) == 0;
            setStatus(text(led ? *error : microphoneLead + *error));
        }
        return;
    }
    // Nothing else would stop this microphone, because it was never stored in microphone_.
    if (generation_ != session || !session_.connected) {
        // The session ended while the microphone opened.
        microphone->stop();
        return;
    }
    microphone_ = microphone;
    setMicOn(true);
}

// Acts only on the microphone in use. One that is still opening is not in microphone_ yet, so its
// trouble is left to the completion of start. The member is cleared before stop, so a further
// report caused by stopping is ignored.
void Tessam::handleMicrophoneError(const std::shared_ptr<MicrophoneCapture>& microphone, const std::string& failure) {
    if (microphone_ != microphone) return;
    microphone_.reset();
    microphone->stop();
    setMicOn(false);
    setStatus(text(failure));
}

}  // namespace tessam
