#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/crypto.h>

#include "internet/fake_rendezvous.h"
#include "internet/internet_link.h"
#include "internet/internet_link_recorder.h"
#include "support/manual_queue_scheduler.h"
#include "rtc/test_options.h"

namespace tessam::test {

inline InternetRoom testRoom() { return {"123456789012", "guest-token-secret", "ulk2://room-of-the-test"}; }
inline InternetHostSecrets testSecrets() { return {"owner-token-secret", "pilot-key-secret"}; }

// One side of an internet call: its link, what it reported, and its own clock
// and timers, which move only when the test says so.
struct InternetSide {
    std::shared_ptr<ManualQueueScheduler> scheduler = std::make_shared<ManualQueueScheduler>();
    std::shared_ptr<InternetLink> link;
    std::unique_ptr<InternetLinkRecorder> recorder;

    InternetLinkRecorder& operator*() { return *recorder; }
    InternetLinkRecorder* operator->() { return recorder.get(); }
    void adopt(std::shared_ptr<InternetLink> made) {
        link = std::move(made);
        recorder = std::make_unique<InternetLinkRecorder>(link);
    }
    // Everything the link was told so far has run, including the few hops
    // back to its queue that each step may post (rendezvous replies, peers).
    void settle() const {
        for (int i = 0; i < 8; ++i) link->queue().drain();
    }
    void advance(double seconds) const {
        settle();  // work the link has yet to schedule is part of "now"
        scheduler->advance(seconds);
        settle();
    }
    InternetLinkEnvironment environment(LanePeerFactory peers = rtcLanePeers()) const {
        InternetLinkEnvironment environment;
        environment.clock = scheduler->clock();
        environment.scheduler = scheduler;
        environment.peers = std::move(peers);
        return environment;
    }
};

// A room on an in-process rendezvous service, and the links that meet there.
class InternetRoomFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtc::TestOptions::process().localAddresses = {"127.0.0.1"};
        // OpenSSL's one-time set-up keeps per-thread state on the thread that
        // runs it and frees it only for the main thread; the links make their
        // peers on pool threads, which end at exit, so it runs here first.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    }

    void TearDown() override {
        // A link that was not closed by its test ends here, so no peer outlives it.
        for (auto* side : {&host, &guest}) {
            if (!side->link) continue;
            side->link->close();
            side->recorder->waitForClosed();
        }
    }

    InternetLinkSettings settings(std::string name) const {
        InternetLinkSettings result;
        result.name = std::move(name);
        result.rendezvous = rendezvous;
        result.sealer = sealer;
        return result;
    }
    void makeHost(LanePeerFactory peers = rtcLanePeers(), InternetLinkSettings hostSettings = {}) {
        if (!hostSettings.rendezvous) hostSettings = settings("Ana");
        host.adopt(InternetLink::createHost(room, secrets, hostSettings, host.environment(std::move(peers))));
    }
    void makeGuest(LanePeerFactory peers = rtcLanePeers(), InternetLinkSettings guestSettings = {}) {
        if (!guestSettings.rendezvous) guestSettings = settings("Bruno");
        guest.adopt(InternetLink::createGuest(room, guestSettings, guest.environment(std::move(peers))));
    }

    InternetRoom room = testRoom();
    InternetHostSecrets secrets = testSecrets();
    std::shared_ptr<FakeRendezvous> rendezvous = std::make_shared<FakeRendezvous>(room, secrets);
    std::shared_ptr<FakeSealer> sealer = std::make_shared<FakeSealer>(room.hostID);
    InternetSide host;
    InternetSide guest;
};

}  // namespace tessam::test
