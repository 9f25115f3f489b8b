/*
 * Creates the link, takes its owner's calls and tears it down. The operations are posted to one
 * serial queue, where they read and change the link's state without locks; each posted closure
 * holds a shared pointer, so the link outlives the work it has accepted. A connection's end goes
 * through endConnection(), which either drops that connection and keeps a host listening, or calls
 * fail(), which is final.
 */
#include "lan/lan_link.h"

#include <openssl/crypto.h>

#include "lan/lan_listener.h"
#include "lan/peer_address.h"
#include "lan/pending_callers.h"
#include "lan/psk_tls.h"

namespace tessam {

// ---------------------------------------------------------------- creation

std::shared_ptr<LANLink> LANLink::create(Role role, Bytes secret, std::string name,
                                         std::optional<std::string> serviceName, std::string hostID, LANLinkKind kind,
                                         LANLinkEnvironment environment) {
    // The link has to live in a shared_ptr, because the operations post closures made with
    // shared_from_this().
    return std::make_shared<LANLink>(Private{}, role, std::move(secret), std::move(name), std::move(serviceName),
                                     std::move(hostID), kind, std::move(environment));
}

// The handshake reads the member hostID_, not the parameter that was moved from, so hostID_ must
// be declared before handshake_. An empty host ID is passed on as none, and a missing clock or
// scheduler is replaced by the shared one.
LANLink::LANLink(Private, Role role, Bytes secret, std::string name, std::optional<std::string> serviceName,
                 std::string hostID, LANLinkKind kind, LANLinkEnvironment environment)
    : role_(role),
      queue_("tessam.lan.link"),
      secret_(std::move(secret)),
      name_(ApprovalHandshake::helloName(name)),
      serviceName_(std::move(serviceName)),
      hostID_(std::move(hostID)),
      kind_(kind),
      environment_(std::move(environment)),
      handshake_(role, hostID_.empty() ? std::nullopt : std::optional<std::string>(hostID_)),
      attempt_(Uuid::random()) {
    if (!environment_.clock) environment_.clock = SystemClock::shared();
    if (!environment_.scheduler) environment_.scheduler = QueueTimerScheduler::shared();
}

LANLink::~LANLink() {
    // OPENSSL_cleanse is used because the compiler may drop an ordinary overwrite of memory that
    // is about to be freed.
    if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
    // Whatever still runs is stopped on the queue that owns it.
    queue_.post([connection = std::move(connection_), callers = std::move(callers_), listener = std::move(listener_),
                 timers = std::vector<std::shared_ptr<ScheduledWork>>{timer_, tlsDeadline_, approvalDeadline_, retryTimer_,
                                                                   voice_.setupTimer, files_.setupTimer}] {
        if (connection) connection->cancel();
        if (callers) callers->clear();
        if (listener) listener->cancel();
        for (auto& timer : timers) {
            if (timer) timer->cancel();
        }
    });
    if (voice_.link) voice_.link->close();
    if (files_.link) files_.link->close();
}

// The secret is the same for both sides; only the TLS role differs.
std::shared_ptr<PskTls> LANLink::tls(bool server) const {
    return PskTls::make(server ? PskTls::Side::server : PskTls::Side::client, secret_);
}

// ---------------------------------------------------------------- operations

void LANLink::listen(std::uint16_t port) {
    queue_.post([self = shared_from_this(), port] { self->startListening(port); });
}

void LANLink::connect(const std::string& host, std::uint16_t port) {
    queue_.post([self = shared_from_this(), host, port] { self->connectTo(host, port); });
}

void LANLink::connect(const NetworkEndpoint& endpoint) {
    queue_.post([self = shared_from_this(), endpoint] { self->connectTo(endpoint); });
}

void LANLink::approve() {
    queue_.post([self = shared_from_this()] {
        // Approval counts only on a host, after the caller's hello, once, and before the link has
        // closed; any other call does nothing.
        if (self->role_ != Role::host || !self->handshake_.helloReceived() || self->approved_ || self->closed_) return;
        self->approved_ = true;
        // Only one caller is admitted, so listening ends here. Without a listener, endConnection()
        // treats every later failure as final.
        if (self->listener_) self->listener_->cancel();
        self->listener_.reset();
        self->enqueue(ApprovalHandshake::accepted(self->hostID_));
        if (self->onApproved) self->onApproved();
    });
}

void LANLink::send(Packet packet) {
    queue_.post([self = shared_from_this(), packet = std::move(packet)] { self->sendNow(packet); });
}

void LANLink::sendFile(Packet packet) {
    queue_.post([self = shared_from_this(), packet = std::move(packet)] {
        // A file packet that comes before approval or before the file link is ready is dropped,
        // not queued, and the caller is not told.
        if (!self->approved_ || self->closed_ || !self->files_.ready || !self->files_.link) return;
        self->files_.link->send(packet);
    });
}

// Closing takes its turn on the queue, so operations posted earlier run first. Packets still
// waiting in outgoing_ at that point are discarded by fail().
void LANLink::close() {
    queue_.post([self = shared_from_this()] { self->fail(SessionLink::closedByOwnerReason); });
}

void LANLink::enableScreenSwitching() {
    queue_.post([self = shared_from_this()] {
        // A call before approval has no lasting effect and must be repeated afterwards.
        if (self->approved_) self->screenSwitchingEnabled_ = true;
    });
}

void LANLink::discardPendingProgramVideo() {
    queue_.post([self = shared_from_this()] {
        self->outgoing_.discardProgramVideo();
        // Called after the discard, so the owner sees the queue without the old program video.
        if (self->onVideoBackpressure) self->onVideoBackpressure();
    });
}

// ---------------------------------------------------------------- teardown

// A host that is still waiting for its caller's `hello` keeps listening when
// a connection fails: a port scan, a stale key or a caller that gives up must
// not make the host unreachable. Every other failure ends the link.
void LANLink::endConnection(const std::string& reason) {
    if (role_ == Role::host && listener_ && !handshake_.helloReceived() && !approved_ && !closed_) {
        dropConnection(reason);
    } else {
        fail(reason);
    }
}

// Returns the host to the state before a connection, leaving the listener and the closed_ flag
// alone. onClosed is not called, because the link lives on.
void LANLink::dropConnection(const std::string& reason) {
    if (connection_) connection_->cancel();
    connection_.reset();
    for (auto* timer : {&timer_, &tlsDeadline_, &approvalDeadline_}) {
        if (*timer) (*timer)->cancel();
        timer->reset();
    }
    attempt_ = Uuid::random();
    // A fresh parser, so that half a packet from the old connection is not joined to the first
    // bytes of the next one. The send queue is emptied for the same reason: its packets were meant
    // for the old peer.
    parser_ = PacketParser();
    tlsReady_ = false;
    sending_ = false;
    outgoing_ = LiveSendQueue();
    rate_.reset();
    if (onStatus) onStatus(reason);
}

// Ends the link once and for all; the first reason wins and later calls return at once.
void LANLink::fail(const std::string& reason) {
    if (closed_) return;
    // Set before anything is torn down, so a callback or a close that leads back here finds the
    // link already closed.
    closed_ = true;
    approved_ = false;
    for (auto* sideLink : {&voice_, &files_}) {
        if (sideLink->link) sideLink->link->close();
        sideLink->link.reset();
        sideLink->ready = false;
        if (sideLink->setupTimer) sideLink->setupTimer->cancel();
    }
    for (auto* timer : {&timer_, &tlsDeadline_, &approvalDeadline_, &retryTimer_}) {
        if (*timer) (*timer)->cancel();
        timer->reset();
    }
    if (connection_) connection_->cancel();
    connection_.reset();
    if (callers_) callers_->clear();
    if (listener_) listener_->cancel();
    listener_.reset();
    outgoing_ = LiveSendQueue();
    // The owner hears of it last, when connections, timers and listener are gone: first the
    // status, then the reason, then the plain close.
    if (onStatus) onStatus(reason);
    if (onClosedReason) onClosedReason(reason);
    if (onClosed) onClosed();
}

bool LANLink::isPrivatePeer(const NetworkEndpoint& endpoint) { return PeerAddress::isPrivate(endpoint); }

}  // namespace tessam
