/*
 * Brings a link to an encrypted connection, by listening as a host or dialling out as a guest, and
 * then starts its traffic. On a host the listener passes sockets to accepted(), which parks them
 * in callers_ until callerEvent() promotes the first to finish its handshake. A guest has no such
 * stage: attach() adopts its connection at once. Both roles meet in adopt(), which resets the
 * per-connection state and starts the timers, and in connectionEvent(), which checks the cipher
 * and begins reading. A connection must be in callers_ or connection_ before watch() starts it,
 * because events from others are ignored.
 */
#include "lan/lan_link.h"

#include <asio/error.hpp>

#include "lan/lan_listener.h"
#include "lan/peer_address.h"
#include "lan/pending_callers.h"
#include "lan/psk_tls.h"
#include "wire/invitation.h"

// Listening, admitting a host's callers and connecting a guest.

namespace tessam {
namespace {

constexpr const char* tlsMismatch = "La invitación no coincide o falló el cifrado. Crea una nueva.";
constexpr const char* tlsUnfinished = "No se pudo completar la conexión cifrada. Revisa red e invitación.";

std::string connectionFailed(const std::string& description) {
    return "Conexión fallida. Comprueba invitación, red y permisos. " + description;
}

LANConnection::Settings connectionSettings(const LANLinkTiming& timing, LANLinkKind kind) {
    return {timing.connectTimeout, timing.connectRetryDelay, kind == LANLinkKind::files};
}

}  // namespace

// ---------------------------------------------------------------- listening

void LANLink::startListening(std::uint16_t port) {
    // listenerFailed() comes back here through its timer, so listener_ must be empty by then or
    // the retry does nothing.
    if (closed_ || listener_ || connection_) return;
    requestedPort_ = port;
    auto listener = LANListener::create(queue_, environment_.scheduler);
    if (auto error = listener->open()) {
        fail("No se puede iniciar la sesión: " + error.message());
        return;
    }
    listener_ = listener;
    if (!callers_) {
        callers_ = PendingCallers::create(queue_, environment_.scheduler, environment_.timing.tlsDeadline);
        std::weak_ptr<LANLink> weak = weak_from_this();
        callers_->onExpired = [weak] {
            auto self = weak.lock();
            if (self && !self->closed_ && self->onStatus) self->onStatus(tlsUnfinished);
        };
    }
    // listener_ is already set here, so listenerFailed() can cancel it and clear the way for
    // another attempt.
    if (auto error = listener->listen(port)) {
        listenerFailed(error);
        return;
    }
    // Advertising waits until listen() has succeeded, since port() gives the bound port, which
    // differs from the requested one when that was 0.
    if (serviceName_ && environment_.discovery) {
        listener->advertise(
            environment_.discovery->advertise(*serviceName_, ServiceDiscovery::lanServiceType, listener->port()));
    }
    std::weak_ptr<LANLink> weak = weak_from_this();
    listener->start(
        [weak](asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self) return;  // the socket closes with this handler
            self->accepted(std::move(socket));
        },
        [weak, weakListener = std::weak_ptr<LANListener>(listener)](const std::error_code& error) {
            auto self = weak.lock();
            // A late failure from a listener that has since been replaced must not bring down its
            // successor.
            if (!self || self->closed_ || self->listener_ != weakListener.lock()) return;
            self->listenerFailed(error);
        });
    if (onListening) onListening(listener->port());
}

void LANLink::listenerFailed(const std::error_code& error) {
    // Port 0 lets the system choose, so waiting for a particular port to come free makes sense
    // only for a fixed one. With the default timing, ten retries 0.2 s apart give it about 2 s;
    // the eleventh failure ends the link.
    if (requestedPort_ != 0 && error == asio::error::address_in_use && bindRetries_ < maximumBindRetries) {
        ++bindRetries_;
        if (listener_) listener_->cancel();
        listener_.reset();
        std::weak_ptr<LANLink> weak = weak_from_this();
        if (retryTimer_) retryTimer_->cancel();
        retryTimer_ = environment_.scheduler->after(queue_, environment_.timing.bindRetryDelay, [weak, port = requestedPort_] {
            if (auto self = weak.lock()) self->startListening(port);
        });
        return;
    }
    fail("No se puede escuchar: " + error.message());
}

// While a caller that proved the key holds the host's one place, newcomers
// are turned away; until then they join the pending callers.
void LANLink::accepted(asio::ip::tcp::socket socket) {
    std::error_code ignored;
    if (closed_ || connection_ || !callers_) {
        socket.close(ignored);
        return;
    }
    std::error_code error;
    auto remote = socket.remote_endpoint(error);
    if (error) {
        // The caller left before it could be looked at: its connection failed.
        socket.close(ignored);
        if (onStatus) onStatus(connectionFailed(error.message()));
        return;
    }
    if (!isPrivatePeer(PeerAddress::of(remote))) {
        if (onStatus) onStatus("Se ha rechazado una dirección de red no admitida. Esta prueba utiliza IPv4 local.");
        socket.close(ignored);
        return;
    }
    auto connection = LANConnection::accepted(queue_, tls(true), std::move(socket),
                                              connectionSettings(environment_.timing, kind_));
    // Registered before watch() starts the connection: connectionEvent() ignores an event from one
    // that is neither pending nor adopted.
    callers_->add(connection);
    watch(connection);
}

// ---------------------------------------------------------------- connecting

void LANLink::connectTo(const std::string& host, std::uint16_t port) {
    if (closed_ || connection_) return;
    // The connection goes to the address as parsed, never through name lookup.
    auto address = Invitation::parseIPv4(host);
    // Port 0, text that is not an IPv4 address and an address outside the private ranges end the
    // link before a connection is made.
    if (port == 0 || !address || !Invitation::isPrivateIPv4(*address)) {
        fail("Dirección LAN inválida");
        return;
    }
    attach(LANConnection::toAddress(queue_, tls(false), *address, port,
                                    connectionSettings(environment_.timing, kind_)));
}

void LANLink::connectTo(const NetworkEndpoint& endpoint) {
    if (closed_ || connection_) return;
    auto* service = std::get_if<ServiceEndpoint>(&endpoint);
    if (!service) {
        fail("Servicio local inválido.");
        return;
    }
    // A service's address is not known until it is resolved, so the private-address rule is handed
    // over as a predicate.
    auto admit = [](const HostPortEndpoint::IPv4& address) {
        HostPortEndpoint candidate;
        candidate.host = address;
        return isPrivatePeer(candidate);
    };
    attach(LANConnection::toService(queue_, tls(false), *service, environment_.discovery, admit,
                                    connectionSettings(environment_.timing, kind_)));
}

// A guest's connection: the link's own from the start, on the TLS deadline.
void LANLink::attach(std::shared_ptr<LANConnection> connection) {
    // adopt() goes first because it makes the connection current, without which connectionEvent()
    // would discard its events, and because it draws the attempt_ that the deadline below
    // captures.
    adopt(connection);
    watch(connection);
    const Uuid attempt = attempt_;
    std::weak_ptr<LANLink> weak = weak_from_this();
    if (tlsDeadline_) tlsDeadline_->cancel();
    tlsDeadline_ = environment_.scheduler->after(queue_, environment_.timing.tlsDeadline, [weak, attempt] {
        auto self = weak.lock();
        // A deadline already queued for an earlier connection carries another attempt and does
        // nothing.
        if (!self || self->attempt_ != attempt || self->tlsReady_ || self->closed_) return;
        self->endConnection(tlsUnfinished);
    });
}

void LANLink::watch(const std::shared_ptr<LANConnection>& connection) {
    std::weak_ptr<LANLink> weak = weak_from_this();
    std::weak_ptr<LANConnection> weakConnection = connection;
    connection->start([weak, weakConnection](const LANConnection::Event& event) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->connectionEvent(connection, event);
    });
}

void LANLink::adopt(const std::shared_ptr<LANConnection>& connection) {
    connection_ = connection;
    // A new identifier marks the deadlines of earlier connections as stale.
    attempt_ = Uuid::random();
    const Uuid attempt = attempt_;
    // Silence counts from now, or tick() could measure it from a previous connection's last
    // packet.
    lastReceive_ = now();
    // Bytes of an unfinished packet from a previous connection must not run into this one's
    // stream.
    parser_ = PacketParser();
    tlsReady_ = false;

    std::weak_ptr<LANLink> weak = weak_from_this();
    const auto& timing = environment_.timing;
    if (timer_) timer_->cancel();
    timer_ = environment_.scheduler->every(queue_, timing.keepAliveInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    if (approvalDeadline_) approvalDeadline_->cancel();
    // On a host this starts at the proof of the key, because callerEvent() adopts no earlier; with
    // the default timing the user then has 120 s to accept.
    approvalDeadline_ = environment_.scheduler->after(queue_, timing.approvalDeadline, [weak, attempt] {
        auto self = weak.lock();
        if (!self || self->attempt_ != attempt || self->approved_ || self->closed_) return;
        self->endConnection("Solicitud sin aceptar o conexión agotada. Crea otra invitación.");
    });
}

void LANLink::connectionEvent(const std::shared_ptr<LANConnection>& connection, const LANConnection::Event& event) {
    if (closed_) return;
    if (connection != connection_) {
        if (callers_ && callers_->holds(connection)) callerEvent(connection, event);
        return;
    }
    switch (event.state) {
        case LANConnection::State::waiting:
            // A wrong key will not mend by waiting, so a TLS error ends the connection, while a
            // network wait is merely reported.
            if (event.tlsError) {
                endConnection(tlsMismatch);
            } else if (onStatus) {
                onStatus("Esperando red: " + event.description);
            }
            return;
        case LANConnection::State::failed:
            if (event.addressRefused) {
                fail("Dirección LAN inválida");
            } else {
                endConnection(connectionFailed(event.description));
            }
            return;
        case LANConnection::State::ready:
            if (!PskTls::isExpected(event.negotiated)) {
                endConnection("La conexión no ha negociado el cifrado esperado.");
                return;
            }
            tlsReady_ = true;
            // Reported once per link, even if a host later adopts another connection.
            if (!secureReported_) {
                secureReported_ = true;
                if (onSecureReady) onSecureReady();
            }
            if (onStatus) {
                onStatus(role_ == Role::host ? "Conexión cifrada. Esperando solicitud."
                                             : "Conexión cifrada. Esperando aceptación del emisor.");
            }
            // The callbacks above may close the link or replace the connection, and so may
            // enqueue() below, hence the same check after it.
            if (closed_ || connection != connection_) return;
            // The hello uses enqueue() because sendNow() drops packets until approval.
            if (role_ == Role::guest) enqueue(ApprovalHandshake::hello(name_));
            if (closed_ || connection != connection_) return;
            readNext();
            return;
    }
}

// The first caller to prove the key becomes the host's one connection and the
// others are closed; a caller that fails before that is only reported.
void LANLink::callerEvent(const std::shared_ptr<LANConnection>& connection, const LANConnection::Event& event) {
    switch (event.state) {
        case LANConnection::State::ready:
            // Released first, so that clear() closes the rivals and spares the winner.
            callers_->release(connection);
            callers_->clear();
            adopt(connection);
            // The same ready event is run again, now as the current connection's, to check the
            // cipher and start reading.
            connectionEvent(connection, event);
            return;
        case LANConnection::State::waiting:
            if (!event.tlsError) return;
            callers_->drop(connection);
            if (onStatus) onStatus(tlsMismatch);
            return;
        case LANConnection::State::failed:
            callers_->drop(connection);
            if (onStatus) onStatus(connectionFailed(event.description));
            return;
    }
}

}  // namespace tessam
