#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "base/bytes.h"
#include "rtc/channel_reliability.h"
#include "rtc/message_assembler.h"

struct socket;
union sctp_sockstore;
struct sctp_rcvinfo;

namespace tessam::rtc {

class NetworkThread;

// One SCTP association (usrsctp, AF_CONN) whose packets travel as DTLS
// records. Messages come out whole, up to 2,000,013 bytes. Lives on the
// network thread it is created on; usrsctp's callbacks only queue work for a
// later turn of that thread's loop, so no event ever runs inside usrsctp.
class SctpTransport {
public:
    struct Events {
        std::function<void(ByteView packet)> send;
        std::function<void()> connected;
        std::function<void(std::uint16_t stream, std::uint32_t ppid, Bytes message)> received;
        std::function<void(std::uint16_t stream)> streamReset;  // the peer closed its side of a stream
        std::function<void()> sendable;  // SCTP took data off its buffer; `held` may have fallen
        std::function<void()> failed;    // lost, refused, aborted or shut down; once
    };

    static constexpr std::uint16_t port = 5000;
    static constexpr std::size_t largestMessage = 2'000'013;
    static constexpr std::uint32_t receiveBuffer = 8'388'608;
    static constexpr std::uint32_t sendBuffer = 4'194'304;
    static constexpr std::uint32_t deliveryPiece = 65'536;

    // None when usrsctp refuses the socket.
    static std::unique_ptr<SctpTransport> create(std::uint16_t remotePort, Events events);
    ~SctpTransport();
    SctpTransport(const SctpTransport&) = delete;
    SctpTransport& operator=(const SctpTransport&) = delete;

    // Starts the association (both sides connect) with packets of at most
    // `packetSize` bytes, acknowledging every `packetsPerAck` packets.
    void start(std::uint32_t packetSize, std::uint32_t packetsPerAck = 2);
    // One packet from DTLS.
    void receive(ByteView packet);

    enum class SendResult { sent, full, failed };
    SendResult send(std::uint16_t stream, std::uint32_t ppid, ByteView message, const ChannelReliability& reliability);
    // Closes our side of the stream.
    void resetStream(std::uint16_t stream);

    bool connected() const { return connected_; }
    // Bytes SCTP holds that the peer has not acknowledged yet.
    std::int64_t held() const { return held_; }

private:
    struct Delivery {
        void* data;
        std::size_t length;
        std::uint16_t stream;
        std::uint32_t ppid;
        int flags;
    };

    explicit SctpTransport(std::uintptr_t id, std::uint16_t remotePort, Events events);
    bool open();
    void schedule();
    void drain();
    void notification(ByteView bytes);
    void fail();

    static void initialize();
    static int output(void* address, void* buffer, std::size_t length, std::uint8_t tos, std::uint8_t setDf);
    static int deliver(struct socket* socket, union sctp_sockstore address, void* data, std::size_t length,
                       struct sctp_rcvinfo info, int flags, void* ulpInfo);
    static int room(struct socket* socket, std::uint32_t free, void* ulpInfo);
    // The transport on the calling thread, if it lives there.
    static SctpTransport* find(std::uintptr_t id);
    void queue(const Delivery& delivery);
    void roomChanged(std::int64_t held);

    const std::uintptr_t id_;
    const std::uint16_t remotePort_;
    NetworkThread& owner_;
    Events events_;
    struct socket* socket_ = nullptr;
    bool connected_ = false;
    bool failed_ = false;
    bool scheduled_ = false;
    bool roomChanged_ = false;
    std::int64_t held_ = 0;
    std::deque<Delivery> deliveries_;
    MessageAssembler assembler_{largestMessage};
};

}  // namespace tessam::rtc
