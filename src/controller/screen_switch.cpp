/*
 * Swaps the sharing role between the two sides with an offer and a reply that carry the same
 * random token. The guest lists its displays, sends the offer and waits; the host stops its
 * capture, turns to viewing and only then accepts, which makes the guest start sharing. A host can
 * also ask for this, but that only shows a notice on the guest's side, whose user must still make
 * the offer. Display listing, capture stop and time-out finish later, so each checks the session
 * generation it began in before touching state_.
 */
#include "controller/screen_switch.h"

#include <algorithm>
#include <utility>

#include "base/main_timer.h"
#include "base/text.h"
#include "controller/screen_capture.h"

namespace tessam {

namespace {

const QString unchangedStatus = QStringLiteral("La pantalla no ha cambiado. La sesión sigue activa.");

// The payload as text, or none when it is not UTF-8.
std::optional<std::string> payloadText(const Packet& packet) {
    const auto text = packet.payload.text();
    if (!Text::isValidUtf8(text)) return std::nullopt;
    // Copied into a string of its own, because the token has to outlast the packet while the
    // capture stops.
    return std::string(text);
}

}  // namespace

// Must be owned by a shared_ptr, since the delayed callbacks reach it through weak_from_this().
// The session is held by reference and has to outlive it.
ScreenSwitch::ScreenSwitch(Session& session, std::shared_ptr<DisplayCatalog> displays,
                           std::shared_ptr<MainTimer> timer)
    : session_(session), displays_(std::move(displays)), timer_(std::move(timer)) {}

std::optional<ShareableDisplay> ScreenSwitch::choose(const std::vector<ShareableDisplay>& displays,
                                                     std::uint32_t selected, std::uint32_t mainID) {
    // The order of the two ids is the order of preference. With displays 7 and 9 listed, selected
    // 5 and main 9 give 9; selected 5 and main 3 match nothing, so the first, 7, is returned.
    for (auto wanted : {selected, mainID}) {
        auto found = std::find_if(displays.begin(), displays.end(),
                                  [&](const ShareableDisplay& display) { return display.id == wanted; });
        if (found != displays.end()) return *found;
    }
    if (displays.empty()) return std::nullopt;
    return displays.front();
}

// Like the two setters below, it stores the value first and reports only a real change, so
// repeating a value causes no notification.
void ScreenSwitch::setSwitching(bool switching) {
    if (state_.switching == switching) return;
    state_.switching = switching;
    session_.switchingMoved();
}

void ScreenSwitch::setPeerRequested(bool requested) {
    if (state_.peerRequested == requested) return;
    state_.peerRequested = requested;
    session_.peerRequestMoved();
}

void ScreenSwitch::setAsked(bool asked) {
    if (state_.asked == asked) return;
    state_.asked = asked;
    session_.askedMoved();
}

// Replaces all four values in one step and calls no listener. Clearing pendingOffer also makes a
// late accept or time-out for the old offer find nothing.
ScreenSwitch::State ScreenSwitch::endSession() { return std::exchange(state_, State{}); }

void ScreenSwitch::offer() {
    if (!session_.sessionConnected() || session_.hosting() || !session_.peerSwitches() || state_.switching) return;
    if (!displays_ || !displays_->captureAllowed()) {
        session_.showSettings(true);
        session_.showStatus(
            QStringLiteral("Para mostrar tu pantalla autoriza Pantalla y audio en Preparación de este equipo. "
                           "La sesión actual sigue activa."));
        return;
    }
    // A recording of the session ends before the roles change.
    session_.endRecording();
    // Set before the displays are listed, so pressing again meanwhile does not start a second
    // offer.
    setSwitching(true);
    const Uuid session = session_.currentGeneration();
    displays_->shareableDisplays([weak = weak_from_this(), session](
                                     std::optional<std::vector<ShareableDisplay>> listed, const std::string&) {
        if (auto self = weak.lock()) self->displaysListed(session, listed);
    });
}

void ScreenSwitch::displaysListed(const Uuid& session, const std::optional<std::vector<ShareableDisplay>>& displays) {
    // No value means the listing failed; an empty list is a successful listing without displays
    // and is handled by choose() below.
    if (!displays) {
        // After a change of session the flag belongs to the new one, which may be switching for
        // its own reasons.
        if (session_.currentGeneration() == session) {
            setSwitching(false);
            session_.showStatus(QStringLiteral("No se pudo preparar tu pantalla. La sesión sigue activa."));
        }
        return;
    }
    // A list that arrives late must not send an offer into a different session.
    if (session_.currentGeneration() != session || !session_.sessionConnected()) return;
    const auto chosen = choose(*displays, session_.selectedDisplay(), displays_->mainDisplayID());
    if (!chosen) {
        setSwitching(false);
        session_.showStatus(QStringLiteral("No hay pantalla disponible para mostrar."));
        return;
    }
    // The user's selection stays as it was; the peer's input lands on the offered display.
    session_.offerDisplay(*chosen);

    const std::string token = Uuid::random().string();
    // Stored before sending, so that the host's reply can be matched against it.
    state_.pendingOffer = token;
    session_.sendSwitch(PacketKind::screenOffer, token);
    session_.showStatus(QStringLiteral("Preparando el cambio para mostrar tu pantalla…"));
    if (!timer_) return;
    // Carries its token because it is not cancelled. If a first offer at 0 s is declined and a
    // second follows at 20 s, the first timer finds another token at 30 s and leaves it alone; the
    // second expires at 50 s.
    timer_->after(offerTimeout, [weak = weak_from_this(), token, session] {
        if (auto self = weak.lock()) self->expire(token, session);
    });
}

void ScreenSwitch::expire(const std::string& token, const Uuid& session) {
    // An accepted or declined offer has left pendingOffer empty, and an empty optional differs
    // from every token, so the timer then does nothing.
    if (session_.currentGeneration() != session || state_.pendingOffer != token) return;
    state_.pendingOffer.reset();
    setSwitching(false);
    session_.showStatus(QStringLiteral("No se completó el cambio de pantalla. La sesión sigue activa."));
}

void ScreenSwitch::ask() {
    if (!session_.sessionConnected() || !session_.hosting() || !session_.peerSwitches() || state_.switching ||
        state_.asked) {
        return;
    }
    // Stays set until the guest declines, a swap completes or the session ends; until then further
    // presses send nothing.
    setAsked(true);
    session_.sendSwitch(PacketKind::screenRequest, {});
    session_.showStatus(QStringLiteral("Le has pedido que muestre su pantalla. Debe decidirlo en su equipo."));
}

void ScreenSwitch::declineRequest() {
    setPeerRequested(false);
    // Without a token the message refuses the host's wish rather than a particular offer. The
    // host's declined() clears its asked flag and, if it is not switching, says that the screen
    // has not changed.
    session_.sendSwitch(PacketKind::screenDecline, {});
}

void ScreenSwitch::receive(const Packet& packet) {
    switch (packet.kind) {
        case PacketKind::screenOffer: {
            // An offer that finds this host switching already is never answered;
            // the offering side's time-out ends its wait.
            if (!session_.peerSwitches() || !session_.hosting() || state_.switching || !session_.sessionConnected()) {
                return;
            }
            auto token = payloadText(packet);
            // The token is sent back unchanged in the accept, so only a well-formed UUID is taken.
            if (!token || !Uuid::parse(*token)) return;
            becomeViewer(*token);
            return;
        }
        case PacketKind::screenAccept: {
            if (!session_.peerSwitches() || session_.hosting() || !state_.pendingOffer) return;
            // A payload that is not UTF-8 gives no value and so differs from the pending token, as
            // does the token of an earlier offer.
            if (payloadText(packet) != state_.pendingOffer) return;
            becomeSharer();
            return;
        }
        case PacketKind::screenDecline: declined(packet); return;
        case PacketKind::screenRequest:
            if (!session_.peerSwitches() || session_.hosting()) return;
            // The request shares nothing by itself: it raises the flag and shows the settings, and
            // sharing still goes through offer().
            setPeerRequested(true);
            session_.showSettings(true);
            session_.showStatus(QStringLiteral(
                "La otra persona pide ver tu pantalla. Solo se mostrará si pulsas Mostrar mi pantalla."));
            return;
        default: return;
    }
}

void ScreenSwitch::becomeViewer(const std::string& token) {
    session_.endRecording();
    // From here until handOver() another offer is ignored by receive().
    setSwitching(true);
    const Uuid session = session_.currentGeneration();
    // The guest loses control at once, without waiting for the capture to stop.
    session_.withdrawControl();
    auto source = session_.capture();
    if (!source) {
        // With no capture running there is nothing to wait for.
        handOver(token, session);
        return;
    }
    // Capture errors while it stops are dropped: this side is switching.
    source->stop([weak = weak_from_this(), token, session] {
        if (auto self = weak.lock()) self->handOver(token, session);
    });
}

void ScreenSwitch::handOver(const std::string& token, const Uuid& session) {
    // The end of the session meanwhile has cleared the switch already.
    if (session_.currentGeneration() != session || !session_.sessionConnected()) return;
    // This side is set to view before the accept goes out, because the guest starts sharing as
    // soon as it receives it.
    session_.viewPeerScreen();
    session_.sendSwitch(PacketKind::screenAccept, token);
    // The swap grants any earlier ask(), so the host can ask again in a later turn.
    setAsked(false);
    setSwitching(false);
    session_.showSettings(false);
    session_.showStatus(
        QStringLiteral("La otra persona está mostrando su pantalla. El control anterior está revocado."));
}

void ScreenSwitch::becomeSharer() {
    // The offer is settled before sharing starts, so its timer finds nothing to expire. The peer's
    // request is cleared too, as it has now been met.
    state_.pendingOffer.reset();
    setSwitching(false);
    setPeerRequested(false);
    session_.shareOwnScreen();
}

void ScreenSwitch::declined(const Packet& packet) {
    // Serves both roles, and any decline ends this side's wish, whatever token it carries.
    setAsked(false);
    // An empty payload names no offer; one that is not UTF-8 matches only the absence of one.
    const bool matches = packet.payload.empty() || payloadText(packet) == state_.pendingOffer;
    if (state_.pendingOffer) {
        // A decline naming an earlier offer leaves the current one waiting; an empty payload ends
        // whichever offer is pending.
        if (!matches) return;
        state_.pendingOffer.reset();
        setSwitching(false);
        session_.showStatus(unchangedStatus);
        return;
    }
    // Nothing was offered yet: a host handing its screen over, or a guest
    // still listing its displays, goes on with the swap.
    if (state_.switching) return;
    // A decline that names a token when no offer is pending, such as one arriving after the
    // time-out, does not match and leaves the status as it is.
    if (matches) session_.showStatus(unchangedStatus);
}

}  // namespace tessam
