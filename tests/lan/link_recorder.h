#pragma once

#include <memory>

#include "lan/lan_link.h"
#include "support/session_link_recorder.h"

namespace tessam::test {

// Records every callback of a LANLink: the session link's and the LAN link's own.
class LinkRecorder final : public SessionLinkRecorder {
public:
    explicit LinkRecorder(const std::shared_ptr<LANLink>& link) : SessionLinkRecorder(*link, 10) {
        link->onListening = recorder<std::uint16_t>("listening", [](Events& e, std::uint16_t port) {
            e.listening.push_back(port);
        });
        link->onClosed = recorder<>("closed", [](Events& e) { ++e.closed; });
        link->onVideoBackpressure = recorder<>("backpressure", [](Events& e) { ++e.backpressure; });
    }
};

}  // namespace tessam::test
