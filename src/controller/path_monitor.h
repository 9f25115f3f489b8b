#pragma once

#include <functional>
#include <string_view>

namespace tessam {

// The kinds of network path the controller watches.
enum class NetworkInterfaceType { wifi, wiredEthernet };

// "wifi" or "wiredEthernet": the suffix of the monitor's queue label.
inline std::string_view networkInterfaceTypeName(NetworkInterfaceType type) {
    return type == NetworkInterfaceType::wifi ? "wifi" : "wiredEthernet";
}

// Watches whether a path over one kind of interface is usable. The handler
// runs on the monitor's own serial queue: once when it starts, then whenever
// the answer changes. After cancel() it never runs again.
class PathMonitor {
public:
    using Handler = std::function<void(bool satisfied)>;

    virtual ~PathMonitor() = default;
    virtual void start(Handler handler) = 0;
    virtual void cancel() = 0;
};

}  // namespace tessam
