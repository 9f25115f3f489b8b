/*
 * Carries one link connection from its start to TLS and then moves packets over it. An outgoing
 * connection goes through resolve() if it names a service, then connectTcp(), connected() and
 * handshake(); an accepted one enters at handshake(). Once ready is reported, the owner drives
 * receive() and send(), one of each at a time, because each direction has a single buffer. A round
 * number and the cancelled_ flag make completions that arrive late harmless. Everything relies on
 * running on the owner's strand, as there are no locks.
 */
#include "lan/lan_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>

namespace tessam {

namespace {

// The kernel's own buffers sit below the live send queue: kept small, a
// control packet waits behind little video that was already handed over.
// Plenty for a local network's round trip.
constexpr int socketBufferSize = 256 * 1024;

// DSCP CS1, "lower effort": file transfer yields to screen, sound and voice.
constexpr int backgroundTrafficClass = 0x20;

// Failures are ignored on purpose: the options only affect delay and priority, and the connection
// works without them. Nagle's algorithm is turned off so that a small control packet is not held
// back to be merged with later data.
void tune(asio::ip::tcp::socket& socket, bool background) {
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(socketBufferSize), ignored);
    socket.set_option(asio::socket_base::receive_buffer_size(socketBufferSize), ignored);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &LANConnection::unsentLimit,
                 sizeof LANConnection::unsentLimit);
    // The traffic class byte carries the DSCP in its upper six bits: 0x20 shifted right by two is
    // 8, which is CS1.
    if (background) {
        ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_TOS, &backgroundTrafficClass,
                     sizeof backgroundTrafficClass);
    }
}

// Turns a setting into the clock's own unit, so 0.25 becomes 250 milliseconds. A negative value
// counts as zero, which lets a timer expire at once.
std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(value < 0 ? 0 : value));
}

// Errors after which the network may still come: the attempt is repeated.
bool isTransient(const std::error_code& error) {
    // A refusal belongs here because the peer may simply not be listening yet. A time-out does
    // not, so it ends the attempt for good.
    return error == asio::error::connection_refused || error == asio::error::network_unreachable ||
           error == asio::error::host_unreachable || error == asio::error::network_down;
}

// A refusal by the TLS layer itself (bad key, alert, unexpected record), as
// opposed to the connection closing under it.
bool isTlsError(const std::error_code& error) { return error.category() == asio::error::get_ssl_category(); }

}  // namespace

// The stream is built from tls_, not from the parameter, which has been moved from by then. This
// needs tls_ declared before stream_ and a non-null `tls`.
LANConnection::LANConnection(const SerialQueue& queue, std::shared_ptr<PskTls> tls, Mode mode)
    : strand_(queue.strand()),
      tls_(std::move(tls)),
      mode_(mode),
      stream_(queue.strand(), tls_->context()),
      timer_(queue.strand()) {}

LANConnection::~LANConnection() = default;

std::shared_ptr<LANConnection> LANConnection::toAddress(const SerialQueue& queue, std::shared_ptr<PskTls> tls,
                                                        HostPortEndpoint::IPv4 address, std::uint16_t port,
                                                        Settings settings) {
    // Plain new, since std::make_shared cannot reach the private constructor. The object must be
    // owned by a shared_ptr before start(), because the operations call shared_from_this().
    auto connection = std::shared_ptr<LANConnection>(new LANConnection(queue, std::move(tls), Mode::address));
    connection->settings_ = settings;
    connection->target_ = asio::ip::tcp::endpoint(asio::ip::address_v4(address), port);
    return connection;
}

std::shared_ptr<LANConnection> LANConnection::toService(const SerialQueue& queue, std::shared_ptr<PskTls> tls,
                                                        ServiceEndpoint service,
                                                        std::shared_ptr<ServiceDiscovery> discovery, AddressCheck admit,
                                                        Settings settings) {
    auto connection = std::shared_ptr<LANConnection>(new LANConnection(queue, std::move(tls), Mode::service));
    connection->settings_ = settings;
    connection->service_ = std::move(service);
    connection->discovery_ = std::move(discovery);
    connection->admit_ = std::move(admit);
    return connection;
}

std::shared_ptr<LANConnection> LANConnection::accepted(const SerialQueue& queue, std::shared_ptr<PskTls> tls,
                                                       asio::ip::tcp::socket socket, Settings settings) {
    auto connection = std::shared_ptr<LANConnection>(new LANConnection(queue, std::move(tls), Mode::accepted));
    connection->settings_ = settings;
    // The moved socket brings its own executor along, so its completions run on this strand only
    // if it was accepted there.
    connection->stream_.socket() = std::move(socket);
    return connection;
}

// Chooses the entry point by mode and returns before any network operation has completed. A
// missing discovery, however, is reported from within this call.
void LANConnection::start(StateHandler handler) {
    handler_ = std::move(handler);
    switch (mode_) {
        case Mode::address:
            connectTcp();
            break;
        case Mode::service:
            resolve();
            break;
        case Mode::accepted: {
            std::error_code ignored;
            // This fails if the peer has already gone. remote_ then stays empty, and the handshake
            // brings the actual error.
            auto remote = stream_.socket().remote_endpoint(ignored);
            if (!ignored) remote_ = remote;
            tune(stream_.socket(), settings_.background);
            handshake();
            break;
        }
    }
}

void LANConnection::report(Event event) {
    if (cancelled_ || !handler_) return;
    auto handler = handler_;  // the handler may cancel this connection
    handler(event);
}

void LANConnection::resolve() {
    if (!discovery_) {
        report({State::failed, "local service discovery is not available"});
        return;
    }
    // Unlike the socket operations, a pending resolve does not keep the connection alive. The
    // strand is copied because the answer may come when the connection no longer exists.
    std::weak_ptr<LANConnection> weak = weak_from_this();
    auto strand = strand_;
    resolving_ =
        discovery_->resolve(service_, [weak, strand](std::optional<ResolvedService> result, const std::string& error) {
            // The answer is always posted, never handled in place, so even one given during the
            // resolve() call is looked at after resolving_ has been assigned.
            asio::post(strand, [weak, result, error] {
                auto self = weak.lock();
                // resolving_ is empty once an answer has been taken or the connection cancelled,
                // so a second answer is ignored.
                if (!self || self->cancelled_ || !self->resolving_) return;
                self->resolving_.reset();
                if (!result) {
                    self->report({State::failed, error.empty() ? "the service could not be resolved" : error});
                    return;
                }
                // Discovery answers are unauthenticated: only an admitted address is called.
                if (!self->admit_ || !self->admit_(result->address)) {
                    // A missing check refuses as well: without admit_ no resolved address is ever
                    // called.
                    Event event{State::failed, "the service resolved to an address that is not admitted"};
                    event.addressRefused = true;
                    self->report(event);
                    return;
                }
                self->target_ = asio::ip::tcp::endpoint(asio::ip::address_v4(result->address), result->port);
                self->connectTcp();
            });
        });
}

void LANConnection::connectTcp() {
    if (cancelled_) return;
    // Each attempt and each retry pause takes a new number. A refused first attempt has round 1,
    // its pause 2 and the next attempt 3, so a completion left over from round 1 no longer
    // matches.
    auto round = ++round_;
    connectTimedOut_ = false;
    auto self = shared_from_this();
    // One timer serves both the connect deadline and the retry pause; setting a new expiry cancels
    // the wait before it.
    timer_.expires_after(seconds(settings_.connectTimeout));
    timer_.async_wait([self, round](const std::error_code& error) {
        if (error || self->cancelled_ || self->round_ != round) return;
        // Set before closing, because the close makes the pending connect complete as aborted, and
        // connected() must be able to tell that from other errors.
        self->connectTimedOut_ = true;
        std::error_code ignored;
        self->stream_.socket().close(ignored);
    });
    // async_connect opens the socket itself if it is closed, which is what lets an attempt follow
    // the close in retryLater().
    stream_.socket().async_connect(target_, [self, round](const std::error_code& error) {
        if (self->round_ != round) return;
        self->connected(error);
    });
}

void LANConnection::connected(const std::error_code& error) {
    if (cancelled_) return;
    // The deadline covers the TCP connect only; the handshake that follows is not timed in this
    // class.
    timer_.cancel();
    // Checked before the error: the connect then usually carries an abort, and even a success
    // would belong to a socket the timer has already closed.
    if (connectTimedOut_) {
        report({State::failed, std::make_error_code(std::errc::timed_out).message()});
        return;
    }
    if (error) {
        if (isTransient(error)) {
            report({State::waiting, error.message()});
            // There is no limit on attempts: with the default delay a refusing peer is called
            // again after one second, until cancel(). The report just before may itself have
            // cancelled, which retryLater() checks.
            retryLater();
        } else {
            report({State::failed, error.message()});
        }
        return;
    }
    std::error_code ignored;
    auto remote = stream_.socket().remote_endpoint(ignored);
    if (!ignored) remote_ = remote;
    tune(stream_.socket(), settings_.background);
    handshake();
}

void LANConnection::retryLater() {
    if (cancelled_) return;
    std::error_code ignored;
    stream_.socket().close(ignored);
    auto round = ++round_;
    auto self = shared_from_this();
    timer_.expires_after(seconds(settings_.retryDelay));
    timer_.async_wait([self, round](const std::error_code& error) {
        if (error || self->cancelled_ || self->round_ != round) return;
        self->connectTcp();
    });
}

void LANConnection::handshake() {
    if (cancelled_) return;
    auto self = shared_from_this();
    auto side = mode_ == Mode::accepted ? TlsStream::Side::server : TlsStream::Side::client;
    stream_.handshake(side, [self](const std::error_code& error) {
        if (self->cancelled_) return;
        if (error) {
            if (isTlsError(error)) {
                // A TLS refusal is reported as waiting, yet nothing here tries again; what follows
                // is up to the owner.
                Event event{State::waiting, error.message()};
                event.tlsError = true;
                self->report(event);
            } else {
                self->report({State::failed, error.message()});
            }
            return;
        }
        Event event{State::ready};
        event.negotiated = PskTls::negotiated(self->stream_.ssl());
        self->report(event);
    });
}

void LANConnection::receive(ReadHandler handler) {
    // Allocated at the first read and reused afterwards, so the view a handler gets is overwritten
    // by the next read.
    if (readBuffer_.size() != readSize) readBuffer_.resize(readSize);
    auto pending = std::make_shared<ReadHandler>(std::move(handler));
    reading_ = pending;
    auto self = shared_from_this();
    stream_.readSome(asio::buffer(readBuffer_), [self, pending](const std::error_code& error, std::size_t count) {
        // Taken before the call: the handler may start the next read.
        auto handler = std::exchange(*pending, nullptr);
        if (handler) handler(ByteView(self->readBuffer_.data(), count), error);
    });
}

// Sends the first piece, after which wrote() and writeRest() alternate until the payload is out. A
// frame of 300,000 bytes, header included, goes out as 16,384, then 131,072 twice, then 21,472. A
// frame of at most 16,384 bytes needs a single write.
void LANConnection::send(const Packet& packet, WriteHandler handler) {
    auto pending = std::make_shared<WriteHandler>(std::move(handler));
    writing_ = pending;
    writeFirst_.clear();
    try {
        packet.encodeHeaderInto(writeFirst_);
    } catch (const std::length_error&) {
        // The packet is too long to encode. Nothing has been written, so the stream stays usable,
        // and the error is posted so that the handler never runs inside send().
        asio::post(strand_, [pending] {
            auto handler = std::exchange(*pending, nullptr);
            if (handler) handler(std::make_error_code(std::errc::message_size));
        });
        return;
    }
    // The header leaves with the start of the payload, in one record.
    writePayload_ = packet.payload;
    // The header counts towards the first piece, so the payload's share is smaller by its size.
    // From here written_ counts payload bytes only.
    written_ = std::min(writePayload_.size(), firstPieceSize - Packet::headerSize);
    writeFirst_.insert(writeFirst_.end(), writePayload_.data(), writePayload_.data() + written_);
    auto self = shared_from_this();
    stream_.write(asio::buffer(writeFirst_),
                  [self, pending](const std::error_code& error) { self->wrote(error, pending); });
}

// Needs written_ below the payload size, which wrote() checks; otherwise the piece would be empty.
void LANConnection::writeRest(PendingWrite pending) {
    const std::size_t count = std::min(writePayload_.size() - written_, writeChunk);
    auto self = shared_from_this();
    stream_.write(asio::buffer(writePayload_.data() + written_, count),
                  [self, count, pending](const std::error_code& error) {
                      self->written_ += count;
                      self->wrote(error, pending);
                  });
}

void LANConnection::wrote(const std::error_code& error, const PendingWrite& pending) {
    // An empty handler means cancel() has been called, so the remaining pieces are not started.
    if (!error && *pending && written_ < writePayload_.size()) {
        writeRest(pending);
        return;
    }
    // Released before the handler runs, since the handler may call send() again and the new
    // payload must not be cleared.
    writePayload_ = {};
    auto handler = std::exchange(*pending, nullptr);
    if (handler) handler(error);
}

// May be called repeatedly and from within a handler. The flag comes first, so completions that
// are already queued find it set and stop.
void LANConnection::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    handler_ = nullptr;
    // The pending read and write end aborted whenever the pool gets to them;
    // their handlers, and the owner they hold, are let go now.
    if (auto pending = reading_.lock()) *pending = nullptr;
    if (auto pending = writing_.lock()) *pending = nullptr;
    writePayload_ = {};
    resolving_.reset();
    // A pending wait completes with an error, on which its handler returns without connecting or
    // retrying.
    timer_.cancel();
    stream_.close();
}

}  // namespace tessam
