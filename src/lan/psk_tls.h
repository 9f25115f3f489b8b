#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <asio/ssl/context.hpp>

#include "base/bytes.h"

namespace tessam {

// The TLS settings every LAN connection uses: TLS 1.2 only, the one suite
// TLS_PSK_WITH_AES_128_GCM_SHA256, a fixed identity label and the link's key,
// no session tickets or resumption. One context per listener or connection;
// it holds its own copy of the key and wipes it when released.
class PskTls {
public:
    enum class Side { client, server };

    // A label of the protocol that both ends send and expect, not a secret.
    static constexpr std::string_view identity = "YcnawskKcxafrQfugpf-ZXX-u6";
    static constexpr std::uint16_t cipherSuite = 0x00A8;
    static constexpr const char* cipherName = "PSK-AES128-GCM-SHA256";
    static constexpr int protocolVersion = 0x0303;  // TLS 1.2

    static std::shared_ptr<PskTls> make(Side side, ByteView key);
    ~PskTls();
    PskTls(const PskTls&) = delete;
    PskTls& operator=(const PskTls&) = delete;

    asio::ssl::context& context() { return context_; }

    // What a finished handshake negotiated.
    struct Negotiated {
        int version = 0;
        std::uint16_t suite = 0;
    };
    static Negotiated negotiated(const SSL* ssl);
    static bool isExpected(const Negotiated& negotiated) {
        return negotiated.version == protocolVersion && negotiated.suite == cipherSuite;
    }

private:
    PskTls(Side side, ByteView key);
    static unsigned int clientKey(SSL* ssl, const char* hint, char* identityOut, unsigned int maxIdentity,
                                  unsigned char* psk, unsigned int maxPsk);
    static unsigned int serverKey(SSL* ssl, const char* identityIn, unsigned char* psk, unsigned int maxPsk);
    static PskTls* owner(SSL* ssl);

    asio::ssl::context context_;
    Bytes key_;
};

}  // namespace tessam
