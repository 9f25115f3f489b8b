/*
 * Lists the machine's IPv4 addresses and decides whether a Wi-Fi or wired path exists. Addresses
 * and flags come from getifaddrs, the kind of an interface from files under the sysfs root, and
 * the default route from the routing table's text. The member pathSatisfied() gathers the
 * addresses and passes them, with a lookup of traits, to the static overload, which holds the
 * decision and touches no system state itself. Nothing is cached, so a call sees the state of that
 * moment.
 */
#include "platform/network/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tessam {

namespace {

// The error_code overload keeps a failed lookup from throwing; such a path counts as absent.
bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A file that is missing, unreadable or does not start with a number gives nullopt, not 0.
std::optional<long> readNumber(const std::string& path) {
    std::ifstream in(path);
    long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

}  // namespace

NetworkInterfaces::NetworkInterfaces(std::string sysfsRoot, std::string routeTable)
    : sysfsRoot_(std::move(sysfsRoot)), routeTable_(std::move(routeTable)) {}

std::optional<std::vector<InterfaceAddress>> NetworkInterfaces::ipv4Addresses() const {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> result;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface with a null address. An interface holding two IPv4
        // addresses gives two entries in the result.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        std::array<char, 1025> host{};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) !=
            0)
            continue;
        InterfaceAddress address;
        address.interface = entry->ifa_name;
        address.address = host.data();
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        result.push_back(std::move(address));
    }
    freeifaddrs(list);
    return result;
}

InterfaceTraits NetworkInterfaces::traits(const std::string& interface) const {
    InterfaceTraits traits;
    // A name from the system never holds "/", but stay inside the sysfs folder anyway.
    if (interface.empty() || interface.find('/') != std::string::npos || interface == "." || interface == "..")
        return traits;
    const std::string base = sysfsRoot_ + "/" + interface;
    traits.wireless = exists(base + "/wireless") || exists(base + "/phy80211");
    // An empty optional never equals a number, so an unreadable type file leaves ethernet false.
    traits.ethernet = readNumber(base + "/type") == ARPHRD_ETHER;
    traits.bridge = exists(base + "/bridge");
    traits.physical = exists(base + "/device");
    return traits;
}

std::optional<std::string> NetworkInterfaces::defaultRouteInterface() const {
    std::ifstream in(routeTable_);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;  // header
    std::optional<std::string> best;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned long flags = 0;
        long refCount = 0, use = 0, metric = 0;
        // Only the flags column is hexadecimal. Without the switch back to decimal, a metric
        // written as 100 would be read as 256.
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >> metric >>
              mask))
            continue;
        constexpr unsigned long routeUp = 0x1;
        // Destination and mask are compared as text: a default route has eight zeros in both,
        // while a zero destination with another mask is a narrower route.
        if (destination != "00000000" || mask != "00000000" || !(flags & routeUp)) continue;
        // Strictly lower wins, so with metrics 600, 100, 100 the second line is kept and the third
        // does not replace it.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = name;
        }
    }
    return best;
}

bool NetworkInterfaces::pathSatisfied(NetworkInterfaceType type) const {
    auto addresses = ipv4Addresses();
    if (!addresses) return false;
    return pathSatisfied(type, *addresses, [this](const std::string& name) { return traits(name); });
}

bool NetworkInterfaces::pathSatisfied(NetworkInterfaceType type, const std::vector<InterfaceAddress>& addresses,
                                      const std::function<InterfaceTraits(const std::string&)>& traitsOf) {
    for (const auto& address : addresses) {
        if (!address.up || !address.running || address.loopback) continue;
        // Wireless cards usually report the Ethernet link type too, so the wired case below must
        // also rule out wireless.
        auto traits = traitsOf(address.interface);
        if (type == NetworkInterfaceType::wifi) {
            if (traits.wireless) return true;
        } else if (traits.ethernet && !traits.wireless && !isContainerInterface(address.interface)) {
            return true;
        }
    }
    return false;
}

bool NetworkInterfaces::isContainerInterface(std::string_view name) {
    static constexpr std::array<std::string_view, 8> prefixes = {"docker", "br-",   "virbr",  "veth",
                                                                 "lxcbr",  "lxdbr", "podman", "cni"};
    // The hyphen in "br-" matters: "br-12ab" matches, but a hand-made bridge "br0" does not.
    // substr() clamps to the name's length, so a name shorter than a prefix simply fails to match.
    for (auto prefix : prefixes) {
        if (name.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

}  // namespace tessam
