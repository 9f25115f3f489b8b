/*
 * Hashes with SHA-256 through OpenSSL's EVP interface. The constructor starts a message, update()
 * feeds it piece by piece, and finish() gives the digest and leaves the object ready for another
 * message.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tessam {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    // Also runs when the constructor below throws, since `context_` is built by then; freeing a
    // null context does nothing.
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
    Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, out.data(), &length);
    // A finished context takes no more data until it is initialised again.
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
    return out;
}

Sha256::Digest Sha256::digest(ByteView bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace tessam
