/*
 * Runs the traffic of the current connection in both directions. readNext() and received() form a
 * loop that parses bytes into packets and gives them to process(), which enforces the rate, the
 * handshake and the rules after approval; a WireError thrown there ends the connection. Outgoing
 * packets go through enqueue() into outgoing_, and pump() writes them one at a time. tick()
 * watches the timestamps of both directions, sendStarted_ and lastReceive_, to notice a stalled
 * write or a silent peer.
 */
#include "lan/lan_link.h"

#include "lan/lan_receive_rules.h"
#include "wire/remote_cursor.h"
#include "wire/side_link_offer.h"

// Reading and judging the peer's packets, the keep-alive, and the send queue.

namespace tessam {
namespace {

constexpr const char* invalidMessage = "Mensaje no válido. Conexión cerrada.";
constexpr const char* connectionClosed = "La conexión se ha cerrado.";

}  // namespace

// ---------------------------------------------------------------- receiving

// The handlers given to the connection hold it weakly, as they hold the link:
// neither may keep the other alive past the operation they wait on.
void LANLink::readNext() {
    std::weak_ptr<LANLink> weak = weak_from_this();
    std::weak_ptr<LANConnection> weakConnection = connection_;
    connection_->receive([weak, weakConnection](ByteView bytes, std::error_code error) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->received(connection, bytes, error);
    });
}

void LANLink::received(const std::shared_ptr<LANConnection>& connection, ByteView bytes, const std::error_code& error) {
    if (connection != connection_ || closed_) return;
    // Bytes are handled before the error, so packets that arrive together with the end of the
    // stream still count.
    if (!bytes.empty()) {
        std::vector<Packet> packets;
        try {
            packets = parser_.append(bytes);
        } catch (const WireError&) {
            endConnection(invalidMessage);
            return;
        }
        for (const auto& packet : packets) {
            try {
                process(packet);
            } catch (const WireError&) {
                endConnection(invalidMessage);
                return;
            }
            // A packet can end the connection, as a goodbye does, and the rest of the batch must
            // then be left unprocessed.
            if (closed_ || connection != connection_) return;
        }
    }
    if (error) {
        endConnection(connectionClosed);
        return;
    }
    readNext();
}

void LANLink::process(const Packet& packet) {
    const double time = now();
    // Noted before any judgement, so a packet that is dropped further down also shows the peer is
    // alive.
    lastReceive_ = time;
    if (!rate_.admit(time)) throw WireError(WireError::invalidPacket);

    if (packet.kind == PacketKind::goodbye) {
        endConnection("El otro equipo ha terminado la sesión.");
        return;
    }

    if (!approved_) {
        if (role_ == Role::host) {
            auto requester = handshake_.admitHello(packet);
            if (!requester) throw WireError(WireError::invalidPacket);
            if (onRequest) onRequest(*requester);
            return;
        }
        if (!handshake_.admitAccepted(packet)) throw WireError(WireError::invalidPacket);
        approved_ = true;
        // `accepted` is delivered as a packet before onApproved reports it, so configureSide() has
        // to filter it out for side links.
        if (onPacket) onPacket(packet);
        if (onApproved) onApproved();
        return;
    }

    LANReceiveRules::State state;
    state.role = role_;
    state.fileChannel = kind_ == LANLinkKind::files;
    state.screenSwitching = screenSwitchingEnabled_;
    state.qualityCapable = qualityCapable_;
    state.cursorCapable = cursorCapable_;
    switch (LANReceiveRules::afterApproval(packet.kind, state)) {
        case LANReceiveRules::Verdict::drop:
            return;
        case LANReceiveRules::Verdict::refuse:
            throw WireError(WireError::invalidPacket);
        case LANReceiveRules::Verdict::deliver:
            break;
        case LANReceiveRules::Verdict::readPairing:
            readPairing(packet);
            break;
        case LANReceiveRules::Verdict::cursorState: {
            auto cursor = RemoteCursor::decode(packet.payload.view());
            if (!cursor || !cursor->isValid()) throw WireError(WireError::invalidPacket);
            break;
        }
        case LANReceiveRules::Verdict::voiceOffer:
        case LANReceiveRules::Verdict::fileChannelOffer: {
            const auto kind = packet.kind == PacketKind::fileChannelOffer ? LANLinkKind::files : LANLinkKind::voice;
            auto& sideLink = side(kind);
            auto offer = SideLinkOffer::decode(packet.payload.view());
            // An offer must follow the peer's announcement, come once per kind and be usable;
            // anything else ends the connection. A good one is used up here and does not reach
            // onPacket.
            if (!sideLink.capable || sideLink.attempted || !offer || !offer->isUsable()) {
                throw WireError(WireError::invalidPacket);
            }
            startSideConnection(kind, offer->port, offer->secret);
            return;
        }
    }
    if (onPacket) onPacket(packet);
}

void LANLink::tick() {
    if (closed_) return;
    const double time = now();
    const auto& timing = environment_.timing;
    // Applies before approval too. Both limits must be exceeded, and that is noticed on a tick:
    // with the defaults, a peer last heard exactly at one tick is given up 32 s later, since at 30
    // s the difference does not yet exceed the limit.
    if (sending_ && time - sendStarted_ > timing.writeStallLimit) {
        endConnection("Red saturada. Sesión detenida para evitar acumulación.");
        return;
    }
    if (!approved_) return;
    if (time - lastReceive_ > timing.silenceLimit) {
        fail("El otro equipo ha dejado de responder.");
        return;
    }
    enqueue(Packet(PacketKind::heartbeat));
}

// ---------------------------------------------------------------- sending

void LANLink::sendNow(const Packet& packet) {
    if (!approved_ || closed_) return;
    if (packet.kind == PacketKind::voice && voice_.ready && voice_.link) {
        voice_.link->send(packet);
    } else {
        enqueue(packet);
    }
    // Read after enqueue(), so that a side-link offer it causes is enqueued later than the pairing
    // packet, which the guest needs first.
    if (packet.kind == PacketKind::pairing) readOwnPairing(packet);
}

void LANLink::enqueue(const Packet& packet) {
    if (closed_ || !connection_) return;
    if (!outgoing_.append(packet)) {
        endConnection("Demasiados eventos de control pendientes. Sesión detenida.");
        return;
    }
    // The callback may close the link, so pump() tests closed_ and connection_ again.
    if (outgoing_.needsVideoKeyframe() && onVideoBackpressure) onVideoBackpressure();
    pump();
}

void LANLink::pump() {
    // One write is in flight at a time; its completion calls pump() for the next, and tick()
    // measures it from sendStarted_.
    if (sending_ || closed_ || !connection_) return;
    auto packet = outgoing_.popFirst();
    if (!packet) return;
    sending_ = true;
    sendStarted_ = now();
    std::weak_ptr<LANLink> weak = weak_from_this();
    std::weak_ptr<LANConnection> weakConnection = connection_;
    connection_->send(*packet, [weak, weakConnection](std::error_code error) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        // A completion from a replaced connection must not clear sending_, which may by then
        // describe a newer write.
        if (!self || !connection || self->closed_ || connection != self->connection_) return;
        self->sending_ = false;
        if (error) {
            self->endConnection("Error al enviar. Sesión detenida.");
            return;
        }
        self->pump();
    });
}

}  // namespace tessam
