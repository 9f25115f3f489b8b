#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "base/queue_scheduler.h"
#include "base/serial_queue.h"

namespace tessam {

class LANConnection;

// A host's callers that have not yet proved the key: their TLS handshakes run
// side by side, each against its own deadline. A connection that sends
// nothing holds only one of a few places and the oldest gives way to a
// newcomer, so silent connections cannot keep a caller with the key out. It
// runs on its owner's serial queue: every method is called there and every
// handler runs there. The owner starts each connection and hears its states.
class PendingCallers : public std::enable_shared_from_this<PendingCallers> {
public:
    static constexpr std::size_t capacity = 8;

    static std::shared_ptr<PendingCallers> create(const SerialQueue& queue, std::shared_ptr<QueueScheduler> scheduler,
                                                  double tlsDeadline);

    // A caller whose deadline passed; it has been closed and dropped.
    std::function<void()> onExpired;

    // When all places are taken the oldest caller is closed to make room.
    void add(std::shared_ptr<LANConnection> connection);
    bool holds(const std::shared_ptr<LANConnection>& connection) const;
    // Forgets the caller and leaves its connection open: the owner took it.
    void release(const std::shared_ptr<LANConnection>& connection);
    void drop(const std::shared_ptr<LANConnection>& connection);
    void clear();

private:
    struct Caller {
        std::shared_ptr<LANConnection> connection;
        std::shared_ptr<ScheduledWork> deadline;
    };

    PendingCallers(const SerialQueue& queue, std::shared_ptr<QueueScheduler> scheduler, double tlsDeadline);
    void expire(const std::shared_ptr<LANConnection>& connection);
    static void close(Caller& caller);

    SerialQueue queue_;
    std::shared_ptr<QueueScheduler> scheduler_;
    const double tlsDeadline_;
    std::deque<Caller> callers_;  // oldest first
};

}  // namespace tessam
