#pragma once

#include <memory>
#include <string>

#include "desktop/network_internet_link_factory.h"
#include "support/rendezvous_service.h"
#include "support/two_computers.h"

namespace tessam::test {

// Two computers in one process that call each other over real internet links:
// five peer connections each on 127.0.0.1, meeting through the test
// rendezvous service over HTTPS. Both have imported the settings file
// (internet mode, the service, a pilot key, the relay flag) and wait in a room
// of their own. Media as TwoComputers sets them up.
struct InternetComputers {
    static std::string pilotKey();

    explicit InternetComputers(std::shared_ptr<ScreenService> screens, const std::string& pulseServer = {});

    // Starts both controllers; false when they are not both available by
    // internet in time.
    bool start(double seconds = 60);
    // The relay the service hands out; the settings file then asks for it.
    void offerRelay(const RelayConfiguration& relay);

    RendezvousService service{pilotKey()};
    TwoComputers computers;
    ControllerRig& host = computers.host;
    ControllerRig& guest = computers.guest;
    NetworkInternetLinkFactory::Options options;

private:
    bool relayEnabled_ = false;
};

}  // namespace tessam::test
