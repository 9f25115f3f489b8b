#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "rtc/loop_timer.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tessam::rtc {

class DtlsCertificate;

// DTLS 1.2 over the datagrams of one ICE component. The peer's certificate
// must have the SHA-256 fingerprint of the remote description, or the
// handshake fails (fail closed). Lives on the network thread.
class DtlsTransport {
public:
    enum class Role { client, server };

    struct Events {
        std::function<void(ByteView datagram)> send;
        std::function<void()> connected;              // handshake done, certificate matched
        std::function<void(ByteView record)> received;  // one application-data record
        std::function<void()> failed;                 // once; nothing follows
    };

    static constexpr unsigned handshakeDeadlineMs = 30'000;
    static constexpr unsigned firstRetransmitMs = 400;
    static constexpr std::size_t earlyDatagrams = 8;
    // What a record adds to its content: header, explicit nonce and tag of
    // AES-GCM, the largest of our suites.
    static constexpr std::size_t recordOverhead = 13 + 8 + 16;

    // None when OpenSSL cannot set up the session.
    static std::unique_ptr<DtlsTransport> create(std::shared_ptr<const DtlsCertificate> certificate, Role role,
                                                 std::string remoteFingerprint, Events events);
    ~DtlsTransport();
    DtlsTransport(const DtlsTransport&) = delete;
    DtlsTransport& operator=(const DtlsTransport&) = delete;

    // The path is up: the client sends its hello, both await the handshake.
    // Datagrams that came earlier are kept (a few) and read now.
    void start();
    void receive(ByteView datagram);
    // One record; false when not connected or OpenSSL refuses.
    bool send(ByteView record);
    // From now on records go out together in datagrams of up to `limit`
    // bytes, each sent when full or at the end of the loop's turn: a path that
    // carries datagrams much larger than a record then needs fewer of them.
    // Only for a peer that reads several records from one datagram.
    void gatherRecords(std::size_t limit);
    // Sends close_notify; no event follows.
    void shutdown();

    bool connected() const { return connected_; }
    Role role() const { return role_; }

private:
    DtlsTransport(std::shared_ptr<const DtlsCertificate> certificate, Role role, std::string remoteFingerprint,
                  Events events);
    bool setUp();
    void advance();
    void readRecords();
    void armRetransmit();
    void fail();
    void sendDatagram(ByteView datagram);
    void flush();
    void readDatagram(ByteView datagram);

    static int verify(X509_STORE_CTX* store, void* argument);
    static int write(BIO* bio, const char* data, int length);
    static long control(BIO* bio, int command, long number, void* pointer);
    static unsigned retransmitDelay(SSL* ssl, unsigned previousMicroseconds);

    std::shared_ptr<const DtlsCertificate> certificate_;
    const Role role_;
    const std::string remoteFingerprint_;
    Events events_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* input_ = nullptr;  // owned by ssl_
    bool started_ = false;
    bool connected_ = false;
    bool failed_ = false;
    bool stopped_ = false;
    std::deque<Bytes> early_;
    std::size_t gatherLimit_ = 0;
    Bytes gathered_;
    LoopTimer flush_;
    LoopTimer retransmit_;
    LoopTimer deadline_;
};

}  // namespace tessam::rtc
