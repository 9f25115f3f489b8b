#include "controller/screen_switch.h"

#include <algorithm>

#include "base/text.h"
#include "controller/tessam.h"

namespace tessam {

namespace {

const QString unchangedStatus = QStringLiteral("La pantalla no ha cambiado. La sesión sigue activa.");

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The payload as text, or none when it is not UTF-8.
std::optional<std::string> payloadText(const Packet& packet) {
    const auto text = packet.payload.text();
    if (!Text::isValidUtf8(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<ShareableDisplay> ScreenSwitch::choose(const std::vector<ShareableDisplay>& displays,
                                                     std::uint32_t selected, std::uint32_t mainID) {
    for (auto wanted : {selected, mainID}) {
        auto found = std::find_if(displays.begin(), displays.end(),
                                  [&](const ShareableDisplay& display) { return display.id == wanted; });
        if (found != displays.end()) return *found;
    }
    if (displays.empty()) return std::nullopt;
    return displays.front();
}

void ScreenSwitch::offer() {
    Tessam& t = tessam_;
    if (!t.session_.connected || t.role_ != Tessam::Role::guest || !t.session_.peerCanSwitchScreen || t.session_.screenSwitching) return;
    const auto& displays = t.services_.displays;
    if (!displays || !displays->captureAllowed()) {
        t.setSettings(true);
        t.setStatus(QStringLiteral("Para mostrar tu pantalla autoriza Pantalla y audio en Preparación de este equipo. "
                                   "La sesión actual sigue activa."));
        return;
    }
    // A recording of the session ends before the roles change.
    t.stopRecording(true);
    t.setScreenSwitching(true);
    const Uuid session = t.generation_;
    displays->shareableDisplays([weak = t.weak_from_this(), session](
                                    std::optional<std::vector<ShareableDisplay>> listed, const std::string&) {
        if (auto self = weak.lock()) self->screenSwitch_->displaysListed(session, listed);
    });
}

void ScreenSwitch::displaysListed(const Uuid& session, const std::optional<std::vector<ShareableDisplay>>& displays) {
    Tessam& t = tessam_;
    if (!displays) {
        if (t.generation_ == session) {
            t.setScreenSwitching(false);
            t.setStatus(QStringLiteral("No se pudo preparar tu pantalla. La sesión sigue activa."));
        }
        return;
    }
    if (t.generation_ != session || !t.session_.connected) return;
    const auto chosen = choose(*displays, t.selected_, t.services_.displays->mainDisplayID());
    if (!chosen) {
        t.setScreenSwitching(false);
        t.setStatus(QStringLiteral("No hay pantalla disponible para mostrar."));
        return;
    }
    // `selected` stays as the user left it; the peer's input lands on the offered display.
    t.session_.capturedDisplay = *chosen;
    if (t.injector_) t.injector_->setDisplayID(chosen->id);

    const std::string token = Uuid::random().string();
    t.session_.pendingScreenOffer = token;
    t.send(PacketKind::screenOffer, textBytes(token));
    t.setStatus(QStringLiteral("Preparando el cambio para mostrar tu pantalla…"));
    if (!t.services_.mainTimer) return;
    t.services_.mainTimer->after(offerTimeout, [weak = t.weak_from_this(), token, session] {
        if (auto self = weak.lock()) self->screenSwitch_->expire(token, session);
    });
}

void ScreenSwitch::expire(const std::string& token, const Uuid& session) {
    Tessam& t = tessam_;
    if (t.generation_ != session || t.session_.pendingScreenOffer != token) return;
    t.session_.pendingScreenOffer.reset();
    t.setScreenSwitching(false);
    t.setStatus(QStringLiteral("No se completó el cambio de pantalla. La sesión sigue activa."));
}

void ScreenSwitch::receive(const Packet& packet) {
    Tessam& t = tessam_;
    switch (packet.kind) {
        case PacketKind::screenOffer: {
            // An offer that finds this host switching already is never answered;
            // the offering side's time-out ends its wait.
            if (!t.session_.peerCanSwitchScreen || t.role_ != Tessam::Role::host || t.session_.screenSwitching || !t.session_.connected) return;
            auto token = payloadText(packet);
            if (!token || !Uuid::parse(*token)) return;
            becomeViewer(*token);
            return;
        }
        case PacketKind::screenAccept: {
            if (!t.session_.peerCanSwitchScreen || t.role_ != Tessam::Role::guest || !t.session_.pendingScreenOffer) return;
            if (payloadText(packet) != t.session_.pendingScreenOffer) return;
            becomeSharer();
            return;
        }
        case PacketKind::screenDecline: declined(packet); return;
        case PacketKind::screenRequest:
            if (!t.session_.peerCanSwitchScreen || t.role_ != Tessam::Role::guest) return;
            t.setPeerRequestedScreen(true);
            t.setSettings(true);
            t.setStatus(QStringLiteral(
                "La otra persona pide ver tu pantalla. Solo se mostrará si pulsas Mostrar mi pantalla."));
            return;
        default: return;
    }
}

void ScreenSwitch::becomeViewer(const std::string& token) {
    Tessam& t = tessam_;
    t.stopRecording(true);
    t.setScreenSwitching(true);
    const Uuid session = t.generation_;
    t.revokeControl();
    auto source = t.source_;
    if (!source) {
        handOver(token, session);
        return;
    }
    // Capture errors while it stops are dropped: this side is switching.
    source->stop([weak = t.weak_from_this(), token, session] {
        if (auto self = weak.lock()) self->screenSwitch_->handOver(token, session);
    });
}

void ScreenSwitch::handOver(const std::string& token, const Uuid& session) {
    Tessam& t = tessam_;
    // The end of the session meanwhile has cleared the switch already.
    if (t.generation_ != session || !t.session_.connected) return;
    t.source_.reset();
    t.setRole(Tessam::Role::guest);
    t.setImage(std::nullopt);
    t.session_.activeQuality.reset();
    t.controlGrants_->stopCursorMode();
    t.setRemoteCursor(std::nullopt);
    t.qualityNegotiation_->forget();
    t.sharingNotice_->dismiss();
    // The picture of the new host starts on a fresh play-out clock.
    if (t.receiver_) t.receiver_->resetTiming();
    // Own picture and programme sound still queued would reach the new host; voice stays.
    if (t.link_) t.link_->discardPendingProgramVideo();
    t.send(PacketKind::screenAccept, textBytes(token));
    t.setAskedForScreen(false);
    t.setScreenSwitching(false);
    t.setSettings(false);
    t.setStatus(QStringLiteral("La otra persona está mostrando su pantalla. El control anterior está revocado."));
}

void ScreenSwitch::becomeSharer() {
    Tessam& t = tessam_;
    t.session_.pendingScreenOffer.reset();
    t.setScreenSwitching(false);
    t.setPeerRequestedScreen(false);
    t.qualityNegotiation_->forget();
    // Keys and buttons still held on the former host go up under the old epoch.
    t.releaseInput();
    t.setControlEpoch(QString());
    t.setRole(Tessam::Role::host);
    t.setImage(std::nullopt);
    t.setRemoteCursor(std::nullopt);
    if (t.receiver_) t.receiver_->resetTiming();
    t.beginCapture(t.generation_, {});
}

void ScreenSwitch::declined(const Packet& packet) {
    Tessam& t = tessam_;
    t.setAskedForScreen(false);
    // An empty payload names no offer; one that is not UTF-8 matches only the absence of one.
    const bool matches = packet.payload.empty() || payloadText(packet) == t.session_.pendingScreenOffer;
    if (t.session_.pendingScreenOffer) {
        if (!matches) return;
        t.session_.pendingScreenOffer.reset();
        t.setScreenSwitching(false);
        t.setStatus(unchangedStatus);
        return;
    }
    // Nothing was offered yet: a host handing its screen over, or a guest
    // still listing its displays, goes on with the swap.
    if (t.session_.screenSwitching) return;
    if (matches) t.setStatus(unchangedStatus);
}

}  // namespace tessam
