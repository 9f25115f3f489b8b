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
        removeStale();
        static std::atomic<int> counter{0};
        const int serial = counter++ % 100;
        tag_ = std::to_string(::getpid()) + (serial < 10 ? "0" : "") + std::to_string(serial);
        const int subnet = 10 + (::getpid() + serial) % 200;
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
        std::vector<std::string> argv = {"ip", "netns", "exec", ns};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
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

    static void removeStale() {
        FILE* list = ::popen("ip netns list 2>/dev/null", "r");
        if (!list) return;
        char line[256];
        std::vector<std::string> stale;
        while (std::fgets(line, sizeof line, list)) {
            std::string name = std::string(line).substr(0, std::string(line).find_first_of(" \n"));
            if (name.rfind(prefix, 0) != 0 || name.size() < 7) continue;
            std::string digits = name.substr(3, name.size() - 3 - 3);  // pid, then two counter digits and a/b/m
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            pid_t pid = static_cast<pid_t>(std::stol(digits));
            if (::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
        }
        ::pclose(list);
        for (const auto& name : stale) shell("ip netns del " + name);
    }

    std::string tag_;
    bool ok_ = false;
};

}  // namespace tessam::test
