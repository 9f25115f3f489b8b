#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "controller/internet_link_handles.h"
#include "internet/internet_link.h"
#include "internet/signaling_client.h"

namespace tessam {

// Makes real internet links: each talks to the rendezvous service of its room
// through one shared client per endpoint and seals with the room's key. The
// ICE servers and the client's settings are this computer's; tests name a
// service of their own and keep every check on.
class NetworkInternetLinkFactory final : public InternetLinkFactory {
public:
    struct Options {
        std::vector<std::string> iceServers;
        SignalingSettings signaling;
        bool allowLoopback = false;
        InternetLinkEnvironment environment;
    };

    explicit NetworkInternetLinkFactory(Options options);

    std::shared_ptr<InternetLinkHandle> host(const InternetHostContext& context,
                                             const InternetCallSettings& settings) override;
    std::shared_ptr<InternetLinkHandle> guest(const InternetInvitation& invitation,
                                              const InternetCallSettings& settings) override;

    // The public STUN server on its port, as every link's only ICE server.
    static std::vector<std::string> stunServers(const std::string& host);

private:
    InternetLinkSettings linkSettings(const InternetInvitation& invitation, const InternetCallSettings& settings);

    Options options_;
    std::mutex mutex_;
    std::shared_ptr<SignalingClient> client_;
    // The rendezvous replies arrive here before they hop to the link's queue.
    SerialQueue replies_{"tessam.internet.rendezvous"};
};

}  // namespace tessam
