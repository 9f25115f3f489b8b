#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "lan/network_endpoint.h"
#include "wire/session_link.h"

namespace tessam {

// A concrete link as the controller prepares it: the contract, plus the
// back-pressure callback that both link kinds offer outside it.
class PreparedLink {
public:
    virtual ~PreparedLink() = default;
    virtual std::shared_ptr<SessionLink> link() const = 0;
    virtual void setOnVideoBackpressure(std::function<void()> callback) = 0;
};

// A LAN link before it starts: the controller sets its listening callback and
// starts it by listening or connecting, once.
class LanLinkHandle : public PreparedLink {
public:
    virtual void setOnListening(std::function<void(std::uint16_t port)> callback) = 0;
    virtual void listen(std::uint16_t port) = 0;
    virtual void connect(const std::string& host, std::uint16_t port) = 0;
    virtual void connect(const NetworkEndpoint& endpoint) = 0;
};

// What a new LAN link is made of.
struct LanLinkSettings {
    LinkRole role = LinkRole::host;
    Bytes secret;
    std::string name;
    std::optional<std::string> serviceName;
    std::string hostID;
};

class LanLinkFactory {
public:
    virtual ~LanLinkFactory() = default;
    virtual std::shared_ptr<LanLinkHandle> make(const LanLinkSettings& settings) = 0;
};

}  // namespace tessam
