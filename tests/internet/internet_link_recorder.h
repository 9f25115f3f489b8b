#pragma once

#include <memory>

#include "internet/internet_link.h"
#include "support/session_link_recorder.h"

namespace tessam::test {

// Records every callback of an InternetLink: the session link's and the
// internet link's own.
class InternetLinkRecorder final : public SessionLinkRecorder {
public:
    explicit InternetLinkRecorder(const std::shared_ptr<InternetLink>& link) : SessionLinkRecorder(*link, 20) {
        link->onInvitation = recorder<const std::string&>("invitation", [](Events& e, const std::string& text) {
            e.invitations.push_back(text);
        });
        link->onVideoBackpressure = recorder<>("backpressure", [](Events& e) { ++e.backpressure; });
    }
};

}  // namespace tessam::test
