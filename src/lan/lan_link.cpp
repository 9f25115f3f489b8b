#include "lan/lan_link.h"

#include <algorithm>
#include <cstring>

#include <asio/error.hpp>
#include <openssl/crypto.h>

#include "base/queue_timer.h"
#include "lan/lan_listener.h"
#include "lan/lan_receive_rules.h"
#include "lan/pending_callers.h"
#include "lan/psk_tls.h"
#include "wire/invitation.h"
#include "wire/pairing_offer.h"
#include "wire/remote_cursor.h"
#include "wire/voice_offer.h"

namespace tessam {

namespace {

constexpr const char* invalidMessage = "Mensaje no válido. Conexión cerrada.";
constexpr const char* connectionClosed = "La conexión se ha cerrado.";
constexpr const char* tlsMismatch = "La invitación no coincide o falló el cifrado. Crea una nueva.";
constexpr const char* tlsUnfinished = "No se pudo completar la conexión cifrada. Revisa red e invitación.";

std::string connectionFailed(const std::string& description) {
    return "Conexión fallida. Comprueba invitación, red y permisos. " + description;
}

HostPortEndpoint endpointOf(const asio::ip::tcp::endpoint& endpoint) {
    HostPortEndpoint result;
    result.port = endpoint.port();
    if (endpoint.address().is_v4()) {
        result.host = endpoint.address().to_v4().to_bytes();
    } else {
        result.host = endpoint.address().to_v6().to_bytes();
    }
    return result;
}

std::optional<HostPortEndpoint::IPv4> ipv4Of(const HostPortEndpoint& endpoint) {
    if (auto* v4 = std::get_if<HostPortEndpoint::IPv4>(&endpoint.host)) return *v4;
    if (auto* v6 = std::get_if<HostPortEndpoint::IPv6>(&endpoint.host)) {
        static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(v6->data(), mapped, sizeof mapped) != 0) return std::nullopt;
        return HostPortEndpoint::IPv4{(*v6)[12], (*v6)[13], (*v6)[14], (*v6)[15]};
    }
    return std::nullopt;
}

std::string dotted(const HostPortEndpoint::IPv4& address) { return Invitation::ipv4Text(address); }

bool hasFeature(const std::vector<std::string>& features, const char* feature) {
    return std::find(features.begin(), features.end(), feature) != features.end();
}

// A pairing offer that decodes and is valid.
std::optional<PairingOffer> validPairing(const Packet& packet) {
    auto offer = PairingOffer::decode(packet.payload.view());
    if (!offer || !offer->isValid()) return std::nullopt;
    return offer;
}

std::optional<Bytes> randomKey() {
    try {
        return Invitation::randomSecret();
    } catch (const WireError&) {
        return std::nullopt;
    }
}

LANConnection::Settings connectionSettings(const LANLinkTiming& timing, bool fileChannel) {
    return {timing.connectTimeout, timing.connectRetryDelay, fileChannel};
}

}  // namespace

// ---------------------------------------------------------------- creation

std::shared_ptr<LANLink> LANLink::create(Role role, Bytes secret, std::string name,
                                         std::optional<std::string> serviceName, std::string hostID, bool fileChannel,
                                         LANLinkEnvironment environment) {
    return std::make_shared<LANLink>(Private{}, role, std::move(secret), std::move(name), std::move(serviceName),
                                     std::move(hostID), fileChannel, std::move(environment));
}

LANLink::LANLink(Private, Role role, Bytes secret, std::string name, std::optional<std::string> serviceName,
                 std::string hostID, bool fileChannel, LANLinkEnvironment environment)
    : role_(role),
      queue_("tessam.lan.link"),
      secret_(std::move(secret)),
      name_(ApprovalHandshake::helloName(name)),
      serviceName_(std::move(serviceName)),
      hostID_(std::move(hostID)),
      fileChannel_(fileChannel),
      environment_(std::move(environment)),
      handshake_(role, hostID_.empty() ? std::nullopt : std::optional<std::string>(hostID_)),
      attempt_(Uuid::random()) {
    if (!environment_.clock) environment_.clock = SystemClock::shared();
}

LANLink::~LANLink() {
    if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
    // Whatever still runs is stopped on the queue that owns it.
    queue_.post([connection = std::move(connection_), callers = std::move(callers_), listener = std::move(listener_),
                 timers = std::vector<std::shared_ptr<QueueTimer>>{timer_, tlsDeadline_, approvalDeadline_, retryTimer_,
                                                                   voice_.setupTimer, files_.setupTimer}] {
        if (connection) connection->cancel();
        if (callers) callers->clear();
        if (listener) listener->cancel();
        for (auto& timer : timers) {
            if (timer) timer->cancel();
        }
    });
    if (voice_.link) voice_.link->close();
    if (files_.link) files_.link->close();
}

std::shared_ptr<PskTls> LANLink::tls(bool server) const {
    return PskTls::make(server ? PskTls::Side::server : PskTls::Side::client, secret_);
}

// ---------------------------------------------------------------- operations

void LANLink::listen(std::uint16_t port) {
    queue_.post([self = shared_from_this(), port] { self->startListening(port); });
}

void LANLink::connect(const std::string& host, std::uint16_t port) {
    queue_.post([self = shared_from_this(), host, port] { self->connectTo(host, port); });
}

void LANLink::connect(const NetworkEndpoint& endpoint) {
    queue_.post([self = shared_from_this(), endpoint] { self->connectTo(endpoint); });
}

void LANLink::approve() {
    queue_.post([self = shared_from_this()] {
        if (self->role_ != Role::host || !self->handshake_.helloReceived() || self->approved_ || self->closed_) return;
        self->approved_ = true;
        if (self->listener_) self->listener_->cancel();
        self->listener_.reset();
        self->enqueue(ApprovalHandshake::accepted(self->hostID_));
        if (self->onApproved) self->onApproved();
    });
}

void LANLink::send(Packet packet) {
    queue_.post([self = shared_from_this(), packet = std::move(packet)] { self->sendNow(packet); });
}

void LANLink::sendFile(Packet packet) {
    queue_.post([self = shared_from_this(), packet = std::move(packet)] {
        if (!self->approved_ || self->closed_ || !self->files_.ready || !self->files_.link) return;
        self->files_.link->send(packet);
    });
}

void LANLink::close() {
    queue_.post([self = shared_from_this()] { self->fail(SessionLink::closedByOwnerReason); });
}

void LANLink::enableScreenSwitching() {
    queue_.post([self = shared_from_this()] {
        if (self->approved_) self->screenSwitchingEnabled_ = true;
    });
}

void LANLink::discardPendingProgramVideo() {
    queue_.post([self = shared_from_this()] {
        self->outgoing_.discardProgramVideo();
        if (self->onVideoBackpressure) self->onVideoBackpressure();
    });
}

// ---------------------------------------------------------------- listening

void LANLink::startListening(std::uint16_t port) {
    if (closed_ || listener_ || connection_) return;
    requestedPort_ = port;
    auto listener = LANListener::create(queue_);
    if (auto error = listener->open()) {
        fail("No se puede iniciar la sesión: " + error.message());
        return;
    }
    listener_ = listener;
    if (!callers_) {
        callers_ = PendingCallers::create(queue_, environment_.timing.tlsDeadline);
        std::weak_ptr<LANLink> weak = weak_from_this();
        callers_->onExpired = [weak] {
            auto self = weak.lock();
            if (self && !self->closed_ && self->onStatus) self->onStatus(tlsUnfinished);
        };
    }
    if (auto error = listener->listen(port)) {
        listenerFailed(error);
        return;
    }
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
            if (!self || self->closed_ || self->listener_ != weakListener.lock()) return;
            self->listenerFailed(error);
        });
    if (onListening) onListening(listener->port());
}

void LANLink::listenerFailed(const std::error_code& error) {
    if (requestedPort_ != 0 && error == asio::error::address_in_use && bindRetries_ < maximumBindRetries) {
        ++bindRetries_;
        if (listener_) listener_->cancel();
        listener_.reset();
        std::weak_ptr<LANLink> weak = weak_from_this();
        retryTimer_ = QueueTimer::create(queue_);
        retryTimer_->once(environment_.timing.bindRetryDelay, [weak, port = requestedPort_] {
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
    if (!isPrivatePeer(endpointOf(remote))) {
        if (onStatus) onStatus("Se ha rechazado una dirección de red no admitida. Esta prueba utiliza IPv4 local.");
        socket.close(ignored);
        return;
    }
    auto connection = LANConnection::accepted(queue_, tls(true), std::move(socket),
                                              connectionSettings(environment_.timing, fileChannel_));
    callers_->add(connection);
    watch(connection);
}

// ---------------------------------------------------------------- connecting

void LANLink::connectTo(const std::string& host, std::uint16_t port) {
    if (closed_ || connection_) return;
    // The connection goes to the address as parsed, never through name lookup.
    auto address = Invitation::parseIPv4(host);
    if (port == 0 || !address || !Invitation::isPrivateIPv4(*address)) {
        fail("Dirección LAN inválida");
        return;
    }
    attach(LANConnection::toAddress(queue_, tls(false), *address, port,
                                    connectionSettings(environment_.timing, fileChannel_)));
}

void LANLink::connectTo(const NetworkEndpoint& endpoint) {
    if (closed_ || connection_) return;
    auto* service = std::get_if<ServiceEndpoint>(&endpoint);
    if (!service) {
        fail("Servicio local inválido.");
        return;
    }
    auto admit = [](const HostPortEndpoint::IPv4& address) {
        HostPortEndpoint candidate;
        candidate.host = address;
        return isPrivatePeer(candidate);
    };
    attach(LANConnection::toService(queue_, tls(false), *service, environment_.discovery, admit,
                                    connectionSettings(environment_.timing, fileChannel_)));
}

// A guest's connection: the link's own from the start, on the TLS deadline.
void LANLink::attach(std::shared_ptr<LANConnection> connection) {
    adopt(connection);
    watch(connection);
    const Uuid attempt = attempt_;
    std::weak_ptr<LANLink> weak = weak_from_this();
    if (tlsDeadline_) tlsDeadline_->cancel();
    tlsDeadline_ = QueueTimer::create(queue_);
    tlsDeadline_->once(environment_.timing.tlsDeadline, [weak, attempt] {
        auto self = weak.lock();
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
    attempt_ = Uuid::random();
    const Uuid attempt = attempt_;
    lastReceive_ = now();
    parser_ = PacketParser();
    tlsReady_ = false;

    std::weak_ptr<LANLink> weak = weak_from_this();
    const auto& timing = environment_.timing;
    if (timer_) timer_->cancel();
    timer_ = QueueTimer::create(queue_);
    timer_->repeating(timing.keepAliveInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    if (approvalDeadline_) approvalDeadline_->cancel();
    approvalDeadline_ = QueueTimer::create(queue_);
    approvalDeadline_->once(timing.approvalDeadline, [weak, attempt] {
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
            if (!secureReported_) {
                secureReported_ = true;
                if (onSecureReady) onSecureReady();
            }
            if (onStatus) {
                onStatus(role_ == Role::host ? "Conexión cifrada. Esperando solicitud."
                                             : "Conexión cifrada. Esperando aceptación del emisor.");
            }
            if (closed_ || connection != connection_) return;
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
            callers_->release(connection);
            callers_->clear();
            adopt(connection);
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

// A host that is still waiting for its caller's `hello` keeps listening when
// a connection fails: a port scan, a stale key or a caller that gives up must
// not make the host unreachable. Every other failure ends the link.
void LANLink::endConnection(const std::string& reason) {
    if (role_ == Role::host && listener_ && !handshake_.helloReceived() && !approved_ && !closed_) {
        dropConnection(reason);
    } else {
        fail(reason);
    }
}

void LANLink::dropConnection(const std::string& reason) {
    if (connection_) connection_->cancel();
    connection_.reset();
    for (auto* timer : {&timer_, &tlsDeadline_, &approvalDeadline_}) {
        if (*timer) (*timer)->cancel();
        timer->reset();
    }
    attempt_ = Uuid::random();
    parser_ = PacketParser();
    tlsReady_ = false;
    sending_ = false;
    outgoing_ = LiveSendQueue();
    rate_.reset();
    if (onStatus) onStatus(reason);
}

void LANLink::fail(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    approved_ = false;
    for (auto* sideLink : {&voice_, &files_}) {
        if (sideLink->link) sideLink->link->close();
        sideLink->link.reset();
        sideLink->ready = false;
        if (sideLink->setupTimer) sideLink->setupTimer->cancel();
    }
    for (auto* timer : {&timer_, &tlsDeadline_, &approvalDeadline_, &retryTimer_}) {
        if (*timer) (*timer)->cancel();
        timer->reset();
    }
    if (connection_) connection_->cancel();
    connection_.reset();
    if (callers_) callers_->clear();
    if (listener_) listener_->cancel();
    listener_.reset();
    outgoing_ = LiveSendQueue();
    if (onStatus) onStatus(reason);
    if (onClosedReason) onClosedReason(reason);
    if (onClosed) onClosed();
}

bool LANLink::isPrivatePeer(const NetworkEndpoint& endpoint) {
    auto* hostPort = std::get_if<HostPortEndpoint>(&endpoint);
    if (!hostPort) return false;
    if (auto* name = std::get_if<std::string>(&hostPort->host)) {
        return Invitation::isPrivateIPv4(std::string_view(*name).substr(0, name->find('%')));
    }
    auto address = ipv4Of(*hostPort);
    return address && Invitation::isPrivateIPv4(*address);
}

// ---------------------------------------------------------------- receiving

// The handlers given to the connection hold it weakly, as they hold the link:
// neither may keep the other alive past the operation they wait on.
void LANLink::readNext() {
    std::weak_ptr<LANLink> weak = weak_from_this();
    std::weak_ptr<LANConnection> weakConnection = connection_;
    connection_->receive([weak, weakConnection](ByteView bytes, std::error_code error) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->received(connection, bytes, error);
    });
}

void LANLink::received(const std::shared_ptr<LANConnection>& connection, ByteView bytes, const std::error_code& error) {
    if (connection != connection_ || closed_) return;
    if (!bytes.empty()) {
        std::vector<Packet> packets;
        try {
            packets = parser_.append(bytes);
        } catch (const WireError&) {
            endConnection(invalidMessage);
            return;
        }
        for (const auto& packet : packets) {
            try {
                process(packet);
            } catch (const WireError&) {
                endConnection(invalidMessage);
                return;
            }
            if (closed_ || connection != connection_) return;
        }
    }
    if (error) {
        endConnection(connectionClosed);
        return;
    }
    readNext();
}

void LANLink::process(const Packet& packet) {
    const double time = now();
    lastReceive_ = time;
    if (!rate_.admit(time)) throw WireError(WireError::invalidPacket);

    if (packet.kind == PacketKind::goodbye) {
        endConnection("El otro equipo ha terminado la sesión.");
        return;
    }

    if (!approved_) {
        if (role_ == Role::host) {
            auto requester = handshake_.admitHello(packet);
            if (!requester) throw WireError(WireError::invalidPacket);
            if (onRequest) onRequest(*requester);
            return;
        }
        if (!handshake_.admitAccepted(packet)) throw WireError(WireError::invalidPacket);
        approved_ = true;
        if (onPacket) onPacket(packet);
        if (onApproved) onApproved();
        return;
    }

    LANReceiveRules::State state;
    state.role = role_;
    state.fileChannel = fileChannel_;
    state.screenSwitching = screenSwitchingEnabled_;
    state.qualityCapable = qualityCapable_;
    state.cursorCapable = cursorCapable_;
    switch (LANReceiveRules::afterApproval(packet.kind, state)) {
        case LANReceiveRules::Verdict::drop:
            return;
        case LANReceiveRules::Verdict::refuse:
            throw WireError(WireError::invalidPacket);
        case LANReceiveRules::Verdict::deliver:
            break;
        case LANReceiveRules::Verdict::readPairing:
            readPairing(packet);
            break;
        case LANReceiveRules::Verdict::cursorState: {
            auto cursor = RemoteCursor::decode(packet.payload.view());
            if (!cursor || !cursor->isValid()) throw WireError(WireError::invalidPacket);
            break;
        }
        case LANReceiveRules::Verdict::voiceOffer:
        case LANReceiveRules::Verdict::fileChannelOffer: {
            const bool files = packet.kind == PacketKind::fileChannelOffer;
            auto& sideLink = side(files);
            auto offer = VoiceOffer::decode(packet.payload.view());
            if (!sideLink.capable || sideLink.attempted || !offer || !offer->isUsable()) {
                throw WireError(WireError::invalidPacket);
            }
            startSideConnection(files, offer->port, offer->secret);
            return;
        }
    }
    if (onPacket) onPacket(packet);
}

void LANLink::readPairing(const Packet& packet) {
    auto offer = validPairing(packet);
    if (!offer) return;  // delivered all the same; the controller judges it
    if (!offer->features) {
        files_.capable = cursorCapable_ = qualityCapable_ = voice_.capable = false;
        return;
    }
    const auto& features = *offer->features;
    if (hasFeature(features, "screen-switch-v1")) screenSwitchingEnabled_ = true;
    files_.capable = hasFeature(features, "files-v1");
    cursorCapable_ = hasFeature(features, "cursor-v1");
    qualityCapable_ = hasFeature(features, "quality-v1");
    voice_.capable = hasFeature(features, "voice-channel-v1");
    if (role_ == Role::host) {
        if (files_.capable && files_.localAdvertised) startSideListener(true);
        if (voice_.capable && voice_.localAdvertised) startSideListener(false);
    }
}

void LANLink::tick() {
    if (closed_) return;
    const double time = now();
    const auto& timing = environment_.timing;
    if (sending_ && time - sendStarted_ > timing.writeStallLimit) {
        endConnection("Red saturada. Sesión detenida para evitar acumulación.");
        return;
    }
    if (!approved_) return;
    if (time - lastReceive_ > timing.silenceLimit) {
        fail("El otro equipo ha dejado de responder.");
        return;
    }
    enqueue(Packet(PacketKind::heartbeat));
}

// ---------------------------------------------------------------- sending

void LANLink::sendNow(const Packet& packet) {
    if (!approved_ || closed_) return;
    if (packet.kind == PacketKind::voice && voice_.ready && voice_.link) {
        voice_.link->send(packet);
    } else {
        enqueue(packet);
    }
    if (packet.kind == PacketKind::pairing) readOwnPairing(packet);
}

void LANLink::readOwnPairing(const Packet& packet) {
    auto offer = validPairing(packet);
    if (!offer || !offer->features) return;
    const auto& features = *offer->features;
    if (hasFeature(features, "voice-channel-v1")) {
        voice_.localAdvertised = true;
        if (role_ == Role::host && voice_.capable) startSideListener(false);
    }
    if (hasFeature(features, "files-v1")) {
        files_.localAdvertised = true;
        if (role_ == Role::host && files_.capable) startSideListener(true);
    }
}

void LANLink::enqueue(const Packet& packet) {
    if (closed_ || !connection_) return;
    if (!outgoing_.append(packet)) {
        endConnection("Demasiados eventos de control pendientes. Sesión detenida.");
        return;
    }
    if (outgoing_.needsVideoKeyframe() && onVideoBackpressure) onVideoBackpressure();
    pump();
}

void LANLink::pump() {
    if (sending_ || closed_ || !connection_) return;
    auto packet = outgoing_.popFirst();
    if (!packet) return;
    sending_ = true;
    sendStarted_ = now();
    std::weak_ptr<LANLink> weak = weak_from_this();
    std::weak_ptr<LANConnection> weakConnection = connection_;
    connection_->send(*packet, [weak, weakConnection](std::error_code error) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection || self->closed_ || connection != self->connection_) return;
        self->sending_ = false;
        if (error) {
            self->endConnection("Error al enviar. Sesión detenida.");
            return;
        }
        self->pump();
    });
}

// ---------------------------------------------------------------- side links

LANLink::SideLink& LANLink::side(bool files) { return files ? files_ : voice_; }

void LANLink::startSideListener(bool files) {
    auto& sideLink = side(files);
    if (sideLink.attempted || !approved_ || closed_) return;
    sideLink.attempted = true;
    auto key = randomKey();
    if (!key) return;  // voice stays on this link, files stay unavailable
    auto child = LANLink::create(role_, *key, files ? "Archivos" : "Voz", std::nullopt, "", files, environment_);
    configureSide(files, child);
    std::weak_ptr<LANLink> weak = weak_from_this();
    SerialQueue queue = queue_;
    child->onListening = [weak, queue, files, key = *key](std::uint16_t port) {
        queue.post([weak, files, key, port] {
            auto self = weak.lock();
            if (!self || !self->approved_ || self->closed_) return;
            VoiceOffer offer{port, key};
            self->enqueue(
                Packet(files ? PacketKind::fileChannelOffer : PacketKind::voiceOffer, 0, SharedBytes(offer.encoded())));
        });
    };
    child->listen(0);
    expireSideSetup(files);
}

void LANLink::startSideConnection(bool files, std::uint16_t port, const Bytes& secret) {
    auto& sideLink = side(files);
    sideLink.attempted = true;
    std::optional<HostPortEndpoint::IPv4> address;
    if (connection_) {
        if (auto remote = connection_->remoteEndpoint()) {
            auto endpoint = endpointOf(*remote);
            if (isPrivatePeer(endpoint)) address = ipv4Of(endpoint);
        }
    }
    if (!address) {
        if (files) {
            if (onFileStatus) onFileStatus(false);
        } else if (onVoiceStatus) {
            onVoiceStatus(voiceShared);
        }
        return;
    }
    auto child = LANLink::create(role_, secret, files ? "Archivos" : "Voz", std::nullopt, "", files, environment_);
    configureSide(files, child);
    child->connect(dotted(*address), port);
    expireSideSetup(files);
}

void LANLink::configureSide(bool files, const std::shared_ptr<LANLink>& child) {
    side(files).link = child;
    std::weak_ptr<LANLink> weakParent = weak_from_this();
    std::weak_ptr<LANLink> weakChild = child;
    SerialQueue queue = queue_;

    child->onRequest = [weakParent, weakChild, queue](const std::string&) {
        queue.post([weakParent, weakChild] {
            auto self = weakParent.lock();
            auto child = weakChild.lock();
            if (!self || !child) return;
            if (self->approved_ && !self->closed_) {
                child->approve();
            } else {
                child->close();
            }
        });
    };
    child->onApproved = [weakParent, queue, files] {
        queue.post([weakParent, files] {
            auto self = weakParent.lock();
            if (!self || !self->approved_ || self->closed_) return;
            self->side(files).ready = true;
            if (files) {
                if (self->onFileStatus) self->onFileStatus(true);
            } else if (self->onVoiceStatus) {
                self->onVoiceStatus(voiceSeparate);
            }
        });
    };
    child->onPacket = [weakParent, weakChild, queue, files](const Packet& packet) {
        queue.post([weakParent, weakChild, files, packet] {
            auto self = weakParent.lock();
            if (!self || !self->approved_ || self->closed_ || packet.kind == PacketKind::accepted) return;
            if (files) {
                if (self->onFilePacket) self->onFilePacket(packet);
            } else if (packet.kind == PacketKind::voice) {
                if (self->onPacket) self->onPacket(packet);
            } else if (auto child = weakChild.lock()) {
                child->close();
            }
        });
    };
    child->onClosed = [weakParent, queue, files] {
        queue.post([weakParent, files] {
            auto self = weakParent.lock();
            if (!self || self->closed_) return;
            auto& sideLink = self->side(files);
            sideLink.ready = false;
            sideLink.link.reset();
            if (files) {
                if (self->onFileStatus) self->onFileStatus(false);
            } else if (self->onVoiceStatus) {
                self->onVoiceStatus(voiceSharedFallback);
            }
        });
    };
}

void LANLink::expireSideSetup(bool files) {
    auto& sideLink = side(files);
    std::weak_ptr<LANLink> weak = weak_from_this();
    sideLink.setupTimer = QueueTimer::create(queue_);
    sideLink.setupTimer->once(environment_.timing.sideLinkSetupDeadline, [weak, files] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        auto& sideLink = self->side(files);
        if (!sideLink.ready && sideLink.link) sideLink.link->close();
    });
}

}  // namespace tessam
