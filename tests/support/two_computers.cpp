/*
 * Joins two controller rigs in one process through a shared fake discovery, a real LAN link
 * factory for each, and a single main queue. The guest's queue is replaced before anything is
 * shared, because share() copies the rig's queue into the display catalog and the screen source
 * factory.
 */
#include "support/two_computers.h"

#include "desktop/media_receiver_playout.h"
#include "desktop/network_lan_link_factory.h"
#include "desktop/screen_display_catalog.h"
#include "desktop/screen_source_capture.h"
#include "media/media_receiver.h"
#include "media/screen_source.h"
#include "platform/pulse/pulse_system_sound_capturer.h"

namespace tessam::test {

TwoComputers::TwoComputers(std::shared_ptr<ScreenService> screens, const std::string& pulseServer) {
    for (auto* rig : {&host, &guest}) {
        rig->discovery = discovery;
        LANLinkEnvironment environment;
        environment.discovery = discovery;
        rig->realLinks = std::make_shared<NetworkLanLinkFactory>(environment);
        rig->addresses = {{"test0", "127.0.0.1", true, false, true, false, true}};
    }
    guest.queue = host.queue;  // one main thread for both
    share(host, std::move(screens), pulseServer);
}

void TwoComputers::letGuestShare(std::shared_ptr<ScreenService> screens, const std::string& pulseServer) {
    share(guest, std::move(screens), pulseServer);
}

void TwoComputers::share(ControllerRig& rig, std::shared_ptr<ScreenService> screens, const std::string& pulseServer) {
    rig.realDisplays = std::make_shared<ScreenDisplayCatalog>(screens, rig.queue, [] { return true; });
    // Captures by value, so the factory can be called long after share() has returned. Each call
    // builds a new screen source with its own sound capturer.
    rig.realScreenSources = [screens, pulseServer, queue = rig.queue]() -> std::shared_ptr<ScreenCapture> {
        return ScreenSourceCapture::create(ScreenSource::create(screens, PulseSystemSoundCapturer::create(pulseServer)),
                                           queue);
    };
}

std::shared_ptr<MediaReceiverPort> TwoComputers::playout(std::function<std::shared_ptr<AudioPlayer>()> makePlayer) {
    MediaReceiverEnvironment environment;
    environment.makePlayer = std::move(makePlayer);
    return MediaReceiverPlayout::create(MediaReceiver::create(std::move(environment)));
}

bool TwoComputers::start(double seconds) {
    // Both are started before the wait. Waiting through the host is enough, since the guest's work
    // runs on the same queue.
    auto& h = host.start();
    auto& g = guest.start();
    return host.waitFor([&] { return h.available() && g.available(); }, seconds);
}

}  // namespace tessam::test
