#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/queue_timer_scheduler.h"
#include "base/serial_queue.h"
#include "base/uuid.h"
#include "lan/lan_connection.h"
#include "lan/live_send_queue.h"
#include "lan/network_endpoint.h"
#include "lan/service_discovery.h"
#include "wire/approval_handshake.h"
#include "wire/packet_parser.h"
#include "wire/rate_gate.h"
#include "wire/session_link.h"

namespace tessam {

class LANListener;
class PendingCallers;

// How long a LAN link waits for things. The defaults are the protocol's;
// tests shorten them.
struct LANLinkTiming {
    double keepAliveInterval = 2;
    double silenceLimit = 30;       // after approval, measured on the clock
    double writeStallLimit = 30;    // one write in flight, measured on the clock
    double tlsDeadline = 12;        // from a guest's start or a host's accepting a caller
    double approvalDeadline = 120;  // from the adoption of a connection (a host's: once the key is proved)
    double sideLinkSetupDeadline = 10;
    double bindRetryDelay = 0.2;
    double connectTimeout = 10;
    double connectRetryDelay = 1;
};

struct LANLinkEnvironment {
    std::shared_ptr<const Clock> clock = SystemClock::shared();
    std::shared_ptr<QueueScheduler> scheduler = QueueTimerScheduler::shared();
    // Advertises a listener that has a service name and resolves discovered
    // services; without it neither happens.
    std::shared_ptr<ServiceDiscovery> discovery;
    LANLinkTiming timing;
};

// What a LAN link carries: a whole session, or one of its side links, which
// take the session's voice or its files off the session's own connection.
enum class LANLinkKind { session, voice, files };

// A session between two machines on the local network: one TCP connection
// with TLS 1.2 and a pre-shared key, the approval handshake, the receive
// rules, a keep-alive, and up to two side links (voice, files) that are
// LANLinks themselves. All state lives on the link's serial queue
// "tessam.lan.link"; every operation posts there and every callback runs
// there. A host link takes a caller as its one connection only once the
// caller has proved the key; until then several callers may handshake side
// by side. A host link that has not yet received a valid `hello` survives a
// failed connection: it drops it and keeps listening.
class LANLink final : public SessionLink, public std::enable_shared_from_this<LANLink> {
public:
    using Role = LinkRole;

    static constexpr unsigned maximumBindRetries = 10;
    static constexpr int rateLimitPackets = 800;

    // The name is cut to 80 characters; `hostID` is the host's own ID, or on
    // a guest the ID expected in `accepted` (empty: any).
    static std::shared_ptr<LANLink> create(Role role, Bytes secret, std::string name,
                                           std::optional<std::string> serviceName, std::string hostID,
                                           LANLinkKind kind = LANLinkKind::session,
                                           LANLinkEnvironment environment = {});
    ~LANLink() override;

    Role role() const { return role_; }

    std::function<void()> onVideoBackpressure;
    std::function<void(std::uint16_t port)> onListening;
    std::function<void()> onClosed;  // last in the teardown

    void listen(std::uint16_t port);
    void connect(const std::string& host, std::uint16_t port);
    void connect(const NetworkEndpoint& endpoint);
    static bool isPrivatePeer(const NetworkEndpoint& endpoint);

    void approve() override;
    void send(Packet packet) override;
    void sendFile(Packet packet) override;
    void close() override;
    void enableScreenSwitching() override;
    void discardPendingProgramVideo() override;

    // Texts the link reports.
    static constexpr const char* voiceSeparate = "Voz por canal independiente";
    static constexpr const char* voiceShared = "Voz por canal compartido";
    static constexpr const char* voiceSharedFallback = "Voz por canal compartido · canal independiente no disponible";

private:
    struct Private {};

public:
    LANLink(Private, Role role, Bytes secret, std::string name, std::optional<std::string> serviceName,
            std::string hostID, LANLinkKind kind, LANLinkEnvironment environment);

private:
    struct SideLink;

    double now() const { return environment_.clock->uptime(); }
    std::shared_ptr<PskTls> tls(bool server) const;

    // Listening and connecting (lan_link_connecting.cpp).
    void startListening(std::uint16_t port);
    void listenerFailed(const std::error_code& error);
    void accepted(asio::ip::tcp::socket socket);
    void connectTo(const std::string& host, std::uint16_t port);
    void connectTo(const NetworkEndpoint& endpoint);
    void attach(std::shared_ptr<LANConnection> connection);
    void adopt(const std::shared_ptr<LANConnection>& connection);
    void watch(const std::shared_ptr<LANConnection>& connection);
    void connectionEvent(const std::shared_ptr<LANConnection>& connection, const LANConnection::Event& event);
    void callerEvent(const std::shared_ptr<LANConnection>& connection, const LANConnection::Event& event);

    // Teardown.
    void endConnection(const std::string& reason);
    void dropConnection(const std::string& reason);
    void fail(const std::string& reason);

    // Receiving, keep-alive and sending (lan_link_traffic.cpp).
    void readNext();
    void received(const std::shared_ptr<LANConnection>& connection, ByteView bytes, const std::error_code& error);
    void process(const Packet& packet);
    void tick();
    void sendNow(const Packet& packet);
    void enqueue(const Packet& packet);
    void pump();

    // What the peers announced, and the side links (lan_link_side_links.cpp).
    void readPairing(const Packet& packet);
    void readOwnPairing(const Packet& packet);
    void startSideListener(LANLinkKind kind);
    void startSideConnection(LANLinkKind kind, std::uint16_t port, const Bytes& secret);
    void configureSide(LANLinkKind kind, const std::shared_ptr<LANLink>& child);
    void expireSideSetup(LANLinkKind kind);
    SideLink& side(LANLinkKind kind);  // voice or files

    struct SideLink {
        bool capable = false;          // the peer announced it
        bool localAdvertised = false;  // this side announced it
        bool attempted = false;
        bool ready = false;
        std::shared_ptr<LANLink> link;
        std::shared_ptr<ScheduledWork> setupTimer;
    };

    const Role role_;
    SerialQueue queue_;
    Bytes secret_;
    const std::string name_;
    const std::optional<std::string> serviceName_;
    const std::string hostID_;
    const LANLinkKind kind_;
    LANLinkEnvironment environment_;

    std::shared_ptr<LANListener> listener_;
    std::uint16_t requestedPort_ = 0;
    unsigned bindRetries_ = 0;
    std::shared_ptr<PendingCallers> callers_;  // a host's callers still proving the key
    std::shared_ptr<LANConnection> connection_;
    PacketParser parser_;
    bool approved_ = false;
    bool screenSwitchingEnabled_ = false;
    bool qualityCapable_ = false;
    bool cursorCapable_ = false;
    SideLink voice_;
    SideLink files_;
    ApprovalHandshake handshake_;
    bool tlsReady_ = false;
    bool secureReported_ = false;
    bool closed_ = false;
    LiveSendQueue outgoing_;
    bool sending_ = false;
    double sendStarted_ = 0;
    double lastReceive_ = 0;
    RateGate rate_{rateLimitPackets};
    std::shared_ptr<ScheduledWork> timer_;
    std::shared_ptr<ScheduledWork> tlsDeadline_;
    std::shared_ptr<ScheduledWork> approvalDeadline_;
    std::shared_ptr<ScheduledWork> retryTimer_;
    Uuid attempt_;
};

}  // namespace tessam
