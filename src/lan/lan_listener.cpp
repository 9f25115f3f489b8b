/*
 * Accepts TCP callers on one IPv4 port and hands their sockets to the owner on its serial queue.
 * The calls go open(), listen(), start(); accepting then repeats itself until cancel() or an error
 * that is neither a caller's withdrawal nor a shortage. A cancelled listener cannot be restarted,
 * so a retry needs a new one.
 */
#include "lan/lan_listener.h"

#include <cerrno>

#include <asio/error.hpp>


namespace tessam {

namespace {

// The process or the system ran short; it passes once something is freed.
bool isShortage(const std::error_code& error) {
    for (int code : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        if (error == std::error_code(code, asio::error::get_system_category())) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<LANListener> LANListener::create(const SerialQueue& queue, std::shared_ptr<QueueScheduler> scheduler) {
    return std::shared_ptr<LANListener>(new LANListener(queue, std::move(scheduler)));
}

LANListener::LANListener(const SerialQueue& queue, std::shared_ptr<QueueScheduler> scheduler)
    : queue_(queue), scheduler_(std::move(scheduler)), acceptor_(queue.strand()) {}

std::error_code LANListener::open() {
    std::error_code error;
    acceptor_.open(asio::ip::tcp::v4(), error);
    // Must precede bind(); it lets a port be bound again while old connections on it are still
    // winding down.
    if (!error) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    return error;
}

std::error_code LANListener::listen(std::uint16_t port) {
    std::error_code error;
    acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

std::uint16_t LANListener::port() const {
    std::error_code error;
    auto local = acceptor_.local_endpoint(error);
    return error ? 0 : local.port();
}

void LANListener::start(AcceptHandler onAccept, FailureHandler onFailure) {
    onAccept_ = std::move(onAccept);
    onFailure_ = std::move(onFailure);
    acceptNext();
}

void LANListener::acceptNext() {
    if (cancelled_) return;
    // The pending accept keeps the listener alive; cancel() closes the acceptor, which completes
    // the accept and lets go.
    auto self = shared_from_this();
    acceptor_.async_accept(queue_.strand(), [self](const std::error_code& error, asio::ip::tcp::socket socket) {
        if (self->cancelled_) return;
        if (error) {
            // A caller that gave up before we took it is no failure of ours.
            if (error == asio::error::connection_aborted || error == asio::error::interrupted ||
                error == asio::error::try_again) {
                self->acceptNext();
                return;
            }
            if (isShortage(error)) {
                self->acceptLater();
                return;
            }
            // Called through a copy because the owner may call cancel() from inside, which clears
            // onFailure_ while it runs. Accepting is not resumed after this.
            if (auto onFailure = self->onFailure_) onFailure(error);
            return;
        }
        if (auto onAccept = self->onAccept_) onAccept(std::move(socket));
        self->acceptNext();
    });
}

void LANListener::acceptLater() {
    if (pause_) pause_->cancel();
    std::weak_ptr<LANListener> weak = weak_from_this();
    // Trying again at once would most likely meet the same shortage and spin, so accepting pauses.
    pause_ = scheduler_->after(queue_, shortagePause, [weak] {
        if (auto self = weak.lock()) self->acceptNext();
    });
}

void LANListener::cancel() {
    if (cancelled_) return;
    // Set first so that a completion arriving after the close is ignored.
    cancelled_ = true;
    if (pause_) pause_->cancel();
    onAccept_ = nullptr;
    onFailure_ = nullptr;
    registration_.reset();
    std::error_code ignored;
    acceptor_.close(ignored);
}

}  // namespace tessam
