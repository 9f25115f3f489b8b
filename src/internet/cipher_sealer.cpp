/*
 * Binds one invitation to SignalCipher, so callers seal and open lane descriptions without
 * handling the key. Both directions translate the kind text first and pass the generation through
 * unchanged.
 */
#include "internet/cipher_sealer.h"

#include "internet/internet_error.h"
#include "internet/signal_cipher.h"

namespace tessam {

namespace {

// The match is exact: "Offer" or an empty kind throws invalidSignal before any cipher work starts.
SignalCipher::Kind kindOf(const std::string& kind) {
    if (kind == "offer") return SignalCipher::Kind::offer;
    if (kind == "answer") return SignalCipher::Kind::answer;
    throw InternetError(InternetError::invalidSignal);
}

}  // namespace

std::string CipherSealer::seal(const LaneDescriptions& set, const std::string& kind,
                               const std::optional<Uuid>& generation) const {
    return SignalCipher::seal(set, invitation_, kindOf(kind), generation);
}

LaneDescriptions CipherSealer::open(const std::string& sealed, const std::string& kind,
                                    const std::optional<Uuid>& generation) const {
    return SignalCipher::open(sealed, invitation_, kindOf(kind), generation);
}

}  // namespace tessam
