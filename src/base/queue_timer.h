#pragma once

#include <functional>
#include <memory>

#include <asio/steady_timer.hpp>

#include "base/serial_queue.h"

namespace tessam {

// A one-shot or repeating timer whose handler runs on one serial queue. Use it
// only from that queue; a cancelled or destroyed timer never fires again.
class QueueTimer : public std::enable_shared_from_this<QueueTimer> {
public:
    static std::shared_ptr<QueueTimer> create(const SerialQueue& queue);

    void once(double seconds, std::function<void()> handler);
    void repeating(double interval, std::function<void()> handler);
    void cancel();
    bool active() const { return active_; }

private:
    explicit QueueTimer(const SerialQueue& queue);
    void arm(double seconds);

    SerialQueue queue_;
    asio::steady_timer timer_;
    std::function<void()> handler_;
    double interval_ = 0;
    bool active_ = false;
    unsigned long long round_ = 0;
};

}  // namespace tessam
