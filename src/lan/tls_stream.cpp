/*
 * Runs a TLS session through a custom BIO whose callbacks call send and recv on the stream's
 * socket. The public methods store the caller's buffer and enter a step, which drives OpenSSL
 * until the work is done, the session fails or the socket would block. In the last case the step
 * hands its handler to await and runs again once the socket is ready; otherwise finish posts the
 * result. Transport is the state shared between the steps and the BIO callbacks: a write turns
 * gathering on, socketWrite then only stores records, and stepWrite must drain them before it
 * reports success. The handshake must come first, as it gives the BIO its descriptor.
 */
#include "lan/tls_stream.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tessam {

namespace {

// The socket under a session, as its BIO sees it. The descriptor is cleared
// when the socket closes, so a late call can never reach one reused since.
struct Transport {
    // While this is -1, before the handshake and after close, send and recv fail with EBADF.
    int descriptor = -1;
    bool ended = false;  // the peer closed its side
    // While a write runs, records are gathered and sent several at a time:
    // fewer system calls and fewer wake-ups of the reader at the other end.
    bool gathering = false;
    // Ciphertext already reported to OpenSSL as written. Bytes from `sent` on are still owed to
    // the peer, in this order.
    std::vector<char> gathered;
    std::size_t sent = 0;  // of what was gathered
};

// Checked before a record is added: with 60,000 bytes waiting, one of 10,000 would make 70,000,
// over 65,536, so the waiting bytes are sent first.
constexpr std::size_t gatherLimit = 64 * 1024;

Transport& transportOf(BIO* bio) { return *static_cast<Transport*>(BIO_get_data(bio)); }

// 1: all gathered bytes are out; 0: the socket is full; -1: failed (errno).
int sendGathered(Transport& transport) {
    while (transport.sent < transport.gathered.size()) {
        const ssize_t count = ::send(transport.descriptor, transport.gathered.data() + transport.sent,
                                     transport.gathered.size() - transport.sent, MSG_NOSIGNAL);
        // A short send is normal on a non-blocking socket; the loop goes on from the new offset
        // until all is out or the socket is full.
        if (count >= 0) {
            transport.sent += static_cast<std::size_t>(count);
            continue;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    // Reached only with everything sent. Until then a full socket leaves both fields as they are,
    // so the next call resumes at the first unsent byte.
    transport.gathered.clear();
    transport.sent = 0;
    return 1;
}

// Plain send and recv on the socket. Unlike OpenSSL's own socket BIO, a
// write to a peer that has gone fails instead of raising SIGPIPE.
int socketWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    auto& transport = transportOf(bio);
    // Whatever was gathered leaves before anything written after it.
    const std::size_t waiting = transport.gathered.size() - transport.sent;
    // TLS numbers its records implicitly, so the peer can only decrypt them in the order they were
    // made. Sending a new one ahead of the gathered ones would break the session.
    if ((waiting > 0 && !transport.gathering) || waiting + size > gatherLimit) {
        const int result = sendGathered(transport);
        if (result == 0) BIO_set_retry_write(bio);
        // None of `data` was taken, so OpenSSL keeps the record and offers it again. The retry
        // flag decides whether SSL_get_error reports a wait for writing or a failure.
        if (result <= 0) return 0;
    }
    if (transport.gathering) {
        // The record counts as written although it is still in memory. OpenSSL will not send it
        // again, so from here on only sendGathered can get it out.
        transport.gathered.insert(transport.gathered.end(), data, data + size);
        *written = size;
        return 1;
    }
    for (;;) {
        const ssize_t count = ::send(transport.descriptor, data, size, MSG_NOSIGNAL);
        if (count >= 0) {
            *written = static_cast<std::size_t>(count);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return 0;
    }
}

int socketRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    auto& transport = transportOf(bio);
    for (;;) {
        const ssize_t count = ::recv(transport.descriptor, data, size, 0);
        if (count > 0) {
            *read = static_cast<std::size_t>(count);
            return 1;
        }
        // An orderly close by the peer sets no retry flag; `ended` lets the BIO_CTRL_EOF query
        // tell it from a failed recv.
        if (count == 0) {
            transport.ended = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return 0;
    }
}

long socketControl(BIO* bio, int command, long, void*) {
    switch (command) {
        // OpenSSL flushes after it has written handshake messages. With nothing gathered,
        // sendGathered returns 1 at once, so the flush succeeds.
        case BIO_CTRL_FLUSH: {
            BIO_clear_retry_flags(bio);
            const int result = sendGathered(transportOf(bio));
            if (result == 0) BIO_set_retry_write(bio);
            return result > 0 ? 1 : 0;
        }
        case BIO_CTRL_EOF:
            return transportOf(bio).ended ? 1 : 0;
        default:
            return 0;
    }
}

// Made once and never changed; OpenSSL only reads it.
const BIO_METHOD* socketMethod() {
    // A function-local static is initialised once even with several threads. It stays null if the
    // allocation fails, which the constructor checks.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessam socket");
        if (made) {
            BIO_meth_set_write_ex(made, socketWrite);
            BIO_meth_set_read_ex(made, socketRead);
            BIO_meth_set_ctrl(made, socketControl);
        }
        return made;
    }();
    return method;
}

}  // namespace

// Held through a pointer so that the header needs no Transport, and so that the address given to
// the BIO stays fixed.
struct TlsStream::Link {
    Transport transport;
};

// A failed allocation does not throw: it leaves ssl_ null, and handshake then reports
// not_enough_memory to its handler.
TlsStream::TlsStream(const SerialQueue::Strand& strand, asio::ssl::context& context)
    : strand_(strand), socket_(strand), link_(std::make_unique<Link>()), ssl_(SSL_new(context.native_handle())) {
    if (!ssl_) return;
    BIO* bio = socketMethod() ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    BIO_set_data(bio, &link_->transport);
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    // The session takes over the single reference, for both directions. SSL_free releases the BIO
    // with it, so it must not be freed separately.
    SSL_set_bio(ssl_, bio, bio);
    // A write may end after any whole record; its retry may come from a
    // buffer that moved. Reads take several records from the socket at once.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_default_read_buffer_len(ssl_, readAhead);
}

TlsStream::~TlsStream() {
    // Runs before the members are destroyed, so the BIO is gone before the Transport it points to.
    if (ssl_) SSL_free(ssl_);
}

void TlsStream::close() {
    // Cleared before the socket closes, because the system may give the same number to another
    // file right after. Closing also cancels pending waits, whose handlers then get an error.
    link_->transport.descriptor = -1;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void TlsStream::handshake(Side side, Handler handler) {
    std::error_code error;
    if (!ssl_) {
        error = std::make_error_code(std::errc::not_enough_memory);
    } else {
        // The BIO callbacks rely on EAGAIN to give control back; on a blocking socket send or recv
        // would hold up the whole strand.
        socket_.non_blocking(true, error);
    }
    if (error) {
        finish([handler = std::move(handler), error] { handler(error); });
        return;
    }
    // Taken here and not in the constructor, so the socket must be open and connected before the
    // handshake.
    link_->transport.descriptor = socket_.native_handle();
    if (side == Side::client) {
        SSL_set_connect_state(ssl_);
    } else {
        SSL_set_accept_state(ssl_);
    }
    stepHandshake(std::move(handler));
}

void TlsStream::readSome(asio::mutable_buffer buffer, ReadHandler handler) {
    readBuffer_ = buffer;
    stepRead(std::move(handler));
}

void TlsStream::write(asio::const_buffer buffer, Handler handler) {
    writeBuffer_ = buffer;
    writeDone_ = 0;
    // Set before the first record and kept through the waits of this write; stepWrite clears it
    // when it finishes.
    link_->transport.gathering = true;
    stepWrite(std::move(handler));
}

void TlsStream::stepHandshake(Handler handler) {
    std::error_code error;
    // close may have run after the wait ended but before this step, so each step checks the socket
    // anew.
    if (!socket_.is_open()) {
        error = asio::error::operation_aborted;
    } else {
        // SSL_get_error also looks at the thread's error queue; an old entry left there would make
        // a simple wait look like a fatal error.
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        if (result != 1) {
            const int sslError = SSL_get_error(ssl_, result);
            if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                await(sslError, [this, handler = std::move(handler)](const std::error_code& waited) mutable {
                    if (waited) {
                        handler(waited);
                    } else {
                        stepHandshake(std::move(handler));
                    }
                });
                return;
            }
            error = failure(sslError);
        }
    }
    finish([handler = std::move(handler), error] { handler(error); });
}

void TlsStream::stepRead(ReadHandler handler) {
    std::error_code error;
    std::size_t got = 0;
    if (!socket_.is_open()) {
        error = asio::error::operation_aborted;
    } else if (broken_ || readEnd_) {
        // Both stay set, so each later read gets the same error again. An empty buffer, by
        // contrast, completes with no error and zero bytes.
        error = broken_ ? broken_ : readEnd_;
    } else {
        auto* data = static_cast<unsigned char*>(readBuffer_.data());
        const std::size_t size = readBuffer_.size();
        while (got < size) {
            std::size_t count = 0;
            ERR_clear_error();
            const int result = SSL_read_ex(ssl_, data + got, size - got, &count);
            if (result == 1) {
                got += count;
                continue;
            }
            const int sslError = SSL_get_error(ssl_, result);
            if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                // Waits only with nothing to deliver. If 16,384 bytes of a 20,000-byte buffer are
                // filled when the socket runs dry, the handler gets 16,384 now.
                if (got > 0) break;
                await(sslError, [this, handler = std::move(handler)](const std::error_code& waited) mutable {
                    if (waited) {
                        handler(waited, 0);
                    } else {
                        stepRead(std::move(handler));
                    }
                });
                return;
            }
            if (got == 0) {
                error = failure(sslError);
            } else {
                // If 300 bytes come right before the peer's goodbye, this read reports 300 without
                // error and the next one reports eof with 0.
                readEnd_ = failure(sslError);  // the bytes before it go first
            }
            break;
        }
    }
    finish([handler = std::move(handler), error, got] { handler(error, got); });
}

void TlsStream::stepWrite(Handler handler) {
    std::error_code error;
    // 0 means no wait is needed; both wait codes of OpenSSL are non-zero.
    int wanted = 0;  // what OpenSSL, or the gathered records, wait for
    if (!socket_.is_open()) {
        error = asio::error::operation_aborted;
    } else if (broken_) {
        error = broken_;
    } else {
        const auto* data = static_cast<const unsigned char*>(writeBuffer_.data());
        const std::size_t size = writeBuffer_.size();
        // With partial writes on, a call returns after a record of at most 16,384 bytes: 40,000
        // bytes go as 16,384, 16,384 and 7,232. writeDone_ is a member so that it survives a wait.
        while (writeDone_ < size) {
            std::size_t count = 0;
            ERR_clear_error();
            // A retry after a wait passes the same bytes again, as OpenSSL requires.
            const int result = SSL_write_ex(ssl_, data + writeDone_, size - writeDone_, &count);
            if (result == 1) {
                writeDone_ += count;
                continue;
            }
            const int sslError = SSL_get_error(ssl_, result);
            if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                wanted = sslError;
            } else {
                error = failure(sslError);
            }
            break;
        }
        // All records are made, but some may still be gathered. If the socket is full, the step
        // runs again after the wait, skips the loop since writeDone_ equals the size, and
        // continues sending here.
        if (!wanted && !error) {
            const int result = sendGathered(link_->transport);
            if (result == 0) wanted = SSL_ERROR_WANT_WRITE;
            if (result < 0) error = broken_ = std::error_code(errno, std::system_category());
        }
    }
    if (wanted) {
        await(wanted, [this, handler = std::move(handler)](const std::error_code& waited) mutable {
            if (waited) {
                handler(waited);
            } else {
                stepWrite(std::move(handler));
            }
        });
        return;
    }
    link_->transport.gathering = false;
    finish([handler = std::move(handler), error] { handler(error); });
}

template <typename Next>
void TlsStream::await(int sslError, Next next) {
    const auto type = sslError == SSL_ERROR_WANT_WRITE ? asio::socket_base::wait_write : asio::socket_base::wait_read;
    // The socket was built on the strand, so the continuation runs there too and may touch the
    // stream's state.
    socket_.async_wait(type, std::move(next));
}

// Completions are posted, never run inside the call that asked: a reader
// that reads again from its handler must not recurse.
template <typename Done>
void TlsStream::finish(Done done) {
    asio::post(strand_, std::move(done));
}

std::error_code TlsStream::failure(int sslError) {
    // Copied first, since later library calls may overwrite errno.
    const int systemError = errno;
    const unsigned long detail = ERR_get_error();
    // Returns without setting broken_: the peer's goodbye ends only its own direction, and writes
    // may still go on.
    if (sslError == SSL_ERROR_ZERO_RETURN) return asio::error::eof;  // the peer's TLS goodbye
    std::error_code error;
    if (sslError == SSL_ERROR_SSL && ERR_GET_REASON(detail) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        error = asio::ssl::error::stream_truncated;
    } else if (sslError == SSL_ERROR_SSL && detail != 0) {
        error = std::error_code(static_cast<int>(detail), asio::error::get_ssl_category());
    } else if (sslError == SSL_ERROR_SYSCALL) {
        // No errno means that the connection ended without a system error, which counts as
        // truncation.
        error = systemError != 0 ? std::error_code(systemError, std::system_category())
                                 : std::error_code(asio::ssl::error::stream_truncated);
    } else {
        error = asio::ssl::error::unexpected_result;
    }
    // OpenSSL allows no further I/O on a session after a fatal error; stepRead and stepWrite check
    // this before they call it.
    broken_ = error;
    return error;
}

}  // namespace tessam
