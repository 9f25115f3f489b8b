/*
 * Keeps a short list of connections, each paired with a scheduled deadline. A caller leaves by
 * release, which keeps its connection open, or by being closed: on expiry, on drop, on clear or to
 * make room. Only expiry calls onExpired.
 */
#include "lan/pending_callers.h"

#include <algorithm>

#include "lan/lan_connection.h"

namespace tessam {

std::shared_ptr<PendingCallers> PendingCallers::create(const SerialQueue& queue,
                                                       std::shared_ptr<QueueScheduler> scheduler, double tlsDeadline) {
    return std::shared_ptr<PendingCallers>(new PendingCallers(queue, std::move(scheduler), tlsDeadline));
}

PendingCallers::PendingCallers(const SerialQueue& queue, std::shared_ptr<QueueScheduler> scheduler, double tlsDeadline)
    : queue_(queue), scheduler_(std::move(scheduler)), tlsDeadline_(tlsDeadline) {}

void PendingCallers::add(std::shared_ptr<LANConnection> connection) {
    // With eight callers held, a ninth closes the first and takes a place at the back.
    if (callers_.size() >= capacity) {
        close(callers_.front());
        callers_.pop_front();
    }
    // Weak references keep a pending deadline from prolonging the life of this object or the
    // connection.
    std::weak_ptr<PendingCallers> weak = weak_from_this();
    std::weak_ptr<LANConnection> weakConnection = connection;
    auto deadline = scheduler_->after(queue_, tlsDeadline_, [weak, weakConnection] {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->expire(connection);
    });
    callers_.push_back({std::move(connection), std::move(deadline)});
}

bool PendingCallers::holds(const std::shared_ptr<LANConnection>& connection) const {
    return std::any_of(callers_.begin(), callers_.end(),
                       [&](const Caller& caller) { return caller.connection == connection; });
}

void PendingCallers::release(const std::shared_ptr<LANConnection>& connection) {
    auto found = std::find_if(callers_.begin(), callers_.end(),
                              [&](const Caller& caller) { return caller.connection == connection; });
    if (found == callers_.end()) return;
    // Otherwise the deadline would go on running for a connection that the owner has taken over.
    found->deadline->cancel();
    callers_.erase(found);
}

void PendingCallers::drop(const std::shared_ptr<LANConnection>& connection) {
    // A connection already released belongs to its owner and must not be cancelled here.
    if (!holds(connection)) return;
    connection->cancel();
    release(connection);
}

void PendingCallers::clear() {
    for (auto& caller : callers_) close(caller);
    callers_.clear();
}

void PendingCallers::expire(const std::shared_ptr<LANConnection>& connection) {
    if (!holds(connection)) return;
    // Dropped before the handler runs, so the handler finds the place already free.
    drop(connection);
    if (onExpired) onExpired();
}

// Leaves the list alone, so clear can call it while iterating; callers remove the entry
// themselves.
void PendingCallers::close(Caller& caller) {
    caller.deadline->cancel();
    caller.connection->cancel();
}

}  // namespace tessam
