/*
 * Filters this computer's addresses down to the private ones worth offering and returns them as
 * text, best first.
 */
#include "controller/local_address_picker.h"

#include <algorithm>
#include <tuple>

#include "wire/invitation.h"

namespace tessam {

std::vector<std::string> LocalAddressPicker::privateIPv4(const std::vector<LocalAddress>& addresses) {
    std::vector<LocalAddress> kept;
    for (const auto& entry : addresses) {
        if (!entry.up || entry.loopback) continue;
        if (entry.container && !entry.defaultRoute) continue;
        if (!Invitation::isPrivateIPv4(entry.address)) continue;
        kept.push_back(entry);
    }
    // False sorts before true, hence the negations. A default-route "wlp2s0" outranks a physical
    // "enp3s0" without that route, because the first element already decides.
    auto rank = [](const LocalAddress& entry) {
        bool en = entry.interface.rfind("en", 0) == 0;
        return std::make_tuple(!entry.defaultRoute, !entry.physical, !en);
    };
    // Stable, so several addresses of one interface keep their input order.
    std::stable_sort(kept.begin(), kept.end(), [&](const LocalAddress& a, const LocalAddress& b) {
        auto ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return a.interface < b.interface;
    });
    std::vector<std::string> result;
    for (const auto& entry : kept) result.push_back(entry.address);
    return result;
}

}  // namespace tessam
