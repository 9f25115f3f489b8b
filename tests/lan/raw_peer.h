#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include "lan/psk_tls.h"
#include "wire/packet_parser.h"

namespace tessam::test {

// The far end of a LAN link, scripted by a test: real TLS with a key of the
// test's choice, and whatever frames the test wants to write, valid or not.
// It runs its own event loop; the methods block until their step is done.
class RawPeer {
public:
    explicit RawPeer(ByteView key, PskTls::Side side = PskTls::Side::client)
        : tls_(PskTls::make(side, key)),
          work_(asio::make_work_guard(io_)),
          stream_(io_, tls_->context()),
          acceptor_(io_),
          side_(side) {
        thread_ = std::thread([this] { io_.run(); });
    }

    ~RawPeer() {
        run([this] {
            std::error_code ignored;
            stream_.next_layer().close(ignored);
            acceptor_.close(ignored);
        });
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // Client: a TCP connection to 127.0.0.1, then the TLS handshake unless told not to.
    std::error_code connect(std::uint16_t port, bool handshake = true) {
        return run([&] {
            std::error_code error;
            stream_.next_layer().connect({asio::ip::address_v4::loopback(), port}, error);
            if (!error) stream_.next_layer().set_option(asio::ip::tcp::no_delay(true), error);
            if (!error && handshake) stream_.handshake(asio::ssl::stream_base::client, error);
            return error;
        });
    }

    // Opens the client's socket ahead of connecting, for a test that runs the
    // process out of descriptors in between.
    std::error_code open() {
        return run([&] {
            std::error_code error;
            if (!stream_.next_layer().is_open()) stream_.next_layer().open(asio::ip::tcp::v4(), error);
            return error;
        });
    }

    // Client: the TLS handshake over a connection made without one.
    std::error_code handshake() {
        return run([&] {
            std::error_code error;
            stream_.handshake(asio::ssl::stream_base::client, error);
            return error;
        });
    }

    // Server: listens on 127.0.0.1 and returns the port.
    std::uint16_t listen() {
        return run([&] {
            acceptor_.open(asio::ip::tcp::v4());
            acceptor_.bind({asio::ip::address_v4::loopback(), 0});
            acceptor_.listen();
            return acceptor_.local_endpoint().port();
        });
    }

    std::error_code accept(bool handshake = true) {
        // Accepting blocks until the link calls, so it runs on a helper thread of its own.
        std::error_code error;
        acceptorSocket(error);
        if (error) return error;
        return run([&] {
            std::error_code result;
            if (handshake) stream_.handshake(asio::ssl::stream_base::server, result);
            return result;
        });
    }

    // Reads frames in the background from now on.
    void startReading() {
        asio::post(io_, [this] { readNext(); });
    }

    // Stops reading after the read in progress: the link's writes back up.
    void pauseReading() { paused_ = true; }
    void resumeReading() {
        asio::post(io_, [this] {
            paused_ = false;
            if (!idle_) return;  // the read in progress goes on by itself
            idle_ = false;
            readNext();
        });
    }

    std::error_code write(const Packet& packet) { return writeRaw(packet.encoded()); }
    std::error_code write(const std::vector<Packet>& packets) {
        Bytes all;
        for (const auto& packet : packets) packet.encodeInto(all);
        return writeRaw(all);
    }
    std::error_code writeRaw(const Bytes& bytes) {
        return run([&] {
            std::error_code error;
            asio::write(stream_, asio::buffer(bytes), error);
            return error;
        });
    }

    // Sends the TLS goodbye; the connection stays open. Not while reading.
    void goodbye() {
        asio::post(io_, [this] { stream_.async_shutdown([](const std::error_code&) {}); });
    }

    // Ends the TCP connection at once, without a TLS goodbye.
    void abort() {
        run([this] {
            std::error_code ignored;
            stream_.next_layer().close(ignored);
        });
    }

    std::vector<Packet> packets() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::size_t count(PacketKind kind) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& packet : packets_) n += packet.kind == kind;
        return n;
    }
    bool waitForPacket(PacketKind kind, std::size_t count = 1, double seconds = 10) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            std::size_t n = 0;
            for (const auto& packet : packets_) n += packet.kind == kind;
            return n >= count;
        });
    }
    bool waitForEnd(double seconds = 10) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ended_; });
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    template <typename F>
    auto run(F&& work) -> decltype(work()) {
        using Result = decltype(work());
        std::packaged_task<Result()> task(std::forward<F>(work));
        auto result = task.get_future();
        asio::post(io_, [&task] { task(); });
        return result.get();
    }

    void acceptorSocket(std::error_code& error) {
        std::promise<std::error_code> done;
        auto result = done.get_future();
        asio::post(io_, [this, &done] {
            acceptor_.async_accept(stream_.next_layer(), [&done](const std::error_code& e) { done.set_value(e); });
        });
        error = result.get();
    }

    void readNext() {
        stream_.async_read_some(asio::buffer(buffer_), [this](const std::error_code& error, std::size_t count) {
            std::vector<Packet> cut;
            bool end = false;
            if (count > 0) {
                try {
                    cut = parser_.append(ByteView(buffer_.data(), count));
                } catch (const WireError&) {
                    end = true;
                }
            }
            if (error) end = true;
            {
                std::lock_guard lock(mutex_);
                packets_.insert(packets_.end(), cut.begin(), cut.end());
                if (end) ended_ = true;
            }
            changed_.notify_all();
            if (end) return;
            if (paused_) {
                idle_ = true;
                return;
            }
            readNext();
        });
    }

    std::shared_ptr<PskTls> tls_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    asio::ip::tcp::acceptor acceptor_;
    PskTls::Side side_;
    std::thread thread_;
    std::array<std::uint8_t, 65'536> buffer_{};
    PacketParser parser_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Packet> packets_;
    bool ended_ = false;
    std::atomic<bool> paused_{false};
    bool idle_ = false;  // paused with no read pending; used on the peer's thread only
};

}  // namespace tessam::test
