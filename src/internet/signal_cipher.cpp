/*
 * Turns a description set into base64 text and back with an AEAD whose associated data names the
 * room, kind and generation. seal() and open() share start(), which loads key, nonce and
 * associated data, and both work on one box layout: nonce, ciphertext, tag. open() parses the
 * plaintext only after the tag has been verified, then checks the contents against the invitation.
 */
#include "internet/signal_cipher.h"

#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "base/secure_random.h"
#include "internet/internet_error.h"
#include "internet/signaling_error.h"
#include "wire/json_body.h"

namespace tessam {
namespace {

// The cipher adds no padding, so a box is the plaintext plus 28 bytes: 100 bytes of JSON make a
// 128-byte box and 172 characters of base64.
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Both sides must build the same bytes or the tag check fails. In room R an answer of generation G
// gives "ulk2|R|answer|G"; with no generation the last part is "offer".
std::string associatedData(const InternetInvitation& invitation, SignalCipher::Kind kind,
                           const std::optional<Uuid>& generation) {
    return "ulk2|" + invitation.room + "|" + (kind == SignalCipher::Kind::offer ? "offer" : "answer") + "|" +
           (generation ? generation->string() : std::string("offer"));
}

[[noreturn]] void cipherFailed() { throw SignalingError(SignalingError::cipher); }

// Starts the AEAD with key, nonce and associated data, for sealing or opening.
CipherContext start(const InternetInvitation& invitation, ByteView nonce, std::string_view aad, bool sealing) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // EVP takes the key as a bare pointer and reads 32 bytes from it, so a shorter key has to be
    // stopped here.
    if (!context || invitation.key.size() != 32) cipherFailed();
    if (EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, invitation.key.data(), nonce.data(),
                          sealing ? 1 : 0) != 1) {
        cipherFailed();
    }
    int length = 0;
    // A null output buffer is how EVP is told that the input is associated data, not text to
    // encrypt or decrypt.
    if (EVP_CipherUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                         int(aad.size())) != 1) {
        cipherFailed();
    }
    return context;
}

}  // namespace

std::string SignalCipher::seal(const InternetDescription& description, const InternetInvitation& invitation,
                               Kind kind, const std::optional<Uuid>& generation) {
    const auto aad = associatedData(invitation, kind, generation);
    const Bytes plain = JsonBody::dump(description.json());
    // Checked before anything is allocated; it also keeps the sizes well inside the int that EVP
    // takes.
    if (nonceSize + plain.size() + tagSize > maximumSealedBytes) throw InternetError(InternetError::invalidSignal);

    Bytes box(nonceSize + plain.size() + tagSize);
    // Each seal draws a new nonce, because repeating one under the same key would break both
    // secrecy and authenticity.
    if (!SecureRandom::fill(std::span(box).first(nonceSize))) cipherFailed();
    auto context = start(invitation, ByteView(box).first(nonceSize), aad, true);
    int length = 0;
    // The tag exists only after the final step, so it is fetched last and written right behind the
    // ciphertext.
    if (EVP_CipherUpdate(context.get(), box.data() + nonceSize, &length, plain.data(), int(plain.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), box.data() + nonceSize + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(tagSize), box.data() + nonceSize + plain.size()) !=
            1) {
        cipherFailed();
    }
    return Base64::encode(box);
}

InternetDescription SignalCipher::open(std::string_view text, const InternetInvitation& invitation, Kind kind,
                                       const std::optional<Uuid>& generation) {
    if (text.size() > maximumTextBytes) throw InternetError(InternetError::invalidSignal);
    const auto box = Base64::decode(text);
    if (!box) throw InternetError(InternetError::invalidSignal);
    // Without this check the subtraction below would wrap around for a box under 28 bytes. Exactly
    // 28 passes and means an empty ciphertext.
    if (box->size() < nonceSize + tagSize) cipherFailed();

    const auto aad = associatedData(invitation, kind, generation);
    const std::size_t cipherSize = box->size() - nonceSize - tagSize;
    auto context = start(invitation, ByteView(*box).first(nonceSize), aad, false);
    Bytes plain(cipherSize + 1);  // never a null buffer, which the cipher would take for associated data
    int length = 0;
    Bytes tag(box->end() - tagSize, box->end());
    // The tag must be set before the final step, which compares it. Until that succeeds, plain
    // holds unverified bytes and must not be used.
    if (EVP_CipherUpdate(context.get(), plain.data(), &length, box->data() + nonceSize, int(cipherSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(tagSize), tag.data()) != 1 ||
        EVP_CipherFinal_ex(context.get(), plain.data() + length, &length) != 1) {
        cipherFailed();
    }
    plain.resize(cipherSize);

    auto description = InternetDescription::decode(plain);
    if (!description.isValid() || description.hostID != invitation.hostID) {
        throw InternetError(InternetError::invalidSignal);
    }
    // With no generation expected, as for an offer, the one inside the set is accepted as it is
    // and the caller can read it from the result.
    if (generation && description.generation != *generation) throw InternetError(InternetError::invalidSignal);
    return description;
}

}  // namespace tessam
