/*
 * Works out from both peers' pairing packets which extras the session may use, and moves voice and
 * files onto connections of their own. On a host the later of the two announcements starts a child
 * link listening on a free port, and an offer takes that port and a fresh key to the guest, which
 * answers with startSideConnection(). A child has its own queue, so its callbacks post to the
 * parent's queue before touching the parent's state. A child that fails leaves the session
 * running: voice falls back to the shared connection and files are reported unavailable.
 */
#include "lan/lan_link.h"

#include <algorithm>

#include "lan/peer_address.h"
#include "wire/invitation.h"
#include "wire/pairing_offer.h"
#include "wire/side_link_offer.h"

// What each side announced in `pairing`, and the voice and file side links
// that follow from it.

namespace tessam {
namespace {

bool hasFeature(const std::vector<std::string>& features, const char* feature) {
    return std::find(features.begin(), features.end(), feature) != features.end();
}

// A pairing offer that decodes and is valid.
std::optional<PairingOffer> validPairing(const Packet& packet) {
    auto offer = PairingOffer::decode(packet.payload.view());
    if (!offer || !offer->isValid()) return std::nullopt;
    return offer;
}

std::optional<Bytes> randomKey() {
    try {
        return Invitation::randomSecret();
    } catch (const WireError&) {
        return std::nullopt;
    }
}

// The name a side link sends in its own `hello`.
const char* sideName(LANLinkKind kind) { return kind == LANLinkKind::files ? "Archivos" : "Voz"; }

PacketKind offerKind(LANLinkKind kind) {
    return kind == LANLinkKind::files ? PacketKind::fileChannelOffer : PacketKind::voiceOffer;
}

}  // namespace

// ---------------------------------------------------------------- capabilities

void LANLink::readPairing(const Packet& packet) {
    auto offer = validPairing(packet);
    if (!offer) return;  // delivered all the same; the controller judges it
    // An offer without a feature list withdraws the four capabilities, but screen switching, once
    // enabled, stays on.
    if (!offer->features) {
        files_.capable = cursorCapable_ = qualityCapable_ = voice_.capable = false;
        return;
    }
    const auto& features = *offer->features;
    if (hasFeature(features, "screen-switch-v1")) screenSwitchingEnabled_ = true;
    files_.capable = hasFeature(features, "files-v1");
    cursorCapable_ = hasFeature(features, "cursor-v1");
    qualityCapable_ = hasFeature(features, "quality-v1");
    voice_.capable = hasFeature(features, "voice-channel-v1");
    // The host needs both announcements and they can come in either order, so readOwnPairing()
    // makes the same test from the other side; attempted keeps the second call from opening
    // another listener.
    if (role_ == Role::host) {
        if (files_.capable && files_.localAdvertised) startSideListener(LANLinkKind::files);
        if (voice_.capable && voice_.localAdvertised) startSideListener(LANLinkKind::voice);
    }
}

void LANLink::readOwnPairing(const Packet& packet) {
    auto offer = validPairing(packet);
    if (!offer || !offer->features) return;
    const auto& features = *offer->features;
    if (hasFeature(features, "voice-channel-v1")) {
        voice_.localAdvertised = true;
        if (role_ == Role::host && voice_.capable) startSideListener(LANLinkKind::voice);
    }
    if (hasFeature(features, "files-v1")) {
        files_.localAdvertised = true;
        if (role_ == Role::host && files_.capable) startSideListener(LANLinkKind::files);
    }
}

// ---------------------------------------------------------------- side links

LANLink::SideLink& LANLink::side(LANLinkKind kind) { return kind == LANLinkKind::files ? files_ : voice_; }

void LANLink::startSideListener(LANLinkKind kind) {
    auto& sideLink = side(kind);
    if (sideLink.attempted || !approved_ || closed_) return;
    // Marked before anything can fail, so a kind gets one try and a failed key is not drawn again.
    sideLink.attempted = true;
    auto key = randomKey();
    if (!key) return;  // voice stays on this link, files stay unavailable
    auto child = LANLink::create(role_, *key, sideName(kind), std::nullopt, "", kind, environment_);
    configureSide(kind, child);
    std::weak_ptr<LANLink> weak = weak_from_this();
    SerialQueue queue = queue_;
    // Runs on the child's queue. The offer carries the port actually bound, and goes through
    // enqueue() over the parent's encrypted connection.
    child->onListening = [weak, queue, kind, key = *key](std::uint16_t port) {
        queue.post([weak, kind, key, port] {
            auto self = weak.lock();
            if (!self || !self->approved_ || self->closed_) return;
            SideLinkOffer offer{port, key};
            self->enqueue(Packet(offerKind(kind), 0, SharedBytes(offer.encoded())));
        });
    };
    child->listen(0);
    expireSideSetup(kind);
}

void LANLink::startSideConnection(LANLinkKind kind, std::uint16_t port, const Bytes& secret) {
    auto& sideLink = side(kind);
    sideLink.attempted = true;
    std::optional<HostPortEndpoint::IPv4> address;
    // An offer names no address: the host is reached where this session's connection already goes,
    // provided that is a private IPv4 address.
    if (connection_) {
        if (auto remote = connection_->remoteEndpoint()) {
            auto endpoint = PeerAddress::of(*remote);
            if (isPrivatePeer(endpoint)) address = PeerAddress::ipv4(endpoint);
        }
    }
    if (!address) {
        if (kind == LANLinkKind::files) {
            if (onFileStatus) onFileStatus(false);
        } else if (onVoiceStatus) {
            onVoiceStatus(voiceShared);
        }
        return;
    }
    auto child = LANLink::create(role_, secret, sideName(kind), std::nullopt, "", kind, environment_);
    configureSide(kind, child);
    child->connect(Invitation::ipv4Text(*address), port);
    expireSideSetup(kind);
}

void LANLink::configureSide(LANLinkKind kind, const std::shared_ptr<LANLink>& child) {
    side(kind).link = child;
    // The parent owns the child; the callbacks stored in the child refer to both weakly, so no
    // ownership cycle forms.
    std::weak_ptr<LANLink> weakParent = weak_from_this();
    std::weak_ptr<LANLink> weakChild = child;
    SerialQueue queue = queue_;

    // The user is not asked again: reaching this point took the key sent inside the approved
    // session, so the name is ignored and the parent's own approval decides.
    child->onRequest = [weakParent, weakChild, queue](const std::string&) {
        queue.post([weakParent, weakChild] {
            auto self = weakParent.lock();
            auto child = weakChild.lock();
            if (!self || !child) return;
            if (self->approved_ && !self->closed_) {
                child->approve();
            } else {
                child->close();
            }
        });
    };
    child->onApproved = [weakParent, queue, kind] {
        queue.post([weakParent, kind] {
            auto self = weakParent.lock();
            if (!self || !self->approved_ || self->closed_) return;
            self->side(kind).ready = true;
            if (kind == LANLinkKind::files) {
                if (self->onFileStatus) self->onFileStatus(true);
            } else if (self->onVoiceStatus) {
                self->onVoiceStatus(voiceSeparate);
            }
        });
    };
    child->onPacket = [weakParent, weakChild, queue, kind](const Packet& packet) {
        queue.post([weakParent, weakChild, kind, packet] {
            auto self = weakParent.lock();
            // A guest's child delivers its own `accepted` through onPacket; that belongs to the
            // child's handshake and must not reach the session's controller.
            if (!self || !self->approved_ || self->closed_ || packet.kind == PacketKind::accepted) return;
            if (kind == LANLinkKind::files) {
                if (self->onFilePacket) self->onFilePacket(packet);
            } else if (packet.kind == PacketKind::voice) {
                if (self->onPacket) self->onPacket(packet);
            } else if (auto child = weakChild.lock()) {
                // The voice link carries nothing but voice, and another kind of packet closes it
                // without ending the session.
                child->close();
            }
        });
    };
    child->onClosed = [weakParent, queue, kind] {
        queue.post([weakParent, kind] {
            auto self = weakParent.lock();
            if (!self || self->closed_) return;
            auto& sideLink = self->side(kind);
            // With ready cleared, sendNow() puts voice back on the shared connection. attempted is
            // untouched, so the side link is not set up again.
            sideLink.ready = false;
            sideLink.link.reset();
            if (kind == LANLinkKind::files) {
                if (self->onFileStatus) self->onFileStatus(false);
            } else if (self->onVoiceStatus) {
                self->onVoiceStatus(voiceSharedFallback);
            }
        });
    };
}

void LANLink::expireSideSetup(LANLinkKind kind) {
    auto& sideLink = side(kind);
    std::weak_ptr<LANLink> weak = weak_from_this();
    if (sideLink.setupTimer) sideLink.setupTimer->cancel();
    sideLink.setupTimer = environment_.scheduler->after(queue_, environment_.timing.sideLinkSetupDeadline, [weak, kind] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        auto& sideLink = self->side(kind);
        // The timer is not cancelled on success; it finds ready set and does nothing. By default
        // it fires after 10 s, ahead of the child's own 12 s TLS deadline, and closing the child
        // leads to the fallback status through onClosed.
        if (!sideLink.ready && sideLink.link) sideLink.link->close();
    });
}

}  // namespace tessam
