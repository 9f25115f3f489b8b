/*
 * Runs a DTLS session over datagrams that the owner delivers through receive() and sends through
 * the send event. Incoming bytes go into a memory BIO and are drawn out by advance() during the
 * handshake and by readRecords() after it; outgoing records leave through a custom BIO that calls
 * sendDatagram(). Timers on the same loop drive retransmission, the handshake deadline and the
 * flush of gathered records. The flags started_, connected_, failed_ and stopped_ decide what each
 * entry point may do, and they are tested again after callbacks because a callback can change
 * them.
 */
#include "rtc/dtls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>

#include "rtc/dtls_certificate.h"

namespace tessam::rtc {
namespace {

constexpr long handshakeMtu = 1200;
constexpr std::size_t recordHeader = 13;  // type, version, epoch, sequence number, length
constexpr unsigned longestRetransmitUs = 10'000'000;
constexpr const char* ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384";

}  // namespace

std::unique_ptr<DtlsTransport> DtlsTransport::create(std::shared_ptr<const DtlsCertificate> certificate, Role role,
                                                     std::string remoteFingerprint, Events events) {
    if (!certificate) return nullptr;
    std::unique_ptr<DtlsTransport> transport(
        new DtlsTransport(std::move(certificate), role, std::move(remoteFingerprint), std::move(events)));
    if (!transport->setUp()) return nullptr;
    return transport;
}

DtlsTransport::DtlsTransport(std::shared_ptr<const DtlsCertificate> certificate, Role role,
                             std::string remoteFingerprint, Events events)
    : certificate_(std::move(certificate)),
      role_(role),
      remoteFingerprint_(std::move(remoteFingerprint)),
      events_(std::move(events)) {}

// The timer callbacks capture this and some use ssl_, so they are cancelled before anything is
// freed. SSL_free also frees the two BIOs.
DtlsTransport::~DtlsTransport() {
    flush_.cancel();
    retransmit_.cancel();
    deadline_.cancel();
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
}

bool DtlsTransport::setUp() {
    // SSL_get_error consults the thread's OpenSSL error queue, so stale entries are cleared before
    // SSL calls, here and in the methods below.
    ERR_clear_error();
    context_ = SSL_CTX_new(DTLS_method());
    if (!context_) return false;
    SSL_CTX_set_min_proto_version(context_, DTLS1_2_VERSION);
    // Without SSL_OP_NO_QUERY_MTU, OpenSSL would ask the output BIO for an MTU instead of keeping
    // the one set below.
    SSL_CTX_set_options(context_, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                      SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // This callback replaces OpenSSL's chain validation, so a self-signed certificate can pass on
    // its fingerprint alone. The flags above make a server demand a certificate from the client
    // too.
    SSL_CTX_set_cert_verify_callback(context_, &DtlsTransport::verify, this);
    if (SSL_CTX_set_cipher_list(context_, ciphers) != 1 || SSL_CTX_set1_groups_list(context_, "X25519:P-256") != 1 ||
        SSL_CTX_use_certificate(context_, certificate_->certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context_, certificate_->key()) != 1 || SSL_CTX_check_private_key(context_) != 1) {
        return false;
    }
    ssl_ = SSL_new(context_);
    if (!ssl_) return false;
    // Datagrams out: each write of the record layer is one datagram.
    static BIO_METHOD* datagrams = [] {
        // The method table is built once and shared by all transports; each BIO finds its own
        // transport through BIO_set_data below.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessam-dtls-datagrams");
        BIO_meth_set_write(m, &DtlsTransport::write);
        BIO_meth_set_ctrl(m, &DtlsTransport::control);
        BIO_meth_set_create(m, [](BIO* bio) {
            // OpenSSL refuses to write to a BIO that is not marked as initialised.
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    input_ = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(datagrams);
    if (!input_ || !output) {
        // BIO_free accepts null, so this covers either allocation failing. ssl_ does not own the
        // BIOs yet, and input_ is cleared so that it does not dangle.
        BIO_free(input_);
        BIO_free(output);
        input_ = nullptr;
        return false;
    }
    // An empty memory BIO then reports "retry" rather than end of file, so running out of input
    // shows up as SSL_ERROR_WANT_READ and not as a closed connection.
    BIO_set_mem_eof_return(input_, -1);
    BIO_set_data(output, this);
    SSL_set_bio(ssl_, input_, output);
    SSL_set_mtu(ssl_, handshakeMtu);
    DTLS_set_timer_cb(ssl_, &DtlsTransport::retransmitDelay);
    if (role_ == Role::client) {
        SSL_set_connect_state(ssl_);
    } else {
        SSL_set_accept_state(ssl_);
    }
    return true;
}

void DtlsTransport::start() {
    if (started_ || failed_ || stopped_) return;
    started_ = true;
    deadline_.start(handshakeDeadlineMs, [this] {
        if (!connected_) fail();
    });
    // The queue is moved out before it is replayed. started_ is already set, so receive()
    // processes these datagrams instead of queueing them again.
    auto early = std::move(early_);
    early_.clear();
    if (role_ == Role::client) advance();
    for (const auto& datagram : early) receive(datagram);
}

void DtlsTransport::receive(ByteView datagram) {
    if (failed_ || stopped_ || datagram.empty()) return;
    if (!started_) {
        // Once the queue holds earlyDatagrams entries, further ones are dropped. The copy is
        // needed because the view belongs to the caller.
        if (early_.size() < earlyDatagrams) early_.emplace_back(datagram.begin(), datagram.end());
        return;
    }
    if (!connected_) {
        BIO_write(input_, datagram.data(), static_cast<int>(datagram.size()));
        advance();
        return;
    }
    // OpenSSL reads a record layer's worth at a time: a datagram that carries
    // several large records goes in one record at a time, or it loses them.
    while (datagram.size() > recordHeader && !failed_ && !stopped_) {
        // The content length is the last two header bytes, high byte first: 0x01 0x00 means 256,
        // so the record takes 13 + 256 = 269 bytes.
        const std::size_t content = std::size_t(datagram[recordHeader - 2]) << 8 | datagram[recordHeader - 1];
        const std::size_t length = recordHeader + content;
        // The last record, or one whose stated length runs past the datagram, is left for the
        // final readDatagram() call.
        if (length >= datagram.size()) break;
        readDatagram(datagram.first(length));
        datagram = datagram.subspan(length);
    }
    readDatagram(datagram);
}

void DtlsTransport::readDatagram(ByteView datagram) {
    if (failed_ || stopped_) return;
    BIO_write(input_, datagram.data(), static_cast<int>(datagram.size()));
    readRecords();
}

void DtlsTransport::gatherRecords(std::size_t limit) { gatherLimit_ = limit; }

void DtlsTransport::flush() {
    flush_.cancel();
    if (gathered_.empty()) return;
    // The buffer is emptied before the event runs, so a record sent from inside the callback
    // starts a new batch.
    Bytes datagram = std::move(gathered_);
    gathered_.clear();
    if (events_.send) events_.send(datagram);
}

bool DtlsTransport::send(ByteView record) {
    if (!connected_ || failed_ || stopped_) return false;
    ERR_clear_error();
    // OpenSSL writes through the output BIO during this call, so the record has reached
    // sendDatagram() by the time it returns.
    int written = SSL_write(ssl_, record.data(), static_cast<int>(record.size()));
    return written == static_cast<int>(record.size());
}

void DtlsTransport::shutdown() {
    if (stopped_) return;
    // Gathered records leave first. With the limit at zero the close_notify then goes out at once
    // instead of waiting for the flush timer, which the destructor would cancel.
    flush();
    gatherLimit_ = 0;
    stopped_ = true;
    retransmit_.cancel();
    deadline_.cancel();
    if (connected_ && !failed_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
    }
}

// Takes the handshake as far as the input allows. It ends connected, failed, or waiting for more
// input with the retransmit timer armed.
void DtlsTransport::advance() {
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_);
    if (result == 1) {
        retransmit_.cancel();
        // The callback already compared it; a session without one never gets here, but check again.
        if (DtlsCertificate::fingerprintOf(SSL_get0_peer_certificate(ssl_)) != remoteFingerprint_) {
            fail();
            return;
        }
        // Set before the event so that the handler can already call send().
        connected_ = true;
        deadline_.cancel();
        if (events_.connected) events_.connected();
        // The datagram that completed the handshake may also have carried application data, which
        // would otherwise sit unread until the next one arrived.
        if (!failed_ && !stopped_) readRecords();
        return;
    }
    int error = SSL_get_error(ssl_, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        fail();
        return;
    }
    armRetransmit();
}

void DtlsTransport::readRecords() {
    // A record holds at most 16,384 bytes of content, so one SSL_read can return a whole record.
    std::array<std::uint8_t, 16'384 + 256> buffer;
    while (!failed_ && !stopped_) {
        ERR_clear_error();
        int result = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
        if (result > 0) {
            if (events_.received) events_.received(ByteView(buffer.data(), static_cast<std::size_t>(result)));
            continue;
        }
        int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
        fail();  // close_notify, a fatal alert or a broken record layer
        return;
    }
}

void DtlsTransport::armRetransmit() {
    timeval wait{};
    // OpenSSL has no handshake timer running, so there is nothing to resend.
    if (DTLSv1_get_timeout(ssl_, &wait) != 1) {
        retransmit_.cancel();
        return;
    }
    // Microseconds are rounded up, so 1,500 gives (1500 + 999) / 1000 = 2 ms. Rounding down could
    // fire the timer before OpenSSL considers the timeout expired.
    auto ms = static_cast<unsigned>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
    retransmit_.start(ms, [this] {
        if (connected_ || failed_ || stopped_) return;
        ERR_clear_error();
        if (DTLSv1_handle_timeout(ssl_) < 0) {
            fail();
            return;
        }
        armRetransmit();
    });
}

void DtlsTransport::fail() {
    // Several paths can lead here; this guard keeps the failed event to one call.
    if (failed_) return;
    failed_ = true;
    retransmit_.cancel();
    deadline_.cancel();
    if (events_.failed) events_.failed();
}

void DtlsTransport::sendDatagram(ByteView datagram) {
    // Handshake datagrams, and records that fill the limit by themselves, bypass gathering. The
    // flush before them keeps records in the order they were written.
    if (!connected_ || gatherLimit_ <= datagram.size()) {
        flush();
        if (events_.send) events_.send(datagram);
        return;
    }
    // With a limit of 8,000 and 7,000 bytes waiting, a 1,200-byte record first sends the 7,000 and
    // then starts a new batch.
    if (gathered_.size() + datagram.size() > gatherLimit_) flush();
    if (gathered_.empty()) {
        gathered_.reserve(gatherLimit_);
        flush_.start(0, [this] { flush(); });
    }
    gathered_.insert(gathered_.end(), datagram.begin(), datagram.end());
}

// The comparison is exact text, so the remote fingerprint must already be upper-case pairs joined
// by colons, as fingerprintOf() writes them.
int DtlsTransport::verify(X509_STORE_CTX* store, void* argument) {
    auto* transport = static_cast<DtlsTransport*>(argument);
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    if (DtlsCertificate::fingerprintOf(certificate) == transport->remoteFingerprint_) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

int DtlsTransport::write(BIO* bio, const char* data, int length) {
    auto* transport = static_cast<DtlsTransport*>(BIO_get_data(bio));
    if (length <= 0) return 0;
    transport->sendDatagram(ByteView(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)));
    // The full length is reported whatever the send event did, so to OpenSSL a lost datagram looks
    // like one lost on the network.
    return length;
}

long DtlsTransport::control(BIO*, int command, long, void*) {
    switch (command) {
    // OpenSSL flushes the BIO after writing handshake messages and treats a result of zero or less
    // as an error.
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;  // no MTU query, nothing pending
    }
}

// Each wait doubles the last up to the cap: 400 ms, 800 ms, 1.6 s, 3.2 s, 6.4 s, and then 10 s
// instead of 12.8 s.
unsigned DtlsTransport::retransmitDelay(SSL*, unsigned previousMicroseconds) {
    if (previousMicroseconds == 0) return firstRetransmitMs * 1000;
    return std::min(previousMicroseconds * 2, longestRetransmitUs);
}

}  // namespace tessam::rtc
