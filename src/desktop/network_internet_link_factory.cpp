/*
 * Builds host and guest internet links from an invitation and the call's settings. Both kinds get
 * their settings from linkSettings(), which supplies the signaling client, the rendezvous and the
 * sealer. Each link is returned inside a handle, which lets the caller set callbacks before
 * start().
 */
#include "desktop/network_internet_link_factory.h"

#include "internet/cipher_sealer.h"
#include "internet/signaling_rendezvous.h"

namespace tessam {

namespace {

// Exposes a link through the controller's interface and shares its ownership, so a link obtained
// from link() can outlive the handle.
class Handle final : public InternetLinkHandle {
public:
    explicit Handle(std::shared_ptr<InternetLink> link) : link_(std::move(link)) {}

    std::shared_ptr<SessionLink> link() const override { return link_; }
    void setOnVideoBackpressure(std::function<void()> callback) override {
        link_->onVideoBackpressure = std::move(callback);
    }
    void setOnInvitation(std::function<void(const std::string&)> callback) override {
        link_->onInvitation = std::move(callback);
    }
    void start() override { link_->start(); }

private:
    std::shared_ptr<InternetLink> link_;
};

}  // namespace

NetworkInternetLinkFactory::NetworkInternetLinkFactory(Options options) : options_(std::move(options)) {}

// For a host "h" the list is the single entry "stun:h:3478".
std::vector<std::string> NetworkInternetLinkFactory::stunServers(const std::string& host) {
    return {"stun:" + host + ":3478"};
}

InternetLinkSettings NetworkInternetLinkFactory::linkSettings(const InternetInvitation& invitation,
                                                              const InternetCallSettings& settings) {
    std::shared_ptr<SignalingClient> client;
    {
        // The lock covers both the comparison and the replacement, so calls made at once for one
        // endpoint share a client.
        std::lock_guard lock(mutex_);
        // One client is remembered: going from endpoint A to B and back to A creates three.
        if (!client_ || client_->endpoint() != invitation.endpoint) {
            client_ = SignalingClient::create(invitation.endpoint, options_.allowLoopback, options_.signaling);
        }
        // The local copy stays valid after the lock is released, even if another call replaces
        // client_.
        client = client_;
    }
    InternetLinkSettings link;
    link.name = settings.name;
    link.iceServers = options_.iceServers;
    link.requestRelay = settings.requestRelay;
    // Relays may be asked for above, but direct paths stay allowed.
    link.relayOnly = false;
    link.rendezvous = std::make_shared<SignalingRendezvous>(std::move(client), invitation, replies_);
    link.sealer = std::make_shared<CipherSealer>(invitation);
    return link;
}

std::shared_ptr<InternetLinkHandle> NetworkInternetLinkFactory::host(const InternetHostContext& context,
                                                                     const InternetCallSettings& settings) {
    const auto& invitation = context.invitation;
    // A host also passes the owner token and pilot key, which a guest's context does not have.
    auto link = InternetLink::createHost({invitation.hostID, invitation.token, invitation.text()},
                                         {context.ownerToken, context.pilotKey}, linkSettings(invitation, settings),
                                         options_.environment);
    return std::make_shared<Handle>(std::move(link));
}

std::shared_ptr<InternetLinkHandle> NetworkInternetLinkFactory::guest(const InternetInvitation& invitation,
                                                                      const InternetCallSettings& settings) {
    auto link = InternetLink::createGuest({invitation.hostID, invitation.token, invitation.text()},
                                          linkSettings(invitation, settings), options_.environment);
    return std::make_shared<Handle>(std::move(link));
}

}  // namespace tessam
