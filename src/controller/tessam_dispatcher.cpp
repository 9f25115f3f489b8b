// Received packets: the media path and the control dispatcher.
#include <algorithm>

#include "base/text.h"
#include "controller/tessam.h"
#include "qt/qt_text.h"
#include "wire/pairing_offer.h"

namespace tessam {

void Tessam::handleMediaPacket(const Packet& packet, const std::weak_ptr<MediaReceiverPort>& receiver) {
    SessionRecorder::Lane lane = SessionRecorder::Lane::remoteVoice;
    if (packet.kind != PacketKind::voice) {
        // A host ignores received picture and program sound.
        if (role_ != Role::guest) return;
        lane = SessionRecorder::Lane::screen;
    }
    recordingTap_->ingest(packet, lane);
    if (auto playout = receiver.lock()) playout->receive(packet);
}

void Tessam::dispatch(const Packet& packet) {
    switch (packet.kind) {
        case PacketKind::accepted: handleAccepted(packet); break;
        case PacketKind::pairing: handlePairing(packet); break;
        case PacketKind::controlRequest: controlGrants_->receiveRequest(); break;
        case PacketKind::controlGranted: {
            if (role_ != Role::guest) break;
            auto text = packet.payload.text();
            if (!Text::isValidUtf8(text) || !Uuid::parse(text)) break;
            setControlEpoch(qtText(text));
            setStatus(QStringLiteral("Control concedido. Haz clic en la pantalla remota para usar ratón y teclado."));
            break;
        }
        case PacketKind::controlRevoked:
            if (role_ != Role::guest) break;
            setControlEpoch(QString());
            setStatus(QStringLiteral("Control desactivado. Puedes seguir viendo y escuchando."));
            break;
        case PacketKind::cursorState:
            if (role_ != Role::guest || !session_.peerCanCursor) break;
            if (auto cursor = RemoteCursor::decode(packet.payload.view()); cursor && cursor->isValid()) {
                setRemoteCursor(*cursor);
            }
            break;
        case PacketKind::input: controlGrants_->receiveInput(packet); break;
        case PacketKind::recordingRequest:
        case PacketKind::recordingAccept:
        case PacketKind::recordingDecline:
        case PacketKind::recordingStop: receiveRecording(packet); break;
        case PacketKind::recordClockProbe:
        case PacketKind::recordClockReply: receiveRecordingClock(packet); break;
        // Quality negotiation and screen switching: each checks the role and
        // the peer's capabilities itself.
        case PacketKind::qualityRequest:
        case PacketKind::qualityState: qualityNegotiation_->receive(packet); break;
        case PacketKind::screenOffer:
        case PacketKind::screenAccept:
        case PacketKind::screenDecline:
        case PacketKind::screenRequest: screenSwitch_->receive(packet); break;
        // Kinds the link delivers elsewhere, and any this side does not know.
        default: break;
    }
}

void Tessam::handleAccepted(const Packet& packet) {
    auto text = packet.payload.text();
    if (!Text::isValidUtf8(text) || !Text::isAsciiDigits(text, 12)) return;
    if (!pendingPairingKey_) return;
    std::string id(text);
    if (expectedPeerID_ && *expectedPeerID_ != id) {
        endSession("El ID del emisor no coincide.");
        return;
    }
    expectedPeerID_ = id;
    // The host proved it holds this key: the call's encryption was made with it.
    rememberPeer(id, *pendingPairingKey_, true, {});
}

void Tessam::handlePairing(const Packet& packet) {
    auto offer = PairingOffer::decode(packet.payload.view());
    if (!offer || !offer->isValid()) {
        endSession("Emparejamiento recibido no válido.");
        return;
    }
    if (identity_ && offer->id == identity_->id()) {
        endSession("Emparejamiento recibido no válido.");
        return;
    }
    if (role_ == Role::guest && expectedPeerID_ && *expectedPeerID_ != offer->id) {
        endSession("El ID del emparejamiento no coincide.");
        return;
    }

    auto has = [&](const char* capability) {
        return offer->features &&
               std::find(offer->features->begin(), offer->features->end(), capability) != offer->features->end();
    };
    if (offer->features && has("screen-switch-v1")) {
        setPeerCanSwitchScreen(true);  // a later offer without it does not clear it
        if (link_) link_->enableScreenSwitching();
    }
    setPeerCanRecord(has("recording-v1"));
    session_.peerHasRecordingClock = has("recording-clock-v1");
    session_.peerCanCursor = has("cursor-v1");
    // Every flag is set before the first wait, so that a control packet that
    // follows the offer at once finds them.
    session_.peerCanH264 = has("video-efficient-v1");
    setPeerCanVideoOptions(session_.peerCanH264);
    if (session_.peerCanH264 && source_) source_->setH264Enabled(true);
    setPeerCanTurbo(has("video-efficient-v1"));
    setPeerCanSetQuality(has("quality-v1"));
    measureRecordingClock();

    const Uuid session = generation_;
    // Only a guest that called with this very key has seen the peer prove it holds it.
    const bool verified = role_ == Role::guest && pendingPairingKey_ && *pendingPairingKey_ == offer->key;
    controlGrants_->enableCursorMode([weak = weak_from_this(), session, id = offer->id, key = offer->key, verified] {
        auto self = weak.lock();
        if (!self) return;
        if (self->generation_ == session && self->session_.peerCanSetQuality && self->role_ == Role::host &&
            self->session_.activeQuality && self->link_) {
            self->send(PacketKind::qualityState, self->qualityPayload(self->captureQuality_));
        }
        self->rememberPeer(id, key, verified, {});
    });
}

}  // namespace tessam
