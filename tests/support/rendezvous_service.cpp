/*
 * Serves HTTPS on a loopback port from a thread of its own, one request per connection.
 * acceptLoop() starts a serve() coroutine for each client, which reads and parses the request,
 * gets a reply from respond() and closes the connection. respond() records the request, then lets
 * the test's script answer or passes the body to the rooms. The script, the rooms and the recorded
 * requests are shared with the test's thread, so access to them goes through mutex_.
 */
#include "support/rendezvous_service.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tessam::test {
namespace {

// Together these two bound what serve() buffers for one request. If no blank line turns up within
// that limit, the read fails and the connection is dropped.
constexpr std::size_t maximumHeaderBytes = 65'536;
constexpr std::size_t maximumBodyBytes = 1'048'576;

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

RendezvousService::RendezvousService(std::optional<std::string> pilotKey) {
    rooms_.pilotKey = std::move(pilotKey);
    const auto leaf = authority_.issue({host}, {"127.0.0.1"});
    // The context takes its own references to certificate and key, so `leaf` may go at the end of
    // the constructor.
    SSL_CTX_use_certificate(tls_.native_handle(), leaf.certificate.get());
    SSL_CTX_use_PrivateKey(tls_.native_handle(), leaf.key.get());

    // Port 0 lets the system pick a free port, so several services can run side by side. The real
    // number is known only after bind and is read back below.
    const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(local.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(local);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when there is no work. The
    // thread comes last, as its coroutines use everything set up above.
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

RendezvousService::~RendezvousService() {
    // stop() makes run() return even with connections open or stalled, so the join does not wait
    // for clients.
    io_.stop();
    thread_.join();
}

SignalingSettings RendezvousService::clientSettings() const {
    SignalingSettings settings;
    settings.certificateAuthorities = authority_.pem();
    settings.connectTo = std::string(host) + ":443:127.0.0.1:" + std::to_string(port_);
    return settings;
}

void RendezvousService::setScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<RendezvousService::Request> RendezvousService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

asio::awaitable<void> RendezvousService::acceptLoop() {
    while (true) {
        auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
        // Each connection has its own coroutine, so one that stalls does not keep others from
        // being accepted. The stream is moved into that coroutine, which owns it from then on.
        asio::co_spawn(io_, serve(asio::ssl::stream<asio::ip::tcp::socket>(std::move(socket), tls_)), asio::detached);
    }
}

asio::awaitable<void> RendezvousService::serve(asio::ssl::stream<asio::ip::tcp::socket> stream) {
    try {
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        std::string buffer;
        // headEnd counts up to and including the blank line. The read may have taken in more than
        // that, so the buffer can already hold part of the body.
        const std::size_t headEnd = co_await asio::async_read_until(
            stream, asio::dynamic_buffer(buffer, maximumHeaderBytes + maximumBodyBytes), "\r\n\r\n", asio::use_awaitable);

        Request request;
        std::istringstream head(buffer.substr(0, headEnd));
        std::string line;
        std::getline(head, line);
        std::istringstream requestLine(line);
        requestLine >> request.method >> request.target;
        std::size_t length = 0;
        // getline strips only the "\n", so the blank line that ends the headers shows up as "\r".
        while (std::getline(head, line) && line != "\r") {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const auto name = lowered(line.substr(0, colon));
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // A length that is not a number makes stoul throw, which ends the connection without a
            // reply. A larger one is cut to the limit.
            if (name == "content-length") length = std::min<std::size_t>(std::stoul(value), maximumBodyBytes);
            if (name == "content-type") request.contentType = value;
            if (name == "x-nimbrel-token") request.token = value;
        }
        // With headEnd 200, length 50 and 220 bytes buffered, 30 more are read. Waiting for bytes
        // that had already arrived would hang.
        if (buffer.size() < headEnd + length) {
            co_await asio::async_read(stream, asio::dynamic_buffer(buffer, headEnd + length),
                                      asio::transfer_exactly(headEnd + length - buffer.size()), asio::use_awaitable);
        }
        request.body = buffer.substr(headEnd, length);

        const RawReply reply = respond(request);
        // respond() has recorded the request by now, so a test can see it in requests() while the
        // client still waits.
        if (reply.stall) {
            asio::steady_timer never(stream.get_executor(), std::chrono::hours(1));
            co_await never.async_wait(asio::use_awaitable);
        }
        std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                               "\r\nContent-Type: application/json\r\nConnection: close\r\n";
        for (const auto& header : reply.headers) response += header + "\r\n";
        // Without a length the client can tell the end of the body only by the connection closing.
        if (reply.announceLength) response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        response += "\r\n" + reply.body;
        co_await asio::async_write(stream, asio::buffer(response), asio::use_awaitable);
        std::error_code ignored;
        // Clients often close without finishing the TLS shutdown. The reply has been written by
        // then, so that error is dropped.
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
    } catch (const std::exception&) {
        // The client went away or sent nonsense: nothing to answer.
    }
}

RendezvousService::RawReply RendezvousService::respond(const Request& request) {
    // The lock is held while the script runs on the service's thread. A script must therefore not
    // call setScript(), requests() or withRooms(), which take the same mutex.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (script_) {
        // An empty result from the script falls through to the rooms, so a script can replace
        // selected replies only.
        if (auto scripted = script_(request)) return *scripted;
    }
    if (request.target != path) return {404, R"({"ok":false})"};
    if (request.method != "POST") return {405, R"({"ok":false})"};
    // With exceptions turned off, malformed JSON gives a discarded value, and the rooms turn that
    // into an error reply.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const auto reply = rooms_.handle(body, request.token);
    return {reply.status, reply.body.dump()};
}

}  // namespace tessam::test
