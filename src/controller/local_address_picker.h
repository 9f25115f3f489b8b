#pragma once

#include <string>
#include <vector>

namespace tessam {

// One IPv4 address of this computer with what the choice needs to know.
struct LocalAddress {
    std::string interface;
    std::string address;  // numeric dotted text
    bool up = false;
    bool loopback = false;
    bool defaultRoute = false;  // the interface carries the default route
    bool container = false;     // a container or virtual-machine bridge (docker0, virbr0, veth…)
    bool physical = false;      // backed by a device
};

// Chooses the address written into an invitation.
class LocalAddressPicker {
public:
    // The private IPv4 addresses (10/8, 127/8, 169.254/16, 172.16/12,
    // 192.168/16) of interfaces that are up and not loopback, best first: the
    // default-route interface, then physical ones, then names beginning with
    // "en", then by name. Container bridges never qualify unless they carry
    // the default route.
    static std::vector<std::string> privateIPv4(const std::vector<LocalAddress>& addresses);
};

}  // namespace tessam
