#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/path_monitor.h"

namespace tessam {

// One IPv4 address of one interface, as the system lists it.
struct InterfaceAddress {
    std::string interface;
    std::string address;  // numeric dotted text
    bool up = false;
    bool running = false;
    bool loopback = false;
};

// What sysfs says about an interface.
struct InterfaceTraits {
    bool wireless = false;
    bool ethernet = false;  // link type ARPHRD_ETHER
    bool bridge = false;
    bool physical = false;  // backed by a device, not virtual
};

// The machine's interfaces: their IPv4 addresses, their kind and the one that
// carries the default route. The paths are parameters so that tests can
// describe a machine of their own.
class NetworkInterfaces {
public:
    explicit NetworkInterfaces(std::string sysfsRoot = "/sys/class/net", std::string routeTable = "/proc/net/route");

    // None when the system cannot list its addresses.
    std::optional<std::vector<InterfaceAddress>> ipv4Addresses() const;
    InterfaceTraits traits(const std::string& interface) const;
    // The interface of the default IPv4 route with the lowest metric.
    std::optional<std::string> defaultRouteInterface() const;

    // Whether any interface of the type is up, running and has an IPv4 address.
    bool pathSatisfied(NetworkInterfaceType type) const;
    static bool pathSatisfied(NetworkInterfaceType type, const std::vector<InterfaceAddress>& addresses,
                              const std::function<InterfaceTraits(const std::string&)>& traitsOf);

    // Bridges and virtual links of containers and virtual machines: docker0,
    // br-…, virbr0, veth…, lxcbr0, … Their addresses never reach another computer.
    static bool isContainerInterface(std::string_view name);

private:
    std::string sysfsRoot_;
    std::string routeTable_;
};

}  // namespace tessam
