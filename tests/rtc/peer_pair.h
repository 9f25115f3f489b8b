/*
 * Lets a test on its own thread drive real peers whose callbacks arrive elsewhere. Each callback
 * is recorded in a locked log, which the test waits on or copies. In a pair, a description also
 * goes from one peer's callback through `forward` to the other's `setRemote`, which is how offer
 * and answer are exchanged. Callbacks and forwarding are set up before the peers start, and each
 * peer is closed, and the close waited for, before its log is destroyed.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/observed.h"
#include "rtc/rtc_peer.h"
#include "rtc/test_options.h"

namespace tessam::test {

// Everything one peer reported, and whether anything came after its close.
struct PeerLog {
    std::vector<std::string> descriptions;
    std::vector<std::string> opened;
    std::vector<std::string> failures;
    std::vector<std::pair<std::string, SharedBytes>> messages;
    std::vector<bool> routes;
    int bufferedLow = 0;
    bool closeCompleted = false;
    // Callbacks that still came once the close had completed.
    int afterClose = 0;
};

// A peer whose callbacks write into a log.
class LoggedPeer {
public:
    // Creates the peer and sets its callbacks but does not start it, so the owner can still set
    // `forward` first.
    LoggedPeer(bool offerer, RTCLane lane, std::vector<std::string> iceServers = {}, bool relayOnly = false)
        : peer_(RTCPeer::create(offerer, lane, iceServers, relayOnly)) {
        auto& log = log_;
        // Every callback writes through this. The check for a completed close and the change
        // itself happen under one lock, so a late callback cannot be missed.
        auto note = [&log](std::function<void(PeerLog&)> change) {
            log.change([&](PeerLog& l) {
                if (l.closeCompleted) ++l.afterClose;
                change(l);
            });
        };
        peer_->onDescription = [note, this](std::string sdp, std::string type) {
            EXPECT_EQ(type, peer_->offerer() ? "offer" : "answer");
            note([&](PeerLog& l) { l.descriptions.push_back(sdp); });
            // Called after the log's lock is released, so whatever the other peer does with the
            // description cannot block on this log.
            if (forward) forward(sdp, type);
        };
        peer_->onOpen = [note](std::string label) { note([&](PeerLog& l) { l.opened.push_back(label); }); };
        peer_->onFailure = [note](std::string text) { note([&](PeerLog& l) { l.failures.push_back(text); }); };
        peer_->onMessage = [note](std::string label, SharedBytes message) {
            note([&](PeerLog& l) { l.messages.emplace_back(label, message); });
        };
        peer_->onRoute = [note](bool relayed) { note([&](PeerLog& l) { l.routes.push_back(relayed); }); };
        peer_->onBufferedLow = [note] { note([&](PeerLog& l) { ++l.bufferedLow; }); };
    }
    ~LoggedPeer() { close(); }

    RTCPeer& operator*() { return *peer_; }
    RTCPeer* operator->() { return peer_.get(); }

    PeerLog log() { return log_.snapshot(); }
    bool waitFor(const std::function<bool(const PeerLog&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return log_.waitFor(condition, limit);
    }
    bool waitOpen() {
        // A failure ends the wait as well, so a connection that cannot open is reported at once
        // and not after the 20 s limit.
        return waitFor([](const PeerLog& l) { return !l.opened.empty() || !l.failures.empty(); }) &&
               !log().opened.empty();
    }
    // Synchronous send; false when the peer refused it.
    bool send(const SharedBytes& message, std::int64_t limit = 1 << 30) {
        std::promise<bool> done;
        peer_->send(message, std::string(channelLabel(peer_->lane())), limit, [&](bool ok) { done.set_value(ok); });
        // Blocks until the peer answers, so it must not be called on the thread that runs the
        // peer's callbacks.
        return done.get_future().get();
    }
    // Sends, waiting while the channel's buffer is full.
    bool sendWhenRoom(const SharedBytes& message, std::int64_t limit = 4'000'000) {
        // With 1 ms between tries, this gives up after at least 20 s.
        for (int i = 0; i < 20'000; ++i) {
            if (send(message, limit)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void close() {
        // A test may close early; the destructor's call then does nothing.
        if (closed_) return;
        closed_ = true;
        std::promise<void> done;
        peer_->close([&] {
            // Marked before the waiting thread is released, so any callback after `close` returns
            // counts as late.
            log_.change([](PeerLog& l) { l.closeCompleted = true; });
            done.set_value();
        });
        done.get_future().wait();
    }

    // Where this peer's descriptions go.
    std::function<void(std::string sdp, std::string type)> forward;

private:
    // Declared before the peer, so that it is destroyed after it.
    Observed<PeerLog> log_;
    std::shared_ptr<RTCPeer> peer_;
    bool closed_ = false;
};

// An offerer and an answerer of one lane whose descriptions reach each
// other, through `tamper` if given.
class PeerPair {
public:
    using Tamper = std::function<std::string(std::string sdp)>;
    struct Options {
        Tamper tamperOffer;
        Tamper tamperAnswer;
        // Left empty, the answerer uses the offerer's lane.
        std::optional<RTCLane> answererLane;  // another lane than the offerer's
        std::vector<std::string> iceServers;
        bool relayOnly = false;
    };

    explicit PeerPair(RTCLane lane) : PeerPair(lane, Options()) {}
    PeerPair(RTCLane lane, Options options)
        : offerer(true, lane, options.iceServers, options.relayOnly),
          answerer(false, options.answererLane.value_or(lane), options.iceServers, options.relayOnly) {
        // The function keeps its own copy of `tamper`, since `options` ends with the constructor.
        // Without one, the description passes unchanged.
        offerer.forward = [this, tamper = options.tamperOffer](std::string sdp, std::string type) {
            answerer->setRemote(tamper ? tamper(sdp) : sdp, type);
        };
        answerer.forward = [this, tamper = options.tamperAnswer](std::string sdp, std::string type) {
            offerer->setRemote(tamper ? tamper(sdp) : sdp, type);
        };
        // The answerer starts first, so the offer cannot arrive before its start was called.
        answerer->start();
        offerer->start();
    }

    LoggedPeer offerer;
    LoggedPeer answerer;
};

// Two peers of one process meet on loopback only.
inline void useLoopback() { rtc::TestOptions::process().localAddresses = {"127.0.0.1"}; }

}  // namespace tessam::test
