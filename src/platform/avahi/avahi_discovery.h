#pragma once

#include <memory>

#include "lan/service_discovery.h"

namespace tessam {

class AvahiClientThread;

// Local-network discovery through the Avahi daemon (D-Bus system bus). One
// instance serves the whole process; every handle it returns keeps the Avahi
// client alive while it lives.
class AvahiDiscovery final : public ServiceDiscovery {
public:
    static std::shared_ptr<AvahiDiscovery> create();

    std::unique_ptr<ServiceRegistration> advertise(const std::string& name, const std::string& type,
                                                   std::uint16_t port) override;
    std::unique_ptr<ServiceBrowse> browse(const std::string& type, ServiceBrowseEvents events) override;
    std::unique_ptr<ServiceResolve> resolve(
        const ServiceEndpoint& endpoint,
        std::function<void(std::optional<ResolvedService> result, const std::string& error)> done) override;

private:
    explicit AvahiDiscovery(std::shared_ptr<AvahiClientThread> thread) : thread_(std::move(thread)) {}
    std::shared_ptr<AvahiClientThread> thread_;
};

}  // namespace tessam
