/*
 * Brings two controllers in one process to the point where both can be called over internet links.
 * The constructor prepares loopback and signaling, and start() creates the controllers, imports
 * their settings and waits. offerRelay() must come before start(), which copies the relay flag
 * into the settings reader.
 */
#include "support/internet_computers.h"

#include "base/base64.h"
#include "rtc/test_options.h"
#include "support/picked_file.h"

namespace tessam::test {

// The same value on each call, so the service and both controllers agree on the key.
std::string InternetComputers::pilotKey() { return Base64::encodeUrl(Bytes(32, 0x5C)); }

InternetComputers::InternetComputers(std::shared_ptr<ScreenService> screens, const std::string& pulseServer)
    : computers(std::move(screens), pulseServer) {
    // The peers of both computers meet on loopback, which ICE otherwise skips.
    rtc::TestOptions::process().localAddresses = {"127.0.0.1"};
    // The service is declared before the options, so it is already constructed here.
    options.signaling = service.clientSettings();
}

void InternetComputers::offerRelay(const RelayConfiguration& relay) {
    service.withRooms([&](RendezvousRooms& rooms) { rooms.relay = relay; });
    relayEnabled_ = true;
}

bool InternetComputers::start(double seconds) {
    auto links = std::make_shared<NetworkInternetLinkFactory>(options);
    for (auto* rig : {&host, &guest}) {
        auto services = rig->services();
        services.internetLinks = links;
        services.fileChooser = std::make_shared<PickedFile>();
        // Ignores its argument and builds the settings in memory.
        services.readInternetSettings = [relay = relayEnabled_](const std::string&) -> std::optional<InternetSettings> {
            return InternetSettings{RendezvousService::endpoint(), pilotKey(), relay};
        };
        rig->tessam = Tessam::create(std::move(services));
    }
    auto& h = *host.tessam;
    auto& g = *guest.tessam;
    // Each of the two waits gets the full limit, so start() can take about 120 seconds with the
    // default of 60.
    if (!host.waitFor([&] { return h.identityReady() && g.identityReady(); }, seconds)) return false;
    // Both have the pilot's settings; each then waits in a room of its own.
    h.importInternetSettings();
    g.importInternetSettings();
    return host.waitFor(
        [&] {
            return h.available() && h.shareText().startsWith("ulk2://") && g.available() &&
                   g.shareText().startsWith("ulk2://");
        },
        seconds);
}

}  // namespace tessam::test
