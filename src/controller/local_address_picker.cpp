#include "controller/local_address_picker.h"

#include <algorithm>
#include <tuple>

#include "platform/network/network_interfaces.h"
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
    auto rank = [](const LocalAddress& entry) {
        bool en = entry.interface.rfind("en", 0) == 0;
        return std::make_tuple(!entry.defaultRoute, !entry.physical, !en);
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const LocalAddress& a, const LocalAddress& b) {
        auto ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return a.interface < b.interface;
    });
    std::vector<std::string> result;
    for (const auto& entry : kept) result.push_back(entry.address);
    return result;
}

std::vector<LocalAddress> LocalAddressPicker::current(const NetworkInterfaces& interfaces) {
    auto listed = interfaces.ipv4Addresses();
    if (!listed) return {};
    auto defaultInterface = interfaces.defaultRouteInterface();
    std::vector<LocalAddress> result;
    for (const auto& entry : *listed) {
        LocalAddress address;
        address.interface = entry.interface;
        address.address = entry.address;
        address.up = entry.up;
        address.loopback = entry.loopback;
        address.defaultRoute = defaultInterface == entry.interface;
        address.container = NetworkInterfaces::isContainerInterface(entry.interface);
        address.physical = interfaces.traits(entry.interface).physical;
        result.push_back(std::move(address));
    }
    return result;
}

}  // namespace tessam
