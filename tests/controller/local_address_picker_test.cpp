/*
 * Runs the address picker over a table of made-up interfaces and compares the list it returns,
 * order included. The rows show which addresses are left out (loopback, public, down, container
 * bridges) and what ranks the rest: default route, then physical link, then name.
 */
#include <gtest/gtest.h>

#include "controller/local_address_picker.h"

namespace tessam {
namespace {

LocalAddress entry(std::string interface, std::string address, bool defaultRoute = false, bool physical = false,
                   bool container = false, bool up = true, bool loopback = false) {
    return {std::move(interface), std::move(address), up, loopback, defaultRoute, container, physical};
}

TEST(LocalAddressPicker, Choices) {
    using List = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<LocalAddress> addresses;
        List chosen;
    };
    // Rows set one rule against another: enp3s0 comes first by name yet loses to the default route
    // on wlp2s0, and tun0 sorts before wlp2s0 yet loses to the physical link.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"loopback and public only",
         {entry("lo", "127.0.0.1", false, false, false, true, true), entry("eth0", "8.8.4.4"),
          entry("eth1", "100.64.0.1")},
         {}},
        {"a link that is down", {entry("eth0", "10.0.0.7", false, true, false, false)}, {}},
        {"en before another name (bridge100 against en0)",
         {entry("bridge100", "192.168.2.1"), entry("en0", "10.0.0.7")},
         {"10.0.0.7", "192.168.2.1"}},
        {"names compare as text: en10 before en2", {entry("en2", "10.0.0.2"), entry("en10", "10.0.0.10")},
         {"10.0.0.10", "10.0.0.2"}},
        {"link-local counts as private", {entry("en0", "169.254.3.4")}, {"169.254.3.4"}},
        {"the default route wins over names",
         {entry("enp3s0", "192.168.1.20", false, true), entry("wlp2s0", "10.1.2.3", true, true)},
         {"10.1.2.3", "192.168.1.20"}},
        {"a physical link before a virtual one",
         {entry("tun0", "10.8.0.2"), entry("wlp2s0", "192.168.1.30", false, true)},
         {"192.168.1.30", "10.8.0.2"}},
        {"container bridges never, unless they carry the default route",
         {entry("docker0", "172.17.0.1", false, false, true), entry("virbr0", "192.168.122.1", false, false, true),
          entry("wlp2s0", "192.168.1.30", false, true)},
         {"192.168.1.30"}},
        {"a container bridge that carries the default route",
         {entry("br-lan", "192.168.5.2", true, false, true)},
         {"192.168.5.2"}},
        {"one interface, two addresses, system order kept",
         {entry("eth0", "10.0.0.9", false, true), entry("eth0", "10.0.0.3", false, true)},
         {"10.0.0.9", "10.0.0.3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalAddressPicker::privateIPv4(c.addresses), c.chosen) << c.what;
}

}  // namespace
}  // namespace tessam
