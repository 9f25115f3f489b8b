#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support/two_computers.h"

namespace tessam::test {

// Two controllers over real LAN links on 127.0.0.1, with a session whose
// file lane is ready on both sides; only files travel (the controllers'
// own scripted screens). `addServices` gives each side more services first.
class LanSession : public ::testing::Test {
protected:
    LanSession() {
        host.realDisplays.reset();
        host.realScreenSources = nullptr;
    }

    void connect(const std::function<void(ControllerRig&, TessamServices&)>& addServices = {}) {
        for (auto* rig : {&host, &guest}) {
            auto services = rig->services();
            if (addServices) addServices(*rig, services);
            rig->tessam = Tessam::create(services);
        }
        ASSERT_TRUE(waitFor([&] { return h().available() && g().available(); }));
        g().setTarget(h().shareText());
        g().call();
        ASSERT_TRUE(waitFor([&] { return h().requestPending(); }));
        h().accept();
        ASSERT_TRUE(waitFor([&] { return h().files()->ready() && g().files()->ready(); }));
    }

    Tessam& h() { return *host.tessam; }
    Tessam& g() { return *guest.tessam; }
    // Pumps the shared main thread and lets the models' timers (the sender's
    // pace) follow the real time.
    bool waitFor(const std::function<bool()>& done, double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (host.queue->runUntil(done, 0.002)) return true;
            host.timer->advance(0.002);
            guest.timer->advance(0.002);
        }
        return done();
    }

    TwoComputers computers{nullptr};
    ControllerRig& host = computers.host;
    ControllerRig& guest = computers.guest;
};

}  // namespace tessam::test
