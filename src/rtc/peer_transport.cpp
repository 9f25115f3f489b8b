/*
 * Stacks ICE, DTLS, SCTP and the channel hub into one peer connection driven by events. Outgoing
 * packets pass from SCTP through DTLS to ICE, and incoming datagrams climb the same layers back to
 * the hub. The offerer gathers candidates in start(), emits its description and waits for the
 * answer; the answerer gathers and emits once setRemote() brings the offer. Then each layer starts
 * the next: ICE connecting starts DTLS, DTLS connecting starts SCTP, and SCTP connecting hands the
 * association to the hub.
 */
#include "rtc/peer_transport.h"

#include <algorithm>

#include "base/secure_random.h"
#include "rtc/dtls_certificate.h"
#include "rtc/dtls_transport.h"
#include "rtc/ice_transport.h"
#include "rtc/sctp_transport.h"

namespace tessam::rtc {
namespace {

// RFC 7983: DTLS records start with a content type from 20 to 63.
bool isDtls(ByteView datagram) { return !datagram.empty() && datagram[0] >= 20 && datagram[0] <= 63; }

// 65,535 bytes less 20 of IP header and 8 of UDP header. It caps record gathering where a route's
// MTU would allow more, as a loopback interface may.
constexpr std::size_t largestDatagram = 65'507;  // UDP over IPv4

std::uint64_t sessionId() {
    std::uint64_t id = 0;
    SecureRandom::fill(std::span(reinterpret_cast<std::uint8_t*>(&id), sizeof id));
    return (id >> 2) | 1;  // 62 bits, never zero
}

// Relayed and reflexive candidates first: when there are too many, hosts go.
std::vector<IceCandidate> chosen(std::vector<IceCandidate> candidates) {
    auto rank = [](const IceCandidate& c) {
        switch (c.type) {
        case IceCandidate::Type::relayed: return 0;
        case IceCandidate::Type::serverReflexive: return 1;
        default: return 2;
        }
    };
    // Stable, so candidates of one type keep the order in which the agent listed them, and the cut
    // below takes from the end of the last group.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const IceCandidate& a, const IceCandidate& b) { return rank(a) < rank(b); });
    if (candidates.size() > SessionDescription::maximumCandidates) {
        candidates.resize(SessionDescription::maximumCandidates);
    }
    return candidates;
}

}  // namespace

std::shared_ptr<PeerTransport> PeerTransport::create(Config config, Events events) {
    std::shared_ptr<PeerTransport> transport(new PeerTransport(std::move(config), std::move(events)));
    if (!transport->setUp()) return nullptr;
    return transport;
}

PeerTransport::PeerTransport(Config config, Events events) : config_(std::move(config)), events_(std::move(events)) {}

PeerTransport::~PeerTransport() { close(); }

bool PeerTransport::setUp() {
    certificate_ = DtlsCertificate::generate();
    if (!certificate_) return false;
    IceTransport::Config ice;
    ice.controlling = config_.offerer;
    ice.relayOnly = config_.relayOnly;
    ice.servers = config_.servers;
    ice.localAddresses = config_.localAddresses;
    IceTransport::Events events;
    events.gathered = [this] { gathered(); };
    events.connected = [this] { iceConnected(); };
    events.failed = [this] { lost(); };
    events.received = [this](ByteView datagram) {
        // Datagrams that come before setRemote() has created dtls_ are dropped; DTLS repeats
        // handshake messages that go unanswered.
        if (dtls_ && isDtls(datagram)) dtls_->receive(datagram);
    };
    ice_ = IceTransport::create(std::move(ice), std::move(events));
    if (!ice_) return false;

    ChannelHub::Events channels = events_.channels;
    // Replaces the handler in the hub's copy, so channel failures pass through fail() and fall
    // silent once the transport is closed.
    channels.failure = [this](const char* text) { fail(text); };
    hub_ = std::make_unique<ChannelHub>(config_.label, std::move(channels));
    return true;
}

void PeerTransport::start() {
    if (closed_ || started_) return;
    started_ = true;
    if (!config_.offerer) return;  // the answerer waits for the offer
    hub_->createOwn(config_.reliability);
    if (!ice_->gather()) fail(invitationUnprepared);
}

void PeerTransport::setRemote(const std::string& sdp, bool offer) {
    if (closed_) return;
    auto description = SessionDescription::parse(sdp);
    // Exactly one remote description, of the kind our role expects, with a DTLS role we can take.
    bool valid = description && !remote_ && offer != config_.offerer;
    if (valid) {
        // Both ends must settle on opposite roles. An offer with actpass makes the answerer the
        // client, which it announces as active; the offerer reads active, leaves dtlsClient_ false
        // and becomes the server. An answer that still says actpass has chosen nothing and is
        // refused.
        auto setup = description->setup;
        if (offer) {
            dtlsClient_ = setup != DtlsSetup::active;  // actpass or passive: we start the handshake
        } else {
            valid = setup != DtlsSetup::actpass;
            dtlsClient_ = setup == DtlsSetup::passive;
        }
    }
    if (!valid) {
        fail(invitationInvalid);
        return;
    }
    remote_ = std::move(description);

    DtlsTransport::Events dtls;
    dtls.send = [this](ByteView datagram) { ice_->send(datagram); };
    dtls.connected = [this] { startSctp(); };
    dtls.received = [this](ByteView record) {
        if (sctp_) sctp_->receive(record);
    };
    dtls.failed = [this] { lost(); };
    dtls_ = DtlsTransport::create(certificate_, dtlsClient_ ? DtlsTransport::Role::client : DtlsTransport::Role::server,
                                  remote_->fingerprint, std::move(dtls));

    SctpTransport::Events sctp;
    sctp.send = [this](ByteView packet) {
        if (dtls_) dtls_->send(packet);
    };
    sctp.connected = [this] { sctpConnected(); };
    sctp.received = [this](std::uint16_t stream, std::uint32_t ppid, Bytes message) {
        hub_->received(stream, ppid, std::move(message));
    };
    sctp.streamReset = [this](std::uint16_t stream) { hub_->streamReset(stream); };
    sctp.sendable = [this] { hub_->sendable(); };
    sctp.failed = [this] { lost(); };
    sctp_ = SctpTransport::create(remote_->sctpPort, std::move(sctp));
    if (!dtls_ || !sctp_) {
        fail(offer ? answerUnprepared : invitationInvalid);
        return;
    }
    // The handshake needs both a DTLS session and a working ICE pair. Whichever comes second
    // starts it: here if ICE is already up, otherwise in iceConnected().
    if (iceUp_) dtls_->start();

    // The answerer starts gathering only now, and gathered() applies the remote side later. The
    // offerer began in start(), so it can apply the answer at once if gathering is done.
    if (offer) {
        if (!ice_->gather()) fail(answerUnprepared);
    } else {
        applyRemoteIce();
    }
}

void PeerTransport::send(const std::string& label, SharedBytes message) {
    if (closed_) return;
    hub_->send(label, std::move(message));
}

void PeerTransport::close() {
    if (closed_) return;
    // Set before the teardown, so events raised by a layer going down find the transport closed.
    // The layers then go from the top down, because each one sends its farewell through the one
    // beneath.
    closed_ = true;
    hub_.reset();
    sctp_.reset();  // aborts the association through DTLS while DTLS still runs
    if (dtls_) dtls_->shutdown();
    dtls_.reset();
    ice_.reset();
}

void PeerTransport::gathered() {
    if (closed_) return;
    applyRemoteIce();
    emitDescription();
}

void PeerTransport::applyRemoteIce() {
    // Called from both gathered() and setRemote(), since either may come last; it acts once, when
    // the remote description and the local candidates are both there.
    if (remoteIceApplied_ || !remote_ || !ice_->gatheringDone()) return;
    remoteIceApplied_ = true;
    if (!ice_->setRemote(remote_->iceUfrag, remote_->icePwd, remote_->candidates)) {
        fail(config_.offerer ? invitationInvalid : answerUnprepared);
    }
}

void PeerTransport::emitDescription() {
    SessionDescription local;
    local.sessionId = sessionId();
    // An answer repeats the offer's mid, so that both descriptions name the same media section.
    local.mid = config_.offerer || !remote_ ? "0" : remote_->mid;
    local.iceUfrag = ice_->localUfrag();
    local.icePwd = ice_->localPassword();
    local.fingerprint = certificate_->fingerprint();
    local.setup = config_.offerer ? DtlsSetup::actpass : (dtlsClient_ ? DtlsSetup::active : DtlsSetup::passive);
    local.sctpPort = SctpTransport::port;
    local.maxMessageSize = SessionDescription::largestMessage;
    local.largestPacket = SessionDescription::maximumPacket;
    local.candidates = chosen(ice_->localCandidates());
    // No credentials: the description is not available.
    std::string text = local.iceUfrag.empty() || local.icePwd.empty() ? std::string() : local.write();
    if (events_.description) events_.description(std::move(text));
}

void PeerTransport::iceConnected() {
    // iceUp_ stays set, so a repeated connected event does not start the handshake again.
    if (closed_ || iceUp_) return;
    iceUp_ = true;
    if (dtls_) dtls_->start();
}

void PeerTransport::sctpConnected() {
    if (closed_) return;
    hub_->connected(sctp_.get(), dtlsClient_, remote_->maxMessageSize);
    // With no pair reported, the route counts as direct.
    if (events_.route) events_.route(ice_->relayed().value_or(false));
}

// Packets as large as both the peer and the path take: on a direct path the
// route's MTU, elsewhere the size every path carries.
void PeerTransport::startSctp() {
    if (!sctp_) return;
    const auto datagram = ice_->directDatagramLimit();
    std::uint32_t size = SessionDescription::standardPacket;
    if (datagram && *datagram > DtlsTransport::recordOverhead) {
        const auto path = *datagram - DtlsTransport::recordOverhead;
        // Takes the smaller of what the path and the peer allow, then holds it between the two
        // constants. A path or peer below standardPacket therefore still gets standardPacket, and
        // one above maximumPacket gets maximumPacket.
        size = static_cast<std::uint32_t>(std::clamp<std::size_t>(
            std::min<std::size_t>(path, remote_->largestPacket), SessionDescription::standardPacket,
            SessionDescription::maximumPacket));
    }
    // A larger size can only come from the branch above, so past this return datagram is known to
    // hold a value.
    if (size == SessionDescription::standardPacket) {
        sctp_->start(size);
        return;
    }
    // A direct path, where the processors rather than the network set the
    // pace: records share datagrams where they fit, and the receiver
    // acknowledges every fourth packet instead of every second.
    dtls_->gatherRecords(std::min(*datagram, largestDatagram));
    sctp_->start(size, 4);
}

void PeerTransport::lost() {
    // A broken route can be noticed by ICE, DTLS and SCTP in turn; the first to report closes the
    // channels and raises the failure, and the others are ignored.
    if (routeLost_) return;
    routeLost_ = true;
    if (hub_) hub_->closeAll();
    fail(routeLost);
}

void PeerTransport::fail(const char* text) {
    // Only reports: the layers stay up until close() is called, and after that nothing more is
    // reported.
    if (closed_) return;
    if (events_.failure) events_.failure(text);
}

}  // namespace tessam::rtc
