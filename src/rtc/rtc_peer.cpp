/*
 * Bridges two threads: the serial queue, where the peer's state and the owner's callbacks live,
 * and the network thread, where the transport works. Calls are posted to the queue, checked there
 * and passed on to the thread. Events take the way back through onQueue, which drops them once the
 * peer is closed or gone. closed_, channels_, opened_ and retained_ are touched only on the queue
 * and so need no lock.
 */
#include "rtc/rtc_peer.h"

#include "rtc/channel_gauge.h"
#include "rtc/ice_server.h"
#include "rtc/network_thread.h"
#include "rtc/peer_transport.h"
#include "rtc/test_options.h"

namespace tessam {

using rtc::NetworkThread;
using rtc::PeerTransport;

template <typename F>
void RTCPeer::onQueue(const std::weak_ptr<RTCPeer>& weak, const SerialQueue& queue, F work) {
    // The peer is looked up when the work runs, not when it is posted, so an event already waiting
    // when close runs is dropped. The strong reference then keeps the peer alive until the work
    // returns.
    queue.post([weak, work = std::move(work)]() mutable {
        auto self = weak.lock();
        if (self && !self->closed_) work(*self);
    });
}

std::shared_ptr<RTCPeer> RTCPeer::create(bool offerer, Lane lane, const std::vector<std::string>& iceServers,
                                         bool relayOnly) {
    PeerTransport::Config config;
    config.offerer = offerer;
    config.label = std::string(channelLabel(lane));
    config.reliability = laneReliability(lane);
    config.relayOnly = relayOnly;
    config.localAddresses = rtc::TestOptions::process().localAddresses;
    for (const auto& url : iceServers) {
        rtc::IceServer server;
        switch (rtc::IceServer::parse(url, server)) {
        case rtc::IceServer::Result::server: config.servers.push_back(std::move(server)); break;
        case rtc::IceServer::Result::ignored: break;
        // Thrown before any peer or transport exists, so nothing has to be undone.
        case rtc::IceServer::Result::invalid: throw RTCError(RTCError::invalidServer);
        }
    }

    auto peer = std::make_shared<RTCPeer>(Private{}, offerer, lane);
    // The events hold a weak pointer, since the peer owns the transport that receives them and a
    // strong one would be a cycle. They carry their own copy of the queue, so posting does not
    // need the peer.
    std::weak_ptr<RTCPeer> weak = peer;
    const SerialQueue queue = peer->queue_;
    PeerTransport::Events events;
    events.description = [weak, queue](std::string sdp) {
        onQueue(weak, queue, [sdp = std::move(sdp)](RTCPeer& self) mutable { self.describe(std::move(sdp)); });
    };
    // Only the pointer crosses to the queue, so the text must outlive the hop, as string constants
    // do.
    events.failure = [weak, queue](const char* text) {
        onQueue(weak, queue, [text](RTCPeer& self) {
            if (self.onFailure) self.onFailure(text);
        });
    };
    events.route = [weak, queue](bool relayed) {
        onQueue(weak, queue, [relayed](RTCPeer& self) {
            if (self.onRoute) self.onRoute(relayed);
        });
    };
    events.channels.attached = [weak, queue](const std::string& label, std::shared_ptr<rtc::ChannelGauge> gauge) {
        onQueue(weak, queue, [label, gauge](RTCPeer& self) { self.attach(label, gauge); });
    };
    events.channels.opened = [weak, queue](const std::string& label) {
        onQueue(weak, queue, [label](RTCPeer& self) { self.markOpen(label); });
    };
    events.channels.message = [weak, queue](const std::string& label, Bytes message) {
        onQueue(weak, queue, [label, message = SharedBytes(std::move(message))](RTCPeer& self) {
            // A channel no longer attached gets nothing.
            if (self.channels_.count(label) && self.onMessage) self.onMessage(label, message);
        });
    };
    events.channels.bufferedLow = [weak, queue] {
        onQueue(weak, queue, [](RTCPeer& self) {
            if (self.onBufferedLow) self.onBufferedLow();
        });
    };

    // The work borrows these locals and the next line reads its result, so this depends on run
    // returning only after the work is done.
    peer->thread_.run([&] { peer->transport_ = PeerTransport::create(std::move(config), std::move(events)); });
    if (!peer->transport_) throw RTCError(RTCError::setUpFailed);
    return peer;
}

RTCPeer::RTCPeer(Private, bool offerer, Lane lane)
    : offerer_(offerer), lane_(lane), queue_("tessam.internet.peer"), thread_(NetworkThread::next()) {}

// A started peer holds itself in retained_ and gets here only after close has emptied transport_,
// so the post below serves peers that were never started.
RTCPeer::~RTCPeer() {
    // A peer that was never closed still lets the network thread end its transport.
    if (transport_) thread_.post([transport = std::move(transport_)] { transport->close(); });
}

void RTCPeer::start() {
    queue_.post([self = shared_from_this()] {
        if (self->closed_ || self->retained_) return;  // at most once
        // A deliberate cycle that close breaks; it also marks the peer as started.
        self->retained_ = self;
        self->thread_.post([transport = self->transport_] { transport->start(); });
    });
}

void RTCPeer::setRemote(std::string sdp, std::string type) {
    queue_.post([self = shared_from_this(), sdp = std::move(sdp), type = std::move(type)] {
        if (self->closed_ || sdp.size() >= maximumDescription || (type != "offer" && type != "answer")) return;
        self->thread_.post([transport = self->transport_, sdp, offer = type == "offer"] {
            transport->setRemote(sdp, offer);
        });
    });
}

void RTCPeer::send(SharedBytes message, std::string label, std::int64_t limit, std::function<void(bool)> completion) {
    queue_.post([self = shared_from_this(), message = std::move(message), label = std::move(label), limit,
                 completion = std::move(completion)] {
        bool accepted = false;
        // A closed peer is treated like an unknown label, so the completion still runs, with
        // false.
        auto it = self->closed_ ? self->channels_.end() : self->channels_.find(label);
        if (it != self->channels_.end()) {
            auto& gauge = *it->second;
            const auto size = message.size();
            const auto peerLimit = gauge.maxMessageSize.load();
            // The limit is compared with what is held before this message: with a limit of 1,000
            // and 999 bytes held, a message of 5,000 bytes is still taken. A peerLimit of 0 sets
            // no limit.
            accepted = gauge.open && gauge.buffered() < limit && size >= 1 && size <= largestMessage &&
                       (peerLimit == 0 || size <= peerLimit);
            if (accepted) {
                // Counted before the hop, while the network thread has not yet seen the message.
                gauge.inTransit += static_cast<std::int64_t>(size);
                self->thread_.post([transport = self->transport_, label, message] {
                    transport->send(label, message);
                });
            }
        }
        if (completion) completion(accepted);
    });
}

void RTCPeer::close(std::function<void()> completion) {
    queue_.post([self = shared_from_this(), completion = std::move(completion)] {
        if (!self->closed_) {
            self->closed_ = true;
            self->channels_.clear();
            // Moving the pointer out leaves transport_ null, so neither a second close nor the
            // destructor closes the transport again.
            self->thread_.post([transport = std::move(self->transport_)] { transport->close(); });
            self->retained_.reset();
        }
        if (completion) completion();
    });
}

void RTCPeer::attach(const std::string& label, std::shared_ptr<rtc::ChannelGauge> gauge) {
    channels_[label] = std::move(gauge);
    // The channel may have opened before its gauge got here; markOpen makes sure that this and the
    // opened event together give one onOpen.
    if (channels_[label]->open) markOpen(label);
}

void RTCPeer::markOpen(const std::string& label) {
    if (opened_.insert(label).second && onOpen) onOpen(label);
}

void RTCPeer::describe(std::string sdp) {
    // 65,535 bytes pass; 65,536 or none become a failure, so the owner is not left waiting for a
    // description.
    if (sdp.empty() || sdp.size() >= maximumDescription) {
        if (onFailure) onFailure(descriptionUnavailable);
        return;
    }
    if (onDescription) onDescription(std::move(sdp), offerer_ ? "offer" : "answer");
}

}  // namespace tessam
