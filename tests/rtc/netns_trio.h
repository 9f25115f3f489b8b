#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/netns_pair.h"

namespace tessam::test {

// Three network namespaces: two hosts that cannot reach each other, each
// joined to a third in the middle that they both can reach. Named after this
// process; deleted with the object, and left-overs of dead processes are
// deleted by the next one.
class NetnsTrio {
public:
    static constexpr const char* prefix = "trn";

    NetnsTrio() {
        removeStaleNamespaces(prefix);
        tag_ = namespaceTag();
        const int subnet = 10 + int(std::stol(tag_) % 200);
        a = std::string(prefix) + tag_ + "a";
        b = std::string(prefix) + tag_ + "b";
        middle = std::string(prefix) + tag_ + "m";
        addressA = "10.231." + std::to_string(subnet) + ".1";
        addressMiddle = "10.231." + std::to_string(subnet) + ".2";
        addressB = "10.232." + std::to_string(subnet) + ".1";
        const std::string middleB = "10.232." + std::to_string(subnet) + ".2";
        const std::string netA = "10.231." + std::to_string(subnet) + ".0/24";
        const std::string netB = "10.232." + std::to_string(subnet) + ".0/24";
        ok_ = true;
        for (const auto& ns : {a, b, middle}) ok_ = ok_ && shell("ip netns add " + ns) == 0;
        ok_ = ok_ && link("tva" + tag_, "tma" + tag_, a, addressA, addressMiddle);
        ok_ = ok_ && link("tvb" + tag_, "tmb" + tag_, b, addressB, middleB);
        for (const auto& ns : {a, b, middle}) ok_ = ok_ && shell("ip -n " + ns + " link set lo up") == 0;
        // The hosts reach the middle's addresses; the middle forwards nothing.
        ok_ = ok_ && shell("ip -n " + a + " route add " + netB + " via " + addressMiddle) == 0;
        ok_ = ok_ && shell("ip -n " + b + " route add " + netA + " via " + middleB) == 0;
    }
    ~NetnsTrio() {
        for (const auto& ns : {a, b, middle}) shell("ip netns del " + ns);
    }
    NetnsTrio(const NetnsTrio&) = delete;
    NetnsTrio& operator=(const NetnsTrio&) = delete;

    bool ok() const { return ok_; }
    std::vector<std::string> in(const std::string& ns, std::vector<std::string> command) const {
        return inNamespace(ns, std::move(command));
    }

    std::string a, b, middle;
    std::string addressA, addressB, addressMiddle;

private:
    // A veth pair from `host` to the middle.
    bool link(const std::string& hostEnd, const std::string& middleEnd, const std::string& host,
              const std::string& hostAddress, const std::string& middleAddress) {
        return shell("ip link add " + hostEnd + " type veth peer name " + middleEnd) == 0 &&
               shell("ip link set " + hostEnd + " netns " + host) == 0 &&
               shell("ip link set " + middleEnd + " netns " + middle) == 0 &&
               shell("ip -n " + host + " addr add " + hostAddress + "/24 dev " + hostEnd) == 0 &&
               shell("ip -n " + middle + " addr add " + middleAddress + "/24 dev " + middleEnd) == 0 &&
               shell("ip -n " + host + " link set " + hostEnd + " up") == 0 &&
               shell("ip -n " + middle + " link set " + middleEnd + " up") == 0;
    }

    std::string tag_;
    bool ok_ = false;
};

}  // namespace tessam::test
