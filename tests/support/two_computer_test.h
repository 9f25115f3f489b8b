#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "support/controller_rig.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"

namespace tessam::test {

// What the tests of two computers in one process share: the private X and
// PulseAudio servers, the pair of controllers (`Computers` is TwoComputers or
// InternetComputers), the accessors, and both sessions ended at the close.
template <typename Computers>
class TwoComputerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (computers_) endBothControllers(host(), guest());
    }

    ControllerRig& host() { return computers_->host; }
    ControllerRig& guest() { return computers_->guest; }
    Tessam& h() { return *host().tessam; }
    Tessam& g() { return *guest().tessam; }
    // Runs both controllers (they share one main queue) until `done` holds.
    bool waitFor(const std::function<bool()>& done, double seconds = 30) { return host().waitFor(done, seconds); }

    // Starts the host with services of its own, then the guest, and waits until both listen.
    void startWithHostServices(const std::function<void(TessamServices&)>& adjust) {
        auto services = host().services();
        adjust(services);
        if (::testing::Test::HasFatalFailure()) return;
        host().tessam = Tessam::create(std::move(services));
        guest().start();
        ASSERT_TRUE(waitFor([&] { return h().available() && g().available(); }));
    }

    // The guest calls `target`, the host accepts, and both are connected.
    void callAndAccept(const QString& target, double seconds = 30) {
        g().setTarget(target);
        g().call();
        ASSERT_TRUE(waitFor([&] { return h().requestPending(); }, seconds))
            << str(g().status()) << " / " << str(h().status());
        h().accept();
        ASSERT_TRUE(waitFor([&] { return h().connected() && g().connected(); }, seconds));
    }

    std::unique_ptr<PrivateXServer> x_;
    std::unique_ptr<PrivatePulseServer> pulse_;
    std::unique_ptr<Computers> computers_;
};

}  // namespace tessam::test
