/*
 * Names each vault failure case with a fixed string literal, so what() allocates nothing and the
 * returned pointer stays valid.
 */
#include "identity/vault_error.h"

namespace tessam {

const char* VaultError::what() const noexcept {
    switch (case_) {
        case interactionNotAllowed: return "interactionNotAllowed";
        case userCanceled: return "userCanceled";
        case unavailable: return "unavailable";
        case undecodable: return "undecodable";
        case failed: break;
    }
    return "failed";
}

}  // namespace tessam
