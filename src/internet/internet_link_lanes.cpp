/*
 * Carries packets between the session's callbacks and the lane peers, in both directions. An
 * incoming message is parsed, timed and counted against the rate gate, then judged by the
 * handshake before approval and by the receive rules after it; a refusal ends the link. Outgoing
 * raw audio passes through an Opus encoder, other packets go straight to queues_, and pump() hands
 * a lane's peer one packet at a time, each successful completion asking for the next. tick()
 * restarts idle lanes, sends heartbeats and detects a silent peer.
 */
#include "internet/internet_link.h"

#include "internet/internet_receive_rules.h"
#include "wire/packet_parser.h"

namespace tessam {

// ---------------------------------------------------------------- receiving

void InternetLink::receive(RTCLane lane, const SharedBytes& message) {
    if (closed_) return;
    // One message is exactly one whole frame.
    std::vector<Packet> packets;
    try {
        // The parser is new for each message, so an unfinished frame cannot be completed by a
        // later message.
        PacketParser parser;
        packets = parser.append(message.view());
    } catch (const WireError&) {
        fail(invalidMessage);
        return;
    }
    // The size comparison catches trailing bytes after the one frame, which a packet count of 1
    // alone would miss.
    if (packets.size() != 1 || Packet::headerSize + packets.front().payload.size() != message.size()) {
        fail(invalidMessage);
        return;
    }
    const Packet& packet = packets.front();

    const double time = now();
    // A well-formed message on any lane counts as a sign of life for the silence check in tick(),
    // even one that is then ignored or refused.
    lastReceive_ = time;
    if (!rate_.admit(time)) {
        fail(invalidMessage);
        return;
    }

    // Tested ahead of approval, so the other side can hang up at either stage. On another lane a
    // goodbye is ignored before approval and refused after it.
    if (lane == RTCLane::main && packet.kind == PacketKind::goodbye) {
        fail(peerEnded);
        return;
    }
    if (!approved_) {
        // Until the call is accepted only the control lane counts.
        if (lane == RTCLane::main && !admitBeforeApproval(packet)) fail(invalidMessage);
        return;
    }
    if (!admitAfterApproval(lane, packet)) fail(invalidMessage);
}

bool InternetLink::admitBeforeApproval(const Packet& packet) {
    if (role_ == Role::host) {
        // A hello only reports the requester; approved_ stays false on the host here, so media
        // remains ignored.
        auto requester = handshake_.admitHello(packet);
        if (!requester) return false;
        if (onRequest) onRequest(*requester);
        return true;
    }
    if (!handshake_.admitAccepted(packet)) return false;
    approved_ = true;
    if (onPacket) onPacket(packet);
    finishApproval();
    return true;
}

bool InternetLink::admitAfterApproval(RTCLane lane, const Packet& packet) {
    using Verdict = InternetReceiveRules::Verdict;
    const auto verdict = InternetReceiveRules::afterApproval(lane, packet.kind);
    switch (verdict) {
        case Verdict::refuse:
            return false;
        // A dropped packet is still valid: it has already refreshed lastReceive_, and returning
        // false would end the session.
        case Verdict::drop:
            return true;
        case Verdict::deliver:
            if (onPacket) onPacket(packet);
            return true;
        case Verdict::deliverFile:
            if (onFilePacket) onFilePacket(packet);
            return true;
        case Verdict::decodeProgram:
        case Verdict::decodeVoice: {
            // The verdict picks the decoder, not the lane, so voice keeps one decoder state when
            // it moves from the programme lane to its own.
            auto& decoder = verdict == Verdict::decodeVoice ? voiceDecoder_ : programDecoder_;
            std::optional<Packet> pcm;
            try {
                pcm = decoder.decode(packet);
            } catch (const WireError&) {
                return false;
            }
            if (pcm && onPacket) onPacket(*pcm);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- sending

void InternetLink::send(Packet packet) {
    later([packet = std::move(packet)](InternetLink& link) {
        // Checked when the posted work runs, not when send() is called; a packet that reaches this
        // point before approval is discarded without an error.
        if (!link.approved_ || link.closed_) return;
        if (packet.kind != PacketKind::program && packet.kind != PacketKind::voice) {
            link.enqueue(packet);
            return;
        }
        auto& encoder = packet.kind == PacketKind::voice ? link.voiceEncoder_ : link.programEncoder_;
        std::vector<Packet> coded;
        try {
            coded = encoder.encode(packet);
        } catch (const WireError&) {
            link.fail(audioEncodingFailed);
            return;
        }
        // One raw packet may yield no, one or several coded ones. If an enqueue() ends the link
        // midway, the remaining calls return at their closed_ check.
        for (const auto& opus : coded) link.enqueue(opus);
    });
}

void InternetLink::sendFile(Packet packet) {
    later([packet = std::move(packet)](InternetLink& link) {
        if (!link.approved_ || link.closed_ || !link.isOpen(RTCLane::files)) return;
        // Overflow ends the link instead of skipping the packet, since a file with a missing piece
        // would be of no use.
        if (link.queues_.enqueueFile(packet).overflow != InternetSendQueues::Overflow::none) {
            link.fail(tooMuchFileData);
            return;
        }
        link.pump(RTCLane::files);
    });
}

void InternetLink::discardPendingProgramVideo() {
    // Runs in every state, also after the teardown.
    later([](InternetLink& link) {
        link.queues_.discardProgramVideo();
        if (link.onVideoBackpressure) link.onVideoBackpressure();
    });
}

void InternetLink::enqueue(const Packet& packet) {
    if (closed_) return;
    // Whether the voice lane is open decides the route of voice, so it is read anew for each
    // packet, here and again in pump().
    const auto result = queues_.enqueue(packet, isOpen(RTCLane::voice));
    if (result.overflow != InternetSendQueues::Overflow::none) {
        fail(tooManyControls);
        return;
    }
    if (result.backpressure && onVideoBackpressure) onVideoBackpressure();
    if (result.pump) pump(*result.pump);
}

void InternetLink::pump(RTCLane lane) {
    // One message per lane in the peer's hands at a time.
    if (closed_ || !isOpen(lane) || sending_.contains(lane)) return;
    auto found = peers_.find(lane);
    if (found == peers_.end()) return;
    auto packet = queues_.next(lane, isOpen(RTCLane::voice));
    if (!packet) return;
    // Marked before the send and cleared only by the posted completion, so a tick() in between
    // cannot start a second send on this lane.
    sending_.insert(lane);
    std::weak_ptr<InternetLink> weak = weak_from_this();
    found->second->send(SharedBytes(packet->encoded()), std::string(channelLabel(lane)),
                        lane == RTCLane::files ? fileSendLimit : sendLimit, [weak, lane](bool sent) {
                            auto self = weak.lock();
                            if (!self) return;
                            // Posted back because sending_ and queues_ may be touched only on the
                            // link's queue.
                            self->later([lane, sent](InternetLink& link) {
                                if (link.closed_) return;
                                link.sending_.erase(lane);
                                link.queues_.completed(lane, sent);
                                // After a failed send the lane is not pumped at once; the next
                                // tick() tries it, which avoids a tight retry loop.
                                if (sent) link.pump(lane);
                            });
                        });
}

void InternetLink::tick() {
    if (closed_) return;
    for (auto lane : allRTCLanes) pump(lane);
    if (!approved_) return;
    const double time = now();
    // With the default 2 s, a heartbeat last sent at 10.00 is followed by one at the first tick
    // after 12.00.
    if (time - lastHeartbeat_ > environment_.timing.heartbeatInterval) {
        lastHeartbeat_ = time;
        enqueue(Packet(PacketKind::heartbeat));
        // Queueing the heartbeat can overflow and end the link, hence the second look at closed_.
        if (closed_) return;
    }
    if (time - lastReceive_ > environment_.timing.silenceLimit) fail(peerSilent);
}

}  // namespace tessam
