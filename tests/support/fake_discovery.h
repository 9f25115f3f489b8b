#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "lan/service_discovery.h"

namespace tessam::test {

// Local-network discovery inside one process. Advertised instances live in a
// shared table that every browse of their type sees; they resolve to
// 127.0.0.1 with their port, or to what the test names. The test can also
// play the daemon and raise browse events itself. Every event arrives on the
// discovery's own queue, in order, and none after its handle is dropped.
class FakeDiscovery final : public ServiceDiscovery, public std::enable_shared_from_this<FakeDiscovery> {
public:
    struct Advertised {
        std::string name;
        std::string type;
        std::uint16_t port = 0;
    };

    std::unique_ptr<ServiceRegistration> advertise(const std::string& name, const std::string& type,
                                                   std::uint16_t port) override;
    std::unique_ptr<ServiceBrowse> browse(const std::string& type, ServiceBrowseEvents events) override;
    std::unique_ptr<ServiceResolve> resolve(
        const ServiceEndpoint& endpoint,
        std::function<void(std::optional<ResolvedService> result, const std::string& error)> done) override;

    // What a name resolves to, advertised or not.
    void setAddress(const std::string& name, ResolvedService service);
    // Where an advertised name resolves to, instead of 127.0.0.1.
    void resolveTo(const std::string& name, std::array<std::uint8_t, 4> address);

    std::vector<Advertised> advertised() const;
    std::size_t browseCount() const;
    int resolveCount() const;

    // Raise an event on every running browse, as the daemon would; returns
    // once it has been delivered.
    void results(const std::vector<ServiceEndpoint>& endpoints);
    void waiting(const std::string& description);
    void failed(const std::string& description);

private:
    struct Handle;
    struct Browser {
        std::string type;
        ServiceBrowseEvents events;
        std::shared_ptr<Handle> handle;
    };

    void deliver(std::shared_ptr<Handle> handle, std::function<void()> work);
    void raise(const std::function<void(ServiceBrowseEvents&)>& event);
    // With the mutex held.
    std::vector<ServiceEndpoint> resultsOf(const std::string& type) const;
    void changed(const std::string& type);

    SerialQueue queue_{"test.discovery"};
    mutable std::mutex mutex_;
    std::map<std::string, Advertised> entries_;
    std::vector<Browser> browsers_;
    std::map<std::string, std::array<std::uint8_t, 4>> addresses_;
    std::map<std::string, ResolvedService> services_;
    int resolves_ = 0;
};

}  // namespace tessam::test
