#include "lan/psk_tls.h"

#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace tessam {

namespace {

// OpenSSL frees each thread's state when that thread ends, but only until its
// own exit handler has run. Initialised when the program loads, before any
// worker pool exists, that handler runs after the pool's threads have ended.
const bool opensslReady = OPENSSL_init_ssl(0, nullptr) == 1;

// Where a context keeps its PskTls (asio keeps its own data in the app slot).
int ownerIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

std::shared_ptr<PskTls> PskTls::make(Side side, ByteView key) { return std::shared_ptr<PskTls>(new PskTls(side, key)); }

PskTls::PskTls(Side side, ByteView key)
    : context_(side == Side::client ? asio::ssl::context::tlsv12_client : asio::ssl::context::tlsv12_server),
      key_(key.begin(), key.end()) {
    SSL_CTX* ctx = context_.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_cipher_list(ctx, cipherName);
    SSL_CTX_set_ex_data(ctx, ownerIndex(), this);
    if (side == Side::client) {
        SSL_CTX_set_psk_client_callback(ctx, &PskTls::clientKey);
    } else {
        SSL_CTX_set_psk_server_callback(ctx, &PskTls::serverKey);
    }
    // A pre-shared key needs no certificate on either side.
    context_.set_verify_mode(asio::ssl::verify_none);
}

PskTls::~PskTls() {
    SSL_CTX_set_ex_data(context_.native_handle(), ownerIndex(), nullptr);
    if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

PskTls* PskTls::owner(SSL* ssl) {
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    return ctx ? static_cast<PskTls*>(SSL_CTX_get_ex_data(ctx, ownerIndex())) : nullptr;
}

unsigned int PskTls::clientKey(SSL* ssl, const char*, char* identityOut, unsigned int maxIdentity, unsigned char* psk,
                               unsigned int maxPsk) {
    PskTls* self = owner(ssl);
    if (!self || self->key_.empty() || self->key_.size() > maxPsk || identity.size() + 1 > maxIdentity) return 0;
    std::memcpy(identityOut, identity.data(), identity.size());
    identityOut[identity.size()] = '\0';
    std::memcpy(psk, self->key_.data(), self->key_.size());
    return static_cast<unsigned int>(self->key_.size());
}

unsigned int PskTls::serverKey(SSL* ssl, const char* identityIn, unsigned char* psk, unsigned int maxPsk) {
    PskTls* self = owner(ssl);
    if (!self || !identityIn || std::string_view(identityIn) != identity) return 0;
    if (self->key_.empty() || self->key_.size() > maxPsk) return 0;
    std::memcpy(psk, self->key_.data(), self->key_.size());
    return static_cast<unsigned int>(self->key_.size());
}

PskTls::Negotiated PskTls::negotiated(const SSL* ssl) {
    Negotiated result;
    if (!ssl) return result;
    result.version = SSL_version(ssl);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) result.suite = SSL_CIPHER_get_protocol_id(cipher);
    return result;
}

}  // namespace tessam
