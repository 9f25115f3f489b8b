// Attaching a link to the controller and the link's reports.
#include "base/text.h"
#include "controller/tessam.h"
#include "wire/pairing_offer.h"

namespace tessam {

// Starts a new session generation around a link that is not yet in use: state is reset, a fresh
// receiver is made, every callback is attached, and only then does the link become link_. The
// generation must be drawn before the hop is built, because the hop is given its value.
void Tessam::prepare(PreparedLink& prepared, bool passive) {
    generation_ = Uuid::random();
    std::weak_ptr<Tessam> weak = weak_from_this();
    SessionHop hop(weak, generation_, services_.mainQueue);
    const Uuid session = generation_;

    // This report goes through the queue with a weak controller but no generation; it only asks
    // whatever source is current for a keyframe.
    prepared.setOnVideoBackpressure([weak, queue = services_.mainQueue] {
        queue->post([weak] {
            if (auto self = weak.lock()) self->handleVideoBackpressure();
        });
    });

    // A passive link leaves the session inactive, as handleRequest needs: it turns callers away
    // while a session is active, and sets the active state itself once it takes a call.
    setActive(!passive);
    setConnected(false);
    setSessionLabel(role_ == Role::host ? QStringLiteral("Preparando disponibilidad")
                                        : QStringLiteral("Conectando al anfitrión"));
    setStatus(QString::fromUtf8(preparingStatus));
    setImage(std::nullopt);

    // The previous receiver is stopped before it is replaced. Without a factory receiver_ becomes
    // null, so later uses test it first.
    if (receiver_) receiver_->stop();
    receiver_ = services_.makeReceiver ? services_.makeReceiver() : nullptr;
    if (receiver_) {
        receiver_->onImage = [hop](const VideoFrame& frame) { hop([frame](Tessam& self) { self.handleImage(frame); }); };
        receiver_->onError = [hop](const std::string& message) {
            hop([message](Tessam& self) { self.endSession(message); });
        };
        receiver_->onStats = [hop](std::uint64_t video, std::uint64_t program, std::uint64_t voice) {
            hop([=](Tessam& self) { self.handleStats(video, program, voice); });
        };
        receiver_->onStatus = [hop](const std::string& message) {
            hop([message](Tessam& self) { self.handleReceiverStatus(message); });
        };
    }

    auto link = prepared.link();
    // The callbacks stored in the link hold it weakly; a strong pointer there would make the link
    // own itself and never be freed.
    std::weak_ptr<SessionLink> weakLink = link;
    link->onSecureReady = [hop] { hop([](Tessam& self) { self.handleSecureReady(); }); };
    link->onStatus = [hop](const std::string& text) {
        hop([text](Tessam& self) { self.setStatus(QString::fromStdString(text)); });
    };
    link->onRequest = [hop, weakLink](const std::string& name) {
        hop([name, weakLink](Tessam& self) { self.handleRequest(name, weakLink); });
    };
    link->onApproved = [hop, session] { hop([session](Tessam& self) { self.handleApproved(session); }); };

    // A file packet is dropped when the link it was meant for is already gone, rather than sent
    // over a later one.
    files_->send = [weakLink](Packet packet) {
        if (auto target = weakLink.lock()) target->sendFile(std::move(packet));
    };
    files_->attention = [weak] {
        if (auto self = weak.lock()) self->showFileAttention();
    };

    link->onFileStatus = [hop](bool ready) { hop([ready](Tessam& self) { self.handleFileStatus(ready); }); };
    link->onFilePacket = [hop](const Packet& packet) {
        hop([packet](Tessam& self) { self.files_->receive(packet, {}); });
    };
    link->onVoiceStatus = [hop](const std::string& route) {
        hop([route](Tessam& self) { self.setVoiceStatus(QString::fromStdString(route)); });
    };
    // Media packets carry the receiver made for this link, since receiver_ may already be another
    // one when the queued call runs. The pointer is empty when no receiver was made.
    std::weak_ptr<MediaReceiverPort> weakReceiver = receiver_;
    link->onPacket = [hop, weakReceiver](const Packet& packet) {
        switch (packet.kind) {
            case PacketKind::video:
            case PacketKind::program:
            case PacketKind::voice:
                hop([packet, weakReceiver](Tessam& self) { self.handleMediaPacket(packet, weakReceiver); });
                break;
            default: hop([packet](Tessam& self) { self.dispatch(packet); }); break;
        }
    };
    link->onClosedReason = [hop, weakLink](const std::string& reason) {
        hop([reason, weakLink](Tessam& self) { self.handleClosedReason(reason, weakLink); });
    };

    link_ = std::move(link);
    updatePlayback();
}

void Tessam::handleVideoBackpressure() {
    // There is a source only while this side captures; otherwise the report has no effect.
    if (source_) source_->requestKeyframe();
}

void Tessam::handleImage(const VideoFrame& frame) {
    // A frame can still be queued when the roles swap. Without this check it would bring back the
    // picture that shareOwnScreen has just cleared.
    if (role_ == Role::guest) setImage(frame);
}

void Tessam::handleStats(std::uint64_t video, std::uint64_t program, std::uint64_t voice) {
    setStats(QStringLiteral("Vídeo %1 · Audio edición %2 · Voz recibida %3").arg(video).arg(program).arg(voice));
}

void Tessam::handleReceiverStatus(const std::string& message) { setStatus(QString::fromStdString(message)); }

void Tessam::handleSecureReady() {
    setSessionLabel(role_ == Role::host ? QStringLiteral("Esperando solicitud")
                                        : QStringLiteral("Esperando aceptación del anfitrión"));
}

// Either turns the caller away or makes its link the session's and waits for the user's answer.
// The weak link identifies the caller, so that refusing it does not touch the link of a running
// session.
void Tessam::handleRequest(const std::string& name, const std::weak_ptr<SessionLink>& from) {
    if (busy_ || session_.active) {
        // Occupied: the caller's link is closed. When it is the listening link,
        // reception stops here and its closing report is not mistaken for a
        // failure; whoever ends the busy state listens again.
        auto caller = from.lock();
        // If the link is already gone there is nothing left to close.
        if (!caller) return;
        if (caller == incomingLink_) {
            // link_ is let go only when it is this same link; a session running over another link
            // keeps its own.
            if (link_ == caller) link_.reset();
            stopAvailability();
        } else {
            caller->close();
        }
        return;
    }
    availabilityGeneration_ = Uuid::random();
    // Only this reference is dropped and the link is not closed, because the call goes on over it.
    incomingLink_.reset();  // the listening link is now the session's link
    setAvailable(false);
    setRole(Role::host);
    setActive(true);
    if (services_.bringToFront) services_.bringToFront();

    // The name is the caller's own claim: shown as plain text, without
    // control or format characters (bidirectional overrides included).
    auto shown = QString::fromStdString(Text::withoutControlCharacters(name));
    // The cleaned name is used here and in the status text below, so the raw name reaches neither.
    setPeer(shown);
    // Stays set until handleApproved clears it, if the call is approved.
    setRequestPending(true);
    setSettings(true);
    setSessionLabel(QStringLiteral("Llamada entrante · aceptar o rechazar"));
    setStatus(QStringLiteral("Solicitud de ") + shown +
              QStringLiteral(". Comprueba que sea la persona con quien compartiste la invitación."));
}

// Runs on both sides once the call is approved. The session id is the one captured when the link
// was prepared, and it goes on to beginCapture, so the capture is tied to that session.
void Tessam::handleApproved(const Uuid& session) {
    setRequestPending(false);
    setConnected(true);
    setSessionLabel(QStringLiteral("Sesión conectada"));
    setNetworkVerified(true);
    setShareText(QString());
    setStatus(QStringLiteral("Conectado · Solo visualización hasta que el emisor conceda control."));

    // Without an identity or a link no offer is sent, and the session goes on without it.
    if (identity_ && link_) {
        PairingOffer offer{identity_->id(), identity_->pairingKey, capabilities()};
        send(PacketKind::pairing, offer.encoded());
    }

    // The host starts sending its screen, while the guest only closes the settings.
    if (role_ == Role::host) {
        beginCapture(session, {});
    } else {
        setSettings(false);
    }
}

void Tessam::showFileAttention() {
    // The notice is brought up only on a connected host; on a guest the request for attention does
    // nothing here.
    if (session_.connected && role_ == Role::host) sharingNotice_->showControls();
}

// Losing the file lane is reported to the file transfer alone; the session's connected state is
// left as it is.
void Tessam::handleFileStatus(bool ready) {
    if (ready) {
        files_->connect(true);
    } else {
        files_->laneLost();
    }
}

}  // namespace tessam
