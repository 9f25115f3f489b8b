#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controller/link_handles.h"
#include "internet/internet_host_context.h"
#include "internet/internet_invitation.h"

namespace tessam {

// An internet link before it starts: the controller sets the host's
// invitation report and starts it, once.
class InternetLinkHandle : public PreparedLink {
public:
    // Host: the rendezvous service holds the offer; the text is the
    // "ulk2://" link to share, a secret.
    virtual void setOnInvitation(std::function<void(const std::string& linkText)> callback) = 0;
    virtual void start() = 0;
};

// What the controller chooses for a new internet link.
struct InternetCallSettings {
    std::string name;
    bool requestRelay = true;
};

// Makes internet links with this computer's rendezvous client and ICE
// servers. Both throw when the link cannot be made (the endpoint refused, a
// coder that cannot be set up).
class InternetLinkFactory {
public:
    virtual ~InternetLinkFactory() = default;
    virtual std::shared_ptr<InternetLinkHandle> host(const InternetHostContext& context,
                                                     const InternetCallSettings& settings) = 0;
    virtual std::shared_ptr<InternetLinkHandle> guest(const InternetInvitation& invitation,
                                                      const InternetCallSettings& settings) = 0;
};

}  // namespace tessam
