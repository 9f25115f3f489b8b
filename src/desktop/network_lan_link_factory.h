#pragma once

#include "controller/link_handles.h"
#include "lan/lan_link.h"

namespace tessam {

// Makes real LAN links, all with one environment (clock, discovery, timing).
class NetworkLanLinkFactory final : public LanLinkFactory {
public:
    explicit NetworkLanLinkFactory(LANLinkEnvironment environment = {});
    std::shared_ptr<LanLinkHandle> make(const LanLinkSettings& settings) override;

private:
    LANLinkEnvironment environment_;
};

}  // namespace tessam
