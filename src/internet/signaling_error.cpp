/*
 * Maps each case to its enumerator's name as a string literal, so what() neither allocates nor
 * throws.
 */
#include "internet/signaling_error.h"

namespace tessam {

const char* SignalingError::what() const noexcept {
    switch (case_) {
    case timedOut: return "timedOut";
    case unreachable: return "unreachable";
    case cancelled: return "cancelled";
    case unreadable: return "unreadable";
    case cipher: return "cipher";
    }
    return "signaling";
}

}  // namespace tessam
