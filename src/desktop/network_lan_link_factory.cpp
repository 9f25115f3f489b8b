/*
 * Creates LAN links from the controller's settings and wraps each in a handle that forwards calls
 * and callbacks to it. The factory keeps one environment and gives it to each link it makes.
 */
#include "desktop/network_lan_link_factory.h"

namespace tessam {

namespace {

// Shares ownership of the link, so the link lives at least as long as its handle. Whether it
// listens or connects is left to the caller.
class Handle final : public LanLinkHandle {
public:
    explicit Handle(std::shared_ptr<LANLink> link) : link_(std::move(link)) {}

    std::shared_ptr<SessionLink> link() const override { return link_; }
    void setOnVideoBackpressure(std::function<void()> callback) override {
        link_->onVideoBackpressure = std::move(callback);
    }
    void setOnListening(std::function<void(std::uint16_t)> callback) override {
        link_->onListening = std::move(callback);
    }
    void listen(std::uint16_t port) override { link_->listen(port); }
    void connect(const std::string& host, std::uint16_t port) override { link_->connect(host, port); }
    void connect(const NetworkEndpoint& endpoint) override { link_->connect(endpoint); }

private:
    std::shared_ptr<LANLink> link_;
};

}  // namespace

NetworkLanLinkFactory::NetworkLanLinkFactory(LANLinkEnvironment environment) : environment_(std::move(environment)) {}

std::shared_ptr<LanLinkHandle> NetworkLanLinkFactory::make(const LanLinkSettings& settings) {
    // environment_ is passed without a move, so it is still there for the next link.
    return std::make_shared<Handle>(LANLink::create(settings.role, settings.secret, settings.name,
                                                    settings.serviceName, settings.hostID, LANLinkKind::session, environment_));
}

}  // namespace tessam
