#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "base/queue_scheduler.h"
#include "base/serial_queue.h"
#include "lan/service_discovery.h"

namespace tessam {

// A TCP listener on the IPv4 any address, with local address reuse. It runs
// on its owner's serial queue: every method is called there and every handler
// runs there. An advertisement handed to it lasts as long as the listener.
// Short of descriptors or memory it pauses accepting, and callers wait in the
// backlog meanwhile.
class LANListener : public std::enable_shared_from_this<LANListener> {
public:
    static constexpr double shortagePause = 0.15;  // seconds

    using AcceptHandler = std::function<void(asio::ip::tcp::socket socket)>;
    using FailureHandler = std::function<void(std::error_code error)>;

    static std::shared_ptr<LANListener> create(const SerialQueue& queue, std::shared_ptr<QueueScheduler> scheduler);

    std::error_code open();
    std::error_code listen(std::uint16_t port);
    std::uint16_t port() const;
    void advertise(std::unique_ptr<ServiceRegistration> registration) { registration_ = std::move(registration); }
    // Accepts until cancelled or until accepting fails for good.
    void start(AcceptHandler onAccept, FailureHandler onFailure);
    void cancel();

private:
    LANListener(const SerialQueue& queue, std::shared_ptr<QueueScheduler> scheduler);
    void acceptNext();
    void acceptLater();

    SerialQueue queue_;
    std::shared_ptr<QueueScheduler> scheduler_;
    asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<ServiceRegistration> registration_;
    std::shared_ptr<ScheduledWork> pause_;
    AcceptHandler onAccept_;
    FailureHandler onFailure_;
    bool cancelled_ = false;
};

}  // namespace tessam
