#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controller/media_receiver_port.h"
#include "media/devices/audio_player.h"
#include "media/devices/screen_service.h"
#include "support/controller_rig.h"
#include "support/fake_discovery.h"

namespace tessam::test {

// Two computers in one process: controllers on one main queue that find and
// call each other over real LAN links on 127.0.0.1. The host shares `screens`
// with the system sound of the PulseAudio server `pulseServer` (the default
// one when empty). Each side plays what it receives through `realReceivers`,
// which the test sets, usually to playout().
struct TwoComputers {
    explicit TwoComputers(std::shared_ptr<ScreenService> screens, const std::string& pulseServer = {});

    // The application's own play-out, with sound going to what `makePlayer` makes.
    static std::shared_ptr<MediaReceiverPort> playout(std::function<std::shared_ptr<AudioPlayer>()> makePlayer);

    // Starts both controllers; false when they do not both listen in time.
    bool start(double seconds = 30);

    // The guest can share `screens` too, as it does once the two swap roles.
    void letGuestShare(std::shared_ptr<ScreenService> screens, const std::string& pulseServer = {});

    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    ControllerRig host{"11111111-1111-4111-8111-111111111111"};
    ControllerRig guest{"22222222-2222-4222-8222-222222222222"};

private:
    static void share(ControllerRig& rig, std::shared_ptr<ScreenService> screens, const std::string& pulseServer);
};

}  // namespace tessam::test
