#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <asio/posix/stream_descriptor.hpp>

#include "base/serial_queue.h"
#include "controller/path_monitor.h"
#include "platform/network/network_interfaces.h"

namespace tessam {

// A path monitor fed by the kernel's routing socket: every link or IPv4
// address change makes it look at the interfaces again. It runs on its own
// queue, labelled "tessam.network." and the interface type. The handler never
// starts once cancel() has returned.
class NetlinkPathMonitor final : public PathMonitor, public std::enable_shared_from_this<NetlinkPathMonitor> {
public:
    static std::shared_ptr<NetlinkPathMonitor> create(NetworkInterfaceType type,
                                                      NetworkInterfaces interfaces = NetworkInterfaces());
    ~NetlinkPathMonitor() override;

    void start(Handler handler) override;
    void cancel() override;

    const SerialQueue& queue() const { return queue_; }

private:
    NetlinkPathMonitor(NetworkInterfaceType type, NetworkInterfaces interfaces);
    void openSocket();
    void waitForChange();
    void evaluate();

    NetworkInterfaceType type_;
    NetworkInterfaces interfaces_;
    SerialQueue queue_;
    asio::posix::stream_descriptor socket_;
    Handler handler_;
    std::optional<bool> last_;
    std::atomic<bool> cancelled_ = false;
};

}  // namespace tessam
