/*
 * Runs the life of one internet link, from opening five peer lanes to closing them and reporting
 * the reason. Owner calls and peer reports are passed through later(), so their work reaches the
 * shared state as queued steps. Starting may first fetch relay servers, then creates and wires the
 * peers; the main lane's opening begins the approval stage, which the host ends with approve().
 * Failures that end the link and the owner's close both go through fail(), which sets closed_ so
 * that later steps do nothing.
 */
#include "internet/internet_link.h"

#include <atomic>
#include <stdexcept>

namespace tessam {

// The factories exist because the link hands out weak and shared pointers to itself, which works
// only when a shared_ptr owns it. The Private tag goes through make_shared to the constructor.
std::shared_ptr<InternetLink> InternetLink::createHost(InternetRoom room, InternetHostSecrets secrets,
                                                       InternetLinkSettings settings,
                                                       InternetLinkEnvironment environment) {
    return std::make_shared<InternetLink>(Private{}, Role::host, std::move(room), std::move(secrets),
                                          std::move(settings), std::move(environment));
}

std::shared_ptr<InternetLink> InternetLink::createGuest(InternetRoom room, InternetLinkSettings settings,
                                                        InternetLinkEnvironment environment) {
    // A guest has no host secrets, so code that reads secrets_ must test the role first.
    return std::make_shared<InternetLink>(Private{}, Role::guest, std::move(room), std::nullopt,
                                          std::move(settings), std::move(environment));
}

InternetLink::InternetLink(Private, Role role, InternetRoom room, std::optional<InternetHostSecrets> secrets,
                           InternetLinkSettings settings, InternetLinkEnvironment environment)
    : role_(role),
      queue_("tessam.internet.session"),
      name_(ApprovalHandshake::helloName(settings.name)),
      room_(std::move(room)),
      secrets_(std::move(secrets)),
      settings_(std::move(settings)),
      environment_(std::move(environment)),
      generation_(Uuid::random()),
      handshake_(role, room_.hostID),
      voiceEncoder_(true),
      programEncoder_(false),
      voiceDecoder_(true),
      programDecoder_(false) {
    // These collaborators are used later without a null test, so a link lacking one is refused at
    // construction.
    if (!settings_.rendezvous || !settings_.sealer || !environment_.clock || !environment_.scheduler ||
        !environment_.peers) {
        throw std::invalid_argument("InternetLink");
    }
    lastReceive_ = now();
}

InternetLink::~InternetLink() {
    // A started peer lives until it is closed; an owner that forgot to close
    // the link must not leave five connections running.
    for (auto& [lane, peer] : peers_) peer->close([] {});
}

// ---------------------------------------------------------------- operations

void InternetLink::start() {
    later([](InternetLink& link) { link.begin(); });
}

void InternetLink::approve() {
    later([](InternetLink& link) {
        // Approval counts only on the host, after the guest's hello, and once; an early call is
        // dropped, not remembered.
        if (link.role_ != Role::host || !link.handshake_.helloReceived() || link.approved_ || link.closed_) return;
        link.approved_ = true;
        link.enqueue(ApprovalHandshake::accepted(link.room_.hostID));
        link.finishApproval();
    });
}

void InternetLink::close() {
    later([](InternetLink& link) { link.fail(closedByOwnerReason); });
}

// ---------------------------------------------------------------- set-up

void InternetLink::begin() {
    // A repeated start, or a start after close, has no effect.
    if (closed_ || started_) return;
    started_ = true;
    if (!settings_.requestRelay) {
        startPeers(settings_.iceServers);
        return;
    }
    if (onStatus) onStatus(checkingRelay);
    requestRelay();
}

void InternetLink::requestRelay() {
    const bool host = role_ == Role::host;
    signal(
        host ? "relay-host" : "relay-guest", host ? secrets_->pilotKey : room_.guestToken, {},
        [this](const RendezvousResult::Reply& reply) {
            // A reply without relay servers ends the link just as a failed request does; it does
            // not fall back to the configured servers.
            if (!reply.relayServers) {
                fail(relayUnavailable);
                return;
            }
            auto servers = settings_.iceServers;
            servers.insert(servers.end(), reply.relayServers->begin(), reply.relayServers->end());
            startPeers(servers);
        },
        [this](int) { fail(relayUnavailable); });
}

void InternetLink::startPeers(const std::vector<std::string>& iceServers) {
    // A relay reply may arrive after the link closed, and a second run would replace live peers;
    // both stop here.
    if (closed_ || !peers_.empty()) return;
    for (auto lane : allRTCLanes) {
        std::shared_ptr<LanePeer> peer;
        try {
            peer = environment_.peers(role_ == Role::host, lane, iceServers, settings_.relayOnly);
        } catch (...) {
            // Peers made for earlier lanes are already in peers_, so if the third lane throws,
            // fail() closes the first two.
            fail(transportUnavailable);
            return;
        }
        peers_[lane] = peer;
        // The callbacks are set before start, so a report made while starting is not lost.
        wire(peer, lane);
        peer->start();
    }
    if (onStatus) onStatus(preparingRoutes);

    std::weak_ptr<InternetLink> weak = weak_from_this();
    const auto& timing = environment_.timing;
    timer_ = environment_.scheduler->every(queue_, timing.tick, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    if (role_ == Role::guest) {
        fetchOffer();
        // The host waits for a guest as long as its link stays up; a guest gives up.
        routeDeadline_ = environment_.scheduler->after(queue_, timing.routeDeadline, [weak] {
            auto self = weak.lock();
            // Once the main lane has opened, secureReady_ is set and a deadline that still fires
            // does nothing.
            if (self && !self->closed_ && !self->secureReady_) self->fail(noRoute);
        });
    }
}

// The link owns its peers and the peers own these callbacks; a strong pointer in them would form a
// cycle that keeps both alive.
void InternetLink::wire(const std::shared_ptr<LanePeer>& peer, RTCLane lane) {
    // A peer reports on its own queue; each report hops here holding the link weakly.
    std::weak_ptr<InternetLink> weak = weak_from_this();
    auto hop = [weak](auto work) {
        if (auto self = weak.lock()) self->later(std::move(work));
    };
    peer->onDescription = [hop, lane](std::string sdp, std::string) {
        hop([lane, sdp = std::move(sdp)](InternetLink& link) mutable { link.collect(lane, std::move(sdp)); });
    };
    peer->onOpen = [hop, lane](std::string) { hop([lane](InternetLink& link) { link.laneOpened(lane); }); };
    peer->onMessage = [hop, lane](std::string, SharedBytes message) {
        hop([lane, message = std::move(message)](InternetLink& link) { link.receive(lane, message); });
    };
    // The peer's own text is never shown: the lane's reaction replaces it.
    peer->onFailure = [hop, lane](std::string) { hop([lane](InternetLink& link) { link.laneFailed(lane); }); };
    peer->onBufferedLow = [hop, lane] { hop([lane](InternetLink& link) { link.pump(lane); }); };
    peer->onRoute = [hop, lane](bool relayed) {
        hop([lane, relayed](InternetLink& link) { link.routeReported(lane, relayed); });
    };
}

void InternetLink::routeReported(RTCLane lane, bool relayed) {
    // Five lanes may each report a route, but the status shown follows the main lane alone.
    if (lane != RTCLane::main || closed_) return;
    if (onStatus) onStatus(relayed ? relayedRoute : directRoute);
}

void InternetLink::laneOpened(RTCLane lane) {
    if (closed_) return;
    open_.insert(lane);
    // The first opening of the main lane starts approval, and the flag keeps a repeated report
    // from sending a second hello or starting another deadline.
    if (lane == RTCLane::main && !secureReady_) {
        secureReady_ = true;
        if (onSecureReady) onSecureReady();
        if (role_ == Role::guest) enqueue(ApprovalHandshake::hello(name_));
        std::weak_ptr<InternetLink> weak = weak_from_this();
        approvalDeadline_ = environment_.scheduler->after(queue_, environment_.timing.approvalDeadline, [weak] {
            auto self = weak.lock();
            // The deadline runs on both sides: a host that does not approve in time ends the link
            // as well.
            if (self && !self->closed_ && !self->approved_) self->fail(notAccepted);
        });
    }
    // A lane that opens after approval is announced here; one that opened earlier is announced by
    // finishApproval.
    if (approved_ && lane == RTCLane::files && onFileStatus) onFileStatus(true);
    if (approved_ && lane == RTCLane::voice && onVoiceStatus) onVoiceStatus(voiceSeparate);
    pump(lane);
}

void InternetLink::laneFailed(RTCLane lane) {
    if (closed_) return;
    open_.erase(lane);
    // Only the loss of the main lane ends the link. Without files, the queued files are dropped;
    // without video or programme, the owner just gets a status.
    switch (lane) {
        case RTCLane::files:
            if (onFileStatus) onFileStatus(false);
            queues_.dropFiles();
            break;
        case RTCLane::voice:
            // Voice now rides on the programme lane.
            if (onVoiceStatus) onVoiceStatus(voiceShared);
            // Voice that was waiting for its own lane can go out on the programme lane now, so
            // that lane is pumped at once.
            pump(RTCLane::program);
            break;
        case RTCLane::main:
            fail(connectionLost);
            break;
        case RTCLane::video:
        case RTCLane::program:
            if (onStatus) onStatus(mediaLaneLost);
            break;
    }
}

void InternetLink::finishApproval() {
    if (onApproved) onApproved();
    if (onFileStatus) onFileStatus(isOpen(RTCLane::files));
    // A voice lane not yet open is reported as shared for now; when it opens, laneOpened changes
    // the status to separate.
    if (onVoiceStatus) onVoiceStatus(isOpen(RTCLane::voice) ? voiceSeparate : voiceSharedUntilOpen);
}

// ---------------------------------------------------------------- teardown

void InternetLink::fail(const std::string& reason) {
    // The first reason wins: a close by the owner after a lost connection changes nothing and
    // reports nothing more.
    if (closed_) return;
    closed_ = true;
    approved_ = false;
    // Each of these handles may be empty, for instance when the link closes before it started or
    // on a host, which sets no route deadline.
    for (auto* work : {&timer_, &routeDeadline_, &approvalDeadline_, &pollWait_}) {
        if (*work) (*work)->cancel();
        work->reset();
    }
    // Moving the peers out breaks the link's hold on them while their completions hold the link,
    // and leaves nothing for the destructor to close again.
    auto peers = std::move(peers_);
    peers_.clear();
    open_.clear();
    sending_.clear();
    queues_.clear();
    if (onStatus) onStatus(reason);

    // The reason is final only once every peer has let go of its connection.
    // The completions keep the link alive: a link that ended reports it once.
    auto self = shared_from_this();
    auto finish = [self, reason] {
        // The last completion may run on a peer's own queue, so the final report is posted to the
        // link's queue.
        self->queue_.post([self, reason] {
            if (self->onClosedReason) self->onClosedReason(reason);
        });
    };
    // With no peers, as after a close before start, no completion would ever call finish.
    if (peers.empty()) {
        finish();
        return;
    }
    // The count is set in full before the first close, so a peer that completes at once cannot end
    // the wait early. It is atomic because completions may run on different queues.
    auto remaining = std::make_shared<std::atomic<std::size_t>>(peers.size());
    for (auto& [lane, peer] : peers) {
        peer->close([remaining, finish] {
            // fetch_sub returns the value before the subtraction: five peers see 5, 4, 3, 2 and 1,
            // and the one that sees 1 is the last.
            if (remaining->fetch_sub(1) == 1) finish();
        });
    }
}

}  // namespace tessam
