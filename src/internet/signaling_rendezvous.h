#pragma once

#include <memory>

#include "base/serial_queue.h"
#include "internet/internet_invitation.h"
#include "internet/rendezvous_port.h"
#include "internet/signaling_client.h"

namespace tessam {

// The internet link's rendezvous service on the real client: every operation
// goes to the room of `context` through `client`. A refusal by status
// (InternetError::server) keeps its status; every other fault, a reply
// that cannot be read included, is a plain failure. Outcomes arrive on
// `replies` (its owner's, so that it outlives every adapter); the link hops on
// to its own queue. Holds the room's secrets and never logs them.
class SignalingRendezvous final : public RendezvousPort {
public:
    SignalingRendezvous(std::shared_ptr<SignalingClient> client, InternetInvitation context, SerialQueue replies);

    void request(std::string operation, std::string token, std::map<std::string, std::string> fields,
                 std::function<void(RendezvousResult)> done) override;

    // What one outcome of the client comes to.
    static RendezvousResult result(const SignalOutcome& outcome);

private:
    std::shared_ptr<SignalingClient> client_;
    const InternetInvitation context_;
    SerialQueue queue_;
};

}  // namespace tessam
