#pragma once

#include <string>
#include <vector>

namespace tessam::rtc {

// Settings only tests change, before the first peer is created.
struct TestOptions {
    // Addresses the ICE agents gather on instead of every interface: the
    // agents skip loopback, so two peers of one test meet on 127.0.0.1 only
    // when it is named here.
    std::vector<std::string> localAddresses;

    static TestOptions& process() {
        static TestOptions options;
        return options;
    }
};

}  // namespace tessam::rtc
