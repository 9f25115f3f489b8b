#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include "base/serial_queue.h"

namespace tessam {

// TLS run by OpenSSL straight on a non-blocking TCP socket. One operation
// goes through as many records as the socket takes or holds before it waits;
// records written together leave in a few large sends, and reads take several
// at once: far fewer copies, system calls and wake-ups than a record at a time.
// Used on one strand: every method is called there, and every handler is
// posted there, never run inside the call that started it.
class TlsStream {
public:
    enum class Side { client, server };
    using Handler = std::function<void(std::error_code error)>;
    using ReadHandler = std::function<void(std::error_code error, std::size_t count)>;

    // How much ciphertext one read of the socket may take.
    static constexpr int readAhead = 64 * 1024;

    TlsStream(const SerialQueue::Strand& strand, asio::ssl::context& context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    asio::ip::tcp::socket& socket() { return socket_; }
    const SSL* ssl() const { return ssl_; }

    // Errors of the TLS layer itself are in asio's ssl category; an end of
    // the connection without a TLS goodbye is asio::ssl::error::stream_truncated.
    void handshake(Side side, Handler handler);
    // At least one byte and as many as have arrived, up to the buffer's size.
    // The end of the stream is asio::error::eof. One read at a time.
    void readSome(asio::mutable_buffer buffer, ReadHandler handler);
    // All of the buffer, which must stay valid until the handler. One write at a time.
    void write(asio::const_buffer buffer, Handler handler);
    // Closes the socket without a TLS goodbye; what is pending ends with an error.
    void close();

private:
    // Each step runs OpenSSL as far as the socket allows. The handler rides
    // along with the wait: a pending operation owns it, as in asio itself.
    void stepHandshake(Handler handler);
    void stepRead(ReadHandler handler);
    void stepWrite(Handler handler);
    // Waits until the socket can do what OpenSSL asked for.
    template <typename Next>
    void await(int sslError, Next next);
    template <typename Done>
    void finish(Done done);
    // The error an OpenSSL failure stands for; after it the session is over.
    std::error_code failure(int sslError);

    struct Link;  // what the session's BIO works on: the descriptor, gathered records

    SerialQueue::Strand strand_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<Link> link_;
    SSL* ssl_ = nullptr;
    std::error_code broken_;  // a fatal error: nothing more goes through OpenSSL

    asio::mutable_buffer readBuffer_;
    std::error_code readEnd_;  // met after bytes that were delivered first
    asio::const_buffer writeBuffer_;
    std::size_t writeDone_ = 0;
};

}  // namespace tessam
