#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include "internet/signaling_settings.h"
#include "support/rendezvous_rooms.h"
#include "support/test_certificate_authority.h"

namespace tessam::test {

// A rendezvous service on this computer for tests: HTTPS on 127.0.0.1 with a
// certificate for "rendezvous.test" from a test authority, reached through the
// ordinary endpoint https://rendezvous.test/remote-tessam/api.php with the
// client told where to connect and which authority to trust. It keeps rooms
// as RendezvousRooms does; a test may script any reply instead, a stall or a
// redirect included. Runs its own event loop.
class RendezvousService {
public:
    static constexpr const char* host = "rendezvous.test";
    static constexpr const char* path = "/remote-tessam/api.php";

    struct Request {
        std::string method;
        std::string target;
        std::string contentType;
        std::string token;
        std::string body;
    };
    // A reply of the test's own making.
    struct RawReply {
        int status = 200;
        std::string body;
        std::vector<std::string> headers;  // "Name: value"
        bool announceLength = true;
        bool stall = false;  // read the request and never answer
    };
    using Script = std::function<std::optional<RawReply>(const Request&)>;

    explicit RendezvousService(std::optional<std::string> pilotKey);
    ~RendezvousService();
    RendezvousService(const RendezvousService&) = delete;
    RendezvousService& operator=(const RendezvousService&) = delete;

    static std::string endpoint() { return std::string("https://") + host + path; }
    // Trust the test authority and connect to this service; every check stays on.
    SignalingSettings clientSettings() const;
    std::uint16_t port() const { return port_; }

    // Replies the script returns replace the rooms' own; none: the rooms answer.
    void setScript(Script script);
    std::vector<Request> requests() const;
    // Runs `work` on the rooms under the service's lock.
    template <typename F>
    auto withRooms(F&& work) {
        std::lock_guard lock(mutex_);
        return work(rooms_);
    }

private:
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(asio::ssl::stream<asio::ip::tcp::socket> stream);
    RawReply respond(const Request& request);

    TestCertificateAuthority authority_;
    asio::ssl::context tls_{asio::ssl::context::tls_server};
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    RendezvousRooms rooms_;
    Script script_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace tessam::test
