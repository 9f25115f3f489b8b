#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/network_endpoint.h"

namespace tessam {

// Each handle keeps its operation running while it lives. Releasing it stops
// the operation; once the destructor returns, no callback of it runs any more.
class ServiceRegistration {
public:
    virtual ~ServiceRegistration() = default;
};

class ServiceBrowse {
public:
    virtual ~ServiceBrowse() = default;
};

class ServiceResolve {
public:
    virtual ~ServiceResolve() = default;
};

// What a browse reports. The callbacks run on the discovery's own thread: a
// receiver posts the work to its own queue and never releases the handle from
// inside a callback.
struct ServiceBrowseEvents {
    // Every instance seen now. First once the services already on the network
    // have answered, then after each change.
    std::function<void(const std::vector<ServiceEndpoint>& results)> onResults;
    // The discovery service cannot be reached yet (for example no daemon).
    std::function<void(const std::string& description)> onWaiting;
    std::function<void(const std::string& description)> onFailed;
};

struct ResolvedService {
    std::array<std::uint8_t, 4> address{};  // IPv4, network byte order
    std::uint16_t port = 0;
};

// Local-network service discovery: advertising, browsing and resolving
// instances of a service type in the default domain, over IPv4.
class ServiceDiscovery {
public:
    static constexpr const char* lanServiceType = "_nimbrel-vt._tcp";

    virtual ~ServiceDiscovery() = default;

    // Publishes the instance with no TXT record while the handle lives.
    virtual std::unique_ptr<ServiceRegistration> advertise(const std::string& name, const std::string& type,
                                                           std::uint16_t port) = 0;
    virtual std::unique_ptr<ServiceBrowse> browse(const std::string& type, ServiceBrowseEvents events) = 0;
    // Reports once: the IPv4 address and port, or none with a description.
    virtual std::unique_ptr<ServiceResolve> resolve(
        const ServiceEndpoint& endpoint,
        std::function<void(std::optional<ResolvedService> result, const std::string& error)> done) = 0;
};

}  // namespace tessam
