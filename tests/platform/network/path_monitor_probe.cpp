// Runs one path monitor and prints each answer as a line, until stdin closes.
// The monitor test starts it inside a network namespace of its own.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/network/netlink_path_monitor.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto type = std::strcmp(argv[1], "wifi") == 0 ? tessam::NetworkInterfaceType::wifi
                                                  : tessam::NetworkInterfaceType::wiredEthernet;
    auto monitor = tessam::NetlinkPathMonitor::create(type);
    monitor->start([](bool satisfied) {
        std::printf("%s\n", satisfied ? "satisfied" : "unsatisfied");
        std::fflush(stdout);
    });
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    monitor->cancel();
    return 0;
}
