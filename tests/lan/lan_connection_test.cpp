#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/error.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/io_pool.h"
#include "base/secure_random.h"
#include "base/serial_queue.h"
#include "lan/lan_connection.h"
#include "lan/lan_test_support.h"
#include "lan/raw_peer.h"

namespace tessam::test {
namespace {

constexpr auto waitLimit = std::chrono::seconds(10);

template <typename T>
std::optional<T> await(std::future<T>& result) {
    if (result.wait_for(waitLimit) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// Hands the first state that is not a wait for the network to `done`.
LANConnection::StateHandler settleInto(std::shared_ptr<std::promise<LANConnection::Event>> done) {
    return [done, settled = false](const LANConnection::Event& event) mutable {
        if (settled || (event.state == LANConnection::State::waiting && !event.tlsError)) return;
        settled = true;
        done->set_value(event);
    };
}

// Runs a LANConnection from the test thread: each call goes to the
// connection's queue and returns what its handler reported.
class Driver {
public:
    ~Driver() {
        if (connection_) queue_.post([connection = connection_] { connection->cancel(); });
        queue_.drain();
    }

    const SerialQueue& queue() const { return queue_; }
    const std::shared_ptr<LANConnection>& connection() const { return connection_; }
    void use(std::shared_ptr<LANConnection> connection) { connection_ = std::move(connection); }

    // The first state that is not a wait for the network.
    std::optional<LANConnection::Event> start() {
        auto done = std::make_shared<std::promise<LANConnection::Event>>();
        auto result = done->get_future();
        queue_.post([connection = connection_, done] { connection->start(settleInto(done)); });
        return await(result);
    }

    std::optional<std::error_code> send(const Packet& packet) {
        auto done = std::make_shared<std::promise<std::error_code>>();
        auto result = done->get_future();
        queue_.post([connection = connection_, packet, done] {
            connection->send(packet, [done](std::error_code error) { done->set_value(error); });
        });
        return await(result);
    }

    struct Read {
        Bytes bytes;
        std::error_code error;
    };
    std::optional<Read> receive() {
        auto done = std::make_shared<std::promise<Read>>();
        auto result = done->get_future();
        queue_.post([connection = connection_, done] {
            connection->receive([done](ByteView bytes, std::error_code error) {
                done->set_value({Bytes(bytes.begin(), bytes.end()), error});
            });
        });
        return await(result);
    }

private:
    SerialQueue queue_{"tessam.test.lan.connection"};
    std::shared_ptr<LANConnection> connection_;
};

enum class Direction { outgoing, accepted };

const char* nameOf(Direction direction) { return direction == Direction::outgoing ? "outgoing" : "accepted"; }

// A ready connection on 127.0.0.1 and the scripted TLS peer at its other end:
// a server it called, or a client it accepted.
struct Connected {
    explicit Connected(Direction direction)
        : direction(direction),
          key(randomKey()),
          peer(key, direction == Direction::outgoing ? PskTls::Side::server : PskTls::Side::client) {}

    bool open() {
        std::optional<LANConnection::Event> event;
        std::error_code peerError;
        if (direction == Direction::outgoing) {
            port = peer.listen();
            driver.use(LANConnection::toAddress(driver.queue(), PskTls::make(PskTls::Side::client, key),
                                                {127, 0, 0, 1}, port, {}));
            auto accepted = std::async(std::launch::async, [this] { return peer.accept(); });
            event = driver.start();
            peerError = accepted.get();
        } else {
            asio::ip::tcp::acceptor acceptor(driver.queue().strand(), {asio::ip::address_v4::loopback(), 0});
            port = acceptor.local_endpoint().port();
            auto connected = std::async(std::launch::async, [this] { return peer.connect(port); });
            driver.use(LANConnection::accepted(driver.queue(), PskTls::make(PskTls::Side::server, key),
                                               acceptor.accept(), {}));
            event = driver.start();
            peerError = connected.get();
        }
        return !peerError && event && event->state == LANConnection::State::ready;
    }

    // The connection's own socket, found among this process's descriptors.
    std::optional<int> descriptor() const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int candidate = -1;
            try {
                candidate = std::stoi(entry.path().filename().string());
            } catch (const std::exception&) {
                continue;
            }
            sockaddr_in local{}, remote{};
            socklen_t localSize = sizeof local, remoteSize = sizeof remote;
            if (::getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
            if (::getpeername(candidate, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) continue;
            if (local.sin_family != AF_INET || remote.sin_family != AF_INET) continue;
            const auto& end = direction == Direction::outgoing ? remote : local;
            if (ntohs(end.sin_port) == port) return candidate;
        }
        return std::nullopt;
    }

    Direction direction;
    Bytes key;
    RawPeer peer;
    std::uint16_t port = 0;
    Driver driver;  // ends before the peer
};

int tcpOption(int descriptor, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(descriptor, IPPROTO_TCP, option, &value, &size) != 0) return -1;
    return value;
}

Packet randomPacket(PacketKind kind, std::size_t size, double pts) {
    Bytes payload(size);
    if (size > 0) {
        EXPECT_TRUE(SecureRandom::fill(payload));
    }
    return Packet(kind, pts, SharedBytes(std::move(payload)));
}

constexpr Direction directions[] = {Direction::outgoing, Direction::accepted};

TEST(LanConnection, EitherEndKeepsUnsentBytesOutOfTheKernelAndSendsAtOnce) {
    for (auto direction : directions) {
        SCOPED_TRACE(nameOf(direction));
        Connected connected(direction);
        ASSERT_TRUE(connected.open());
        auto descriptor = connected.descriptor();
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(tcpOption(*descriptor, TCP_NOTSENT_LOWAT), LANConnection::unsentLimit);
        EXPECT_EQ(tcpOption(*descriptor, TCP_NODELAY), 1);
    }
}

// Frames cross the sizes where a write is cut into pieces; the peer must
// read each one whole, byte for byte, in order.
TEST(LanConnection, FramesOfEverySizeArriveWholeAndInOrder) {
    const std::size_t first = LANConnection::firstPieceSize - Packet::headerSize;  // payload bytes in the first piece
    const std::size_t chunk = LANConnection::writeChunk;
    const std::vector<std::pair<PacketKind, std::size_t>> sizes = {
        {PacketKind::heartbeat, 0},
        {PacketKind::controlGranted, 1},
        {PacketKind::input, 1'024},
        {PacketKind::program, 65'536},
        {PacketKind::video, first - 1},
        {PacketKind::video, first},
        {PacketKind::video, first + 1},
        {PacketKind::video, first + chunk - 1},
        {PacketKind::video, first + chunk},
        {PacketKind::video, first + chunk + 1},
        {PacketKind::fileChunk, 262'168},
        {PacketKind::video, 1'000'000},
        {PacketKind::video, 1'500'000},
        {PacketKind::controlRevoked, 5},
    };
    for (auto direction : directions) {
        SCOPED_TRACE(nameOf(direction));
        Connected connected(direction);
        ASSERT_TRUE(connected.open());
        connected.peer.startReading();
        std::vector<Packet> sent;
        for (const auto& [kind, size] : sizes) {
            sent.push_back(randomPacket(kind, size, 0.5 * static_cast<double>(sent.size())));
            auto error = connected.driver.send(sent.back());
            ASSERT_TRUE(error);
            ASSERT_FALSE(*error) << error->message();
        }
        ASSERT_TRUE(connected.peer.waitForPacket(PacketKind::controlRevoked));
        auto received = connected.peer.packets();
        ASSERT_EQ(received.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(received[i].kind, sent[i].kind);
            EXPECT_EQ(received[i].pts, sent[i].pts);
            EXPECT_TRUE(received[i].payload == sent[i].payload);
        }
    }
}

// What the peer sent before it left is read first; then its leaving: the end
// of the stream after a TLS goodbye, a TLS error without one.
TEST(LanConnection, TheReaderGetsThePeersLastBytesThenItsEnd) {
    struct Case {
        const char* label;
        bool goodbye;
    };
    for (const Case& c : {Case{"goodbye", true}, Case{"dropped", false}}) {
        for (auto direction : directions) {
            SCOPED_TRACE(std::string(c.label) + " " + nameOf(direction));
            Connected connected(direction);
            ASSERT_TRUE(connected.open());
            const auto last = randomPacket(PacketKind::video, 200'000, 1);
            ASSERT_FALSE(connected.peer.write(last));
            if (c.goodbye) {
                connected.peer.goodbye();
            } else {
                connected.peer.abort();
            }
            Bytes bytes;
            std::error_code end;
            for (int reads = 0; reads < 1'000 && !end; ++reads) {
                auto read = connected.driver.receive();
                ASSERT_TRUE(read);
                bytes.insert(bytes.end(), read->bytes.begin(), read->bytes.end());
                end = read->error;
            }
            EXPECT_EQ(bytes, last.encoded());
            if (c.goodbye) {
                EXPECT_EQ(end, asio::error::eof);
            } else {
                EXPECT_EQ(end, asio::ssl::error::stream_truncated);
            }
        }
    }
}

// Writing to a peer that has gone ends the write with an error; it must not
// raise SIGPIPE, which would end this whole process.
TEST(LanConnection, WritingToAPeerThatLeftFailsQuietly) {
    for (auto direction : directions) {
        SCOPED_TRACE(nameOf(direction));
        Connected connected(direction);
        ASSERT_TRUE(connected.open());
        connected.peer.abort();
        const auto frame = randomPacket(PacketKind::video, 1'000'000, 0);
        std::error_code error;
        for (int attempt = 0; attempt < 50 && !error; ++attempt) {
            auto result = connected.driver.send(frame);
            ASSERT_TRUE(result);
            error = *result;
        }
        EXPECT_TRUE(error);
    }
}

// A read and a write that cannot end (the peer neither writes nor reads) when
// the owner closes: their handlers, and what those hold, are let go in the
// same job, not when the pool gets to the aborted operations, late or never
// (an owner that is gone must not be kept by them). Neither runs afterwards.
TEST(LanConnection, CancelLetsGoOfThePendingHandlersAtOnce) {
    for (auto direction : directions) {
        SCOPED_TRACE(nameOf(direction));
        Connected connected(direction);
        ASSERT_TRUE(connected.open());
        auto owner = std::make_shared<int>(0);  // stands for what an owner's handlers hold
        auto calls = std::make_shared<std::atomic<int>>(0);
        // Far more than the kernel's buffers on both ends hold.
        const auto frame = randomPacket(PacketKind::video, 8'000'000, 0);
        std::promise<bool> heldAfterCancel;
        connected.driver.queue().post([connection = connected.driver.connection(), frame, calls, &heldAfterCancel,
                                       owner = std::move(owner)]() mutable {
            std::weak_ptr<int> watched = owner;
            connection->receive([owner, calls](ByteView, std::error_code) { ++*calls; });
            connection->send(frame, [owner, calls](std::error_code) { ++*calls; });
            owner.reset();
            connection->cancel();
            heldAfterCancel.set_value(!watched.expired());
        });
        EXPECT_FALSE(heldAfterCancel.get_future().get());
        connected.driver.queue().drain();
        EXPECT_EQ(*calls, 0);
    }
}

// A write that cannot end (the peer does not read), when the pool under
// the connection stops (as it does when the process exits) before the write
// ends: the handler it was given is dropped with the write, and even a
// handler that holds the connection, as an owner's does to tell its
// connections apart, must not keep the connection alive. Cancelling just
// before the stop leaves the aborted write undelivered the same way.
TEST(LanConnection, AWriteDroppedWithItsStoppedPoolFreesTheConnection) {
    struct Case {
        const char* label;
        bool cancelled;
    };
    for (const Case& c : {Case{"waiting", false}, Case{"cancelled", true}}) {
        SCOPED_TRACE(c.label);
        const auto key = randomKey();
        RawPeer peer(key, PskTls::Side::server);  // never reads: the write backs up
        std::weak_ptr<LANConnection> left;
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        {
            IoPool pool(1);
            SerialQueue queue("tessam.test.lan.connection", pool);
            auto connection = LANConnection::toAddress(queue, PskTls::make(PskTls::Side::client, key),
                                                       {127, 0, 0, 1}, peer.listen(), {});
            left = connection;
            auto accepted = std::async(std::launch::async, [&peer] { return peer.accept(); });
            auto done = std::make_shared<std::promise<LANConnection::Event>>();
            auto settled = done->get_future();
            queue.post([connection, done] { connection->start(settleInto(done)); });
            auto event = await(settled);
            ASSERT_TRUE(event && event->state == LANConnection::State::ready);
            ASSERT_FALSE(accepted.get());

            // Far more than the kernel's buffers on both ends hold.
            const auto frame = randomPacket(PacketKind::video, 8'000'000, 0);
            queue.post([connection, frame, delivered] {
                connection->send(frame, [connection, delivered](std::error_code) { *delivered = true; });
            });
            // Nothing of this pool runs after this job: an aborted write stays undelivered.
            std::promise<void> stopped;
            queue.post([connection, &pool, &stopped, cancelled = c.cancelled] {
                if (cancelled) connection->cancel();
                pool.context().stop();
                stopped.set_value();
            });
            stopped.get_future().wait();
        }
        EXPECT_FALSE(*delivered);
        EXPECT_TRUE(left.expired());
    }
}

}  // namespace
}  // namespace tessam::test
