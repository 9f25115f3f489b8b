#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "internet/internet_description.h"

namespace tessam {

// One side's five descriptions as they travel sealed through the rendezvous
// service: the same set, and the same validity rule, as the service's.
using LaneDescriptions = InternetDescription;

// What came back from one rendezvous operation. A reply is what an accepted
// answer of the service carried; a failure carries the HTTP status when the
// service refused (0 for every other failure: network, time-out, a reply
// that could not be read).
struct RendezvousResult {
    struct Reply {
        std::optional<std::string> offer;   // sealed
        std::optional<std::string> answer;  // sealed
        // ICE server URLs of the relay settings; none when the reply had none
        // or they were not valid.
        std::optional<std::vector<std::string>> relayServers;
    };

    std::optional<Reply> reply;
    int status = 0;

    static RendezvousResult refused(int status) { return {std::nullopt, status}; }
    static RendezvousResult failed() { return {std::nullopt, 0}; }
};

// The rendezvous service of one invitation room. `request` sends one
// operation with its token and fields and returns at once; `done` runs once,
// on any thread, when the exchange has ended. Tokens and sealed texts are
// secrets: an implementation never logs them.
class RendezvousPort {
public:
    virtual ~RendezvousPort() = default;
    virtual void request(std::string operation, std::string token, std::map<std::string, std::string> fields,
                         std::function<void(RendezvousResult)> done) = 0;
};

// Seals descriptions under the room's key, bound to the room, the kind
// ("offer" or "answer") and the generation (none for an offer), and opens
// them again. Both throw on any failure; `open` also refuses a set that is
// not valid or names another host.
class DescriptionSealer {
public:
    virtual ~DescriptionSealer() = default;
    virtual std::string seal(const LaneDescriptions& set, const std::string& kind,
                             const std::optional<Uuid>& generation) const = 0;
    virtual LaneDescriptions open(const std::string& sealed, const std::string& kind,
                                  const std::optional<Uuid>& generation) const = 0;
};

}  // namespace tessam
