/*
 * Checks how network interfaces are classified, first from a fake folder tree and then from plain
 * values. FakeSystem writes small files and folders under the temp directory and hands their paths
 * to a NetworkInterfaces object, so trait and route lookups run without touching the real network
 * setup. The path rule and the name rule are static calls fed with tables. The last test alone
 * uses the default constructor and reads the machine it runs on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/network/network_interfaces.h"

namespace tessam {
namespace {

namespace fs = std::filesystem;

// A throw-away folder that stands in for /sys/class/net and /proc/net/route.
class FakeSystem {
public:
    // The process id keeps parallel test runs apart, and the counter keeps apart two instances
    // within one process, as in the route test, where `system` and `none` live at the same time.
    FakeSystem() : root_(fs::temp_directory_path() / ("tessam-net-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter_++))) {
        fs::create_directories(root_ / "net");
    }
    ~FakeSystem() {
        // The overload with an error code does not throw on a failed removal, which matters
        // because an exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // `type` becomes a text file holding the number; the three flags become empty folders, so
    // their mere presence carries the information.
    void addInterface(const std::string& name, int type, bool wireless, bool bridge, bool device) {
        auto dir = root_ / "net" / name;
        fs::create_directories(dir);
        std::ofstream(dir / "type") << type << "\n";
        if (wireless) fs::create_directories(dir / "wireless");
        if (bridge) fs::create_directories(dir / "bridge");
        if (device) fs::create_directories(dir / "device");
    }
    void writeRoutes(const std::string& text) { std::ofstream(root_ / "route") << text; }
    NetworkInterfaces interfaces() const { return NetworkInterfaces((root_ / "net").string(), (root_ / "route").string()); }

private:
    static inline int counter_ = 0;
    fs::path root_;
};

TEST(NetworkInterfaces, TraitsComeFromSysfs) {
    FakeSystem system;
    system.addInterface("wlp2s0", 1, true, false, true);
    system.addInterface("enp3s0", 1, false, false, true);
    system.addInterface("br0", 1, false, true, false);
    system.addInterface("tun0", 65534, false, false, false);
    auto interfaces = system.interfaces();

    auto wifi = interfaces.traits("wlp2s0");
    EXPECT_TRUE(wifi.wireless);
    EXPECT_TRUE(wifi.ethernet);
    EXPECT_TRUE(wifi.physical);
    auto wired = interfaces.traits("enp3s0");
    EXPECT_FALSE(wired.wireless);
    EXPECT_TRUE(wired.ethernet);
    EXPECT_TRUE(interfaces.traits("br0").bridge);
    EXPECT_FALSE(interfaces.traits("br0").physical);
    EXPECT_FALSE(interfaces.traits("tun0").ethernet);
    // Unknown names, and names that would leave the folder, have no traits.
    EXPECT_FALSE(interfaces.traits("missing").ethernet);
    // Joined naively, this name leads back to the enp3s0 folder, which exists and has type 1, so
    // the lookup would report ethernet if the name were not refused.
    EXPECT_FALSE(interfaces.traits("../net/enp3s0").ethernet);
}

TEST(NetworkInterfaces, DefaultRouteIsTheLowestMetricDefault) {
    FakeSystem system;
    // Each row but one has a reason to lose: docker0 has metric 0 but a nonzero destination, down0
    // has metric 1 but no flags set, and wlp2s0 is a default route with 600. That leaves enp3s0
    // with 100.
    system.writeRoutes(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "down0\t00000000\t0100000A\t0000\t0\t0\t1\t00000000\t0\t0\t0\n");
    EXPECT_EQ(system.interfaces().defaultRouteInterface(), "enp3s0");

    FakeSystem none;
    // The single route has a nonzero destination, so there is no default route and the answer is
    // empty rather than eth0.
    none.writeRoutes("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                     "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    EXPECT_EQ(none.interfaces().defaultRouteInterface(), std::nullopt);
}

TEST(NetworkInterfaces, PathSatisfiedPerInterfaceType) {
    std::map<std::string, InterfaceTraits> traits = {
        {"wlan0", {.wireless = true, .ethernet = true, .physical = true}},
        {"enp3s0", {.ethernet = true, .physical = true}},
        {"vA", {.ethernet = true}},
        {"docker0", {.ethernet = true, .bridge = true}},
        {"tun0", {}},
    };
    // operator[] adds an entry with all traits false for a name not in the map, such as "lo", so
    // an unknown interface reads as having no traits. It also means the map cannot be const.
    auto traitsOf = [&](const std::string& name) { return traits[name]; };
    auto entry = [](std::string name, bool up, bool running, bool loopback = false) {
        return InterfaceAddress{std::move(name), "10.0.0.2", up, running, loopback};
    };
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> addresses;
        bool wifi;
        bool wired;
    };
    // The vA and docker0 rows differ from enp3s0 in one point each: vA is not physical yet still
    // counts as wired, while docker0 is ethernet but a bridge and does not.
    const Case cases[] = {
        {"nothing", {}, false, false},
        {"loopback only", {entry("lo", true, true, true)}, false, false},
        {"wifi up", {entry("wlan0", true, true)}, true, false},
        {"wifi without carrier", {entry("wlan0", true, false)}, false, false},
        {"wired up", {entry("enp3s0", true, true)}, false, true},
        {"wired down", {entry("enp3s0", false, false)}, false, false},
        {"a veth pair of a test namespace counts as wired", {entry("vA", true, true)}, false, true},
        {"a container bridge does not", {entry("docker0", true, true)}, false, false},
        {"a tunnel is neither", {entry("tun0", true, true)}, false, false},
        {"both", {entry("wlan0", true, true), entry("enp3s0", true, true)}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkInterfaces::pathSatisfied(NetworkInterfaceType::wifi, c.addresses, traitsOf), c.wifi)
            << c.what;
        EXPECT_EQ(NetworkInterfaces::pathSatisfied(NetworkInterfaceType::wiredEthernet, c.addresses, traitsOf),
                  c.wired)
            << c.what;
    }
}

TEST(NetworkInterfaces, ContainerInterfacesByName) {
    for (const char* name : {"docker0", "br-1a2b3c", "virbr0", "veth12ab", "lxcbr0", "lxdbr0", "podman0", "cni0"})
        EXPECT_TRUE(NetworkInterfaces::isContainerInterface(name)) << name;
    // Near misses for the names above: br0 lacks the dash of br-1a2b3c, and vA only shares its
    // first letter with veth12ab.
    for (const char* name : {"eth0", "enp3s0", "wlp2s0", "br0", "vA", "wlan0"})
        EXPECT_FALSE(NetworkInterfaces::isContainerInterface(name)) << name;
}

TEST(NetworkInterfaces, ListsTheLoopbackAddressOfThisMachine) {
    auto addresses = NetworkInterfaces().ipv4Addresses();
    ASSERT_TRUE(addresses.has_value());
    bool loopback = false;
    // The flag stays false if the address is not listed at all, so the final check covers both its
    // presence and its loopback mark.
    for (const auto& address : *addresses) {
        if (address.address == "127.0.0.1") loopback = address.loopback;
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace tessam
