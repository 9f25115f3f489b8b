#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "base/bytes.h"
#include "base/serial_queue.h"
#include "lan/network_endpoint.h"
#include "lan/psk_tls.h"
#include "lan/service_discovery.h"
#include "lan/tls_stream.h"
#include "wire/packet.h"

namespace tessam {

// One TCP connection with pre-shared-key TLS on top, outgoing or accepted.
// It runs on its owner's serial queue: every method must be called there, and
// every handler runs there. It reports its progress as states: waiting (it
// keeps trying), failed, or ready with what TLS negotiated. Pending
// operations keep it alive until they complete; cancel() closes the socket
// without a TLS goodbye, after which no state is reported and no read or
// write handler runs any more.
class LANConnection : public std::enable_shared_from_this<LANConnection> {
public:
    enum class State { waiting, failed, ready };
    struct Event {
        State state = State::waiting;
        std::string description;        // waiting, failed: what the network or TLS layer said
        bool tlsError = false;          // waiting: the TLS handshake was refused
        bool addressRefused = false;    // failed: discovery resolved an address that is not admitted
        PskTls::Negotiated negotiated;  // ready
    };
    using StateHandler = std::function<void(const Event&)>;
    using ReadHandler = std::function<void(ByteView bytes, std::error_code error)>;
    using WriteHandler = std::function<void(std::error_code error)>;
    using AddressCheck = std::function<bool(const HostPortEndpoint::IPv4&)>;

    struct Settings {
        double connectTimeout = 10;  // each TCP connection attempt
        double retryDelay = 1;       // after a refused or unreachable attempt
        bool background = false;     // bulk traffic (file transfer): marked as such for the network
    };

    static constexpr std::size_t readSize = 65'536;
    // Unsent bytes the kernel may hold beyond what is in flight: more waits in
    // the link's own queue, where a control packet can still go first.
    static constexpr int unsentLimit = 128 * 1024;
    // The most bytes of one frame handed to TLS in one write.
    static constexpr std::size_t writeChunk = 128 * 1024;
    // A frame's header leaves with the start of its payload, in one record.
    static constexpr std::size_t firstPieceSize = 16 * 1024;

    static std::shared_ptr<LANConnection> toAddress(const SerialQueue& queue, std::shared_ptr<PskTls> tls,
                                                    HostPortEndpoint::IPv4 address, std::uint16_t port,
                                                    Settings settings);
    // Resolves the service first; the address found must pass `admit`.
    static std::shared_ptr<LANConnection> toService(const SerialQueue& queue, std::shared_ptr<PskTls> tls,
                                                    ServiceEndpoint service,
                                                    std::shared_ptr<ServiceDiscovery> discovery, AddressCheck admit,
                                                    Settings settings);
    // The socket must have been accepted on `queue`.
    static std::shared_ptr<LANConnection> accepted(const SerialQueue& queue, std::shared_ptr<PskTls> tls,
                                                   asio::ip::tcp::socket socket, Settings settings);

    ~LANConnection();

    void start(StateHandler handler);
    // One read at a time; at most readSize bytes. The end of the stream is
    // asio::error::eof. The bytes are valid only during the call.
    void receive(ReadHandler handler);
    // One write at a time: the packet's frame, complete. Large frames go out
    // in bounded pieces; nothing else is written until the last one has.
    void send(const Packet& packet, WriteHandler handler);
    void cancel();

    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const { return remote_; }

private:
    enum class Mode { address, service, accepted };
    LANConnection(const SerialQueue& queue, std::shared_ptr<PskTls> tls, Mode mode);

    void resolve();
    void connectTcp();
    void connected(const std::error_code& error);
    void handshake();
    void report(Event event);
    void retryLater();
    // The handler of a read or write rides along with the pending operation,
    // never in a member: a handler that holds this connection must not keep
    // it alive once the operation is gone, completed or dropped with its
    // queue. The connection only watches it, so that cancel() can drop it at
    // once: an owner's close must not leave its handler, and what that holds,
    // to an aborted operation the pool runs late or never.
    using PendingWrite = std::shared_ptr<WriteHandler>;
    using PendingRead = std::shared_ptr<ReadHandler>;
    void writeRest(PendingWrite pending);
    void wrote(const std::error_code& error, const PendingWrite& pending);

    SerialQueue::Strand strand_;
    std::shared_ptr<PskTls> tls_;
    Mode mode_;
    TlsStream stream_;
    asio::steady_timer timer_;
    Settings settings_;
    asio::ip::tcp::endpoint target_;
    ServiceEndpoint service_;
    std::shared_ptr<ServiceDiscovery> discovery_;
    std::unique_ptr<ServiceResolve> resolving_;
    AddressCheck admit_;
    StateHandler handler_;
    std::optional<asio::ip::tcp::endpoint> remote_;
    bool cancelled_ = false;
    bool connectTimedOut_ = false;
    unsigned long long round_ = 0;  // tells stale timer and connect completions apart
    Bytes readBuffer_;
    std::weak_ptr<ReadHandler> reading_;
    std::weak_ptr<WriteHandler> writing_;
    // The frame being written: its header with the payload's start, the
    // payload, and how much of the payload has gone out.
    Bytes writeFirst_;
    SharedBytes writePayload_;
    std::size_t written_ = 0;
};

}  // namespace tessam
